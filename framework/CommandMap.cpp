#include "framework/CommandMap.h"

#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"

constinit CommandMap CCommandServer::commandMap{};

void CommandMap::ReleaseCaches() {
  if (cachesReleased_) return;
  cachesReleased_ = true;
  for (DWORD i = 0; i < count_; ++i) {
    if (rows[i].IsParameterNames()) ReleaseParameterNames(&rows[i]);
  }
}
