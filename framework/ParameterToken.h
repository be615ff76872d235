// Splitting of a parameter text into values: the tokens between separators,
// found with the code page's multibyte-aware search. Runs of separators count
// as one and leading separators are skipped.
#pragma once

// Returns the next token of `*cursor`, cut out in place (a NUL over the
// separator that ends it), and moves `*cursor` right after it; null when the
// text holds no more token. `*cursor` is then the rest of the text.
char* NextParameterToken(char** cursor, char separator);
