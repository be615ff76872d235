// The module's own state: its file name and string table, made current for the
// calling thread by each exported entry point.
#pragma once

#include "platform/ModuleState.h"

inline constexpr UINT IDS_EXTENSION_DESCRIPTION = 102;

extern const ModuleState kobsrvModuleState;
