// Built apart from the host library, so that "tarnvik.dll" can't be found:
// with every other part of the switch on, the log stays off.
#include <gtest/gtest.h>

#include "errlog/LogError.h"
#include "tests/errlog/ErrorLogScene.h"

namespace {

TEST(NoHostLibraryTest, LogStaysOff) {
  CErrorLogScene scene;
  scene.WriteRegistry("@=dword:00000001");
  LogError(E_FAIL, nullptr, "S", 1);
  EXPECT_TRUE(scene.LogFiles().empty());
}

}  // namespace
