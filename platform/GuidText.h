// GUIDs as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// hexadecimal, the form the registry keys of classes are named with.
#pragma once

#include "platform/Com.h"

// Characters of the text form, braces included, without the NUL.
inline constexpr int kGuidTextLength = 38;

// Writes the text form with its NUL into `out` (kGuidTextLength + 1 bytes).
void GuidToText(const GUID& guid, char* out);
// Reads the text form (either letter case, braces required, nothing after);
// false, `guid` left alone, when the text is not one.
bool GuidFromText(const char* text, GUID* guid);
