/*
 * Checks how the Serve functions answer the host with and without a live server. Constructing a
 * CCommandServer registers it in currentServer and its end clears that pointer, so what each test
 * sees depends on which server is alive at the time. The module handed in is current while the
 * server's method runs, and the caller's module is current again afterwards.
 */
#include "framework/EntryPoints.h"

#include <gtest/gtest.h>

#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "tests/fixtures/TestHost.h"

namespace {

const ModuleState kModule{"Test.dll", nullptr, 0};

// Records which module was current while each entry point ran.
class ModuleAwareServer : public CCommandServer {
 public:
  ModuleAwareServer() : CCommandServer('&') {}
  BOOL TerminateExtension(DWORD) override {
    seen = AfxGetModuleState();
    return FALSE;
  }
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK*) override {
    seen = AfxGetModuleState();
    throw 1;  // must not reach the host
  }
  const ModuleState* seen = nullptr;
};

TEST(EntryPointsTest, WithoutAServer) {
  ASSERT_EQ(currentServer, nullptr);
  HSE_VERSION_INFO info{};
  EXPECT_FALSE(ServeGetExtensionVersion(&kModule, &info));
  EXPECT_TRUE(ServeTerminateExtension(&kModule, 0));
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(ServeHttpExtensionProc(&kModule, host.ecb()), HSE_STATUS_ERROR);
  // Failure is reported through the control block alone: the status is set to 500, yet no host
  // callback is made.
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 500u);
  EXPECT_TRUE(host.calls.empty());
}

TEST(EntryPointsTest, BaseVersionAndTermination) {
  CCommandServer server('&');
  ASSERT_EQ(currentServer, &server);
  HSE_VERSION_INFO info{};
  // Start with a nonempty description, so that the check below proves the call wrote the
  // terminator.
  info.lpszExtensionDesc[0] = 'x';
  EXPECT_TRUE(ServeGetExtensionVersion(&kModule, &info));
  EXPECT_EQ(info.dwExtensionVersion, 0x00040000u);
  EXPECT_EQ(info.lpszExtensionDesc[0], '\0');
  for (DWORD flags : {0u, 1u, 2u, 0xFFFFFFFFu}) EXPECT_TRUE(ServeTerminateExtension(&kModule, flags));
}

TEST(EntryPointsTest, ModuleIsCurrentDuringTheCallAndRestoredAfter) {
  const ModuleState caller{"Host", nullptr, 0};
  // Give the thread a module of its own first; the checks below can then tell a restored state
  // from one merely reset to null.
  CModuleStateScope outer(&caller);
  ModuleAwareServer server;
  EXPECT_FALSE(ServeTerminateExtension(&kModule, 0));
  EXPECT_EQ(server.seen, &kModule);
  EXPECT_EQ(AfxGetModuleState(), &caller);

  // Clear the value left by the termination call, or the next check could pass without
  // HttpExtensionProc running.
  server.seen = nullptr;
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(ServeHttpExtensionProc(&kModule, host.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(server.seen, &kModule);
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 500u);
  EXPECT_EQ(AfxGetModuleState(), &caller);
}

TEST(EntryPointsTest, ServerLifetimeSetsAndClearsCurrentServer) {
  {
    // The inner block ends the server's life before the last check.
    CCommandServer server(';');
    EXPECT_EQ(currentServer, &server);
    EXPECT_NE(server.commandLock(), nullptr);
    EXPECT_EQ(server.separator(), ';');
  }
  EXPECT_EQ(currentServer, nullptr);
}

}  // namespace
