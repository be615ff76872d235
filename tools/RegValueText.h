// Registry values as the command line gives and shows them: a type name and a
// data text in, the "name    TYPE    data" lines of a query out.
#pragma once

#include <string>
#include <string_view>

#include "platform/RegistryStore.h"

// REG_SZ, REG_DWORD or REG_BINARY (any letter case) into *type.
bool ParseTypeName(std::string_view name, DWORD* type);
const char* TypeName(DWORD type);

// Fills value->type and value->data from the data text: REG_SZ text as it
// stands, REG_DWORD a decimal or 0x-hexadecimal number below 2^32, REG_BINARY
// an even number of hexadecimal digits. False with *error otherwise.
bool ParseValueData(DWORD type, std::string_view text, RegistryValue* value, std::string* error);

// One query line: four blanks, the name ("(Default)" for the default value),
// the type and the data, separated by four blanks.
std::string FormatQueryLine(const RegistryValue& value);
