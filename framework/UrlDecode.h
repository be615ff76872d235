// Decodes a parameter value in place and returns `text`: '+' becomes a space,
// '%' and two hexadecimal digits (either case) the byte they spell. A broken
// escape becomes '?': '%' with a non-digit after it consumes that character,
// '%' with one digit and a non-digit consumes both, and an escape cut short by
// the end of the text ends the decoding. The result is NUL-terminated.
#pragma once

char* UrlDecode(char* text);
