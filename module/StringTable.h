// The module's own state: its file name and string table, made current for the
// calling thread by each exported entry point.
#pragma once

#include "platform/ModuleState.h"

extern const ModuleState kobsrvModuleState;
