// What the module tells its host about itself, through the item server's
// GetStatistics (the last operation of CItemServer's table). The record and
// its constants are defined in the port layer (platform/ModuleFigures.h),
// where the host reads them without the module's headers; this header keeps
// their place among the module's.
#pragma once

#include "platform/ModuleFigures.h"
