#include "framework/CommandMap.h"

#include <type_traits>

#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"

constinit CommandMap CCommandServer::commandMap{};
// No destructor: nothing of a record's own runs at unload.
static_assert(std::is_trivially_destructible_v<CommandMap>);

void CommandMap::ReleaseCaches() {
  if (cachesReleased_) return;
  cachesReleased_ = true;
  for (DWORD i = 0; i < count_; ++i) {
    if (rows[i].IsParameterNames()) ReleaseParameterNames(&rows[i]);
  }
}
