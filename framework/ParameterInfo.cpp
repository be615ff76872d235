#include "framework/ParameterInfo.h"

#include "framework/CommandMap.h"

void ReleaseParameterNames(CommandMapEntry* row) {
  delete row->info;
  row->info = nullptr;
  delete[] row->paramCopy;
  row->paramCopy = nullptr;
}
