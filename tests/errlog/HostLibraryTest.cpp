// The host-application library as the log loads it: by its bare file name.
#include <gtest/gtest.h>

#include "errlog/ErrorLogState.h"
#include "platform/Environment.h"
#include "platform/GuidText.h"
#include "platform/Library.h"
#include "tests/fixtures/ScopedEnvironment.h"

namespace {

TEST(HostLibraryTest, AppClsidFromItsSetting) {
  // Puts the variable back when the test ends, since the rows below change it for the whole
  // process.
  CScopedEnvironment setting{"KOBSRV_APP_CLSID"};
  CLibrary host(kHostLibraryName);
  ASSERT_TRUE(host) << GetLibraryError();
  const auto getAppClsid = ProcAs<PFN_TGET_APP_CLSID>(host.Proc(kHostClsidEntry));
  ASSERT_NE(getAppClsid, nullptr);
  struct Row {
    const char* setting;
    bool ok;
  } rows[] = {
      {"{4B0B5E21-7A3C-4D19-9E2F-6C1A0B3D5E70}", true},
      {nullptr, false},
      {"", false},
      {"4B0B5E21-7A3C-4D19-9E2F-6C1A0B3D5E70", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "(unset)");
    // A null value removes the variable, which is a different case from setting it to empty text.
    // The function is loaded once and must follow the setting at each call.
    SetEnvironmentVariableA("KOBSRV_APP_CLSID", row.setting);
    CLSID clsid{};
    EXPECT_EQ(Succeeded(getAppClsid(&clsid)), row.ok);
    if (row.ok) {
      char text[kGuidTextLength + 1];
      // Turning the CLSID back into text shows that the right value was stored, not merely that
      // the call succeeded.
      GuidToText(clsid, text);
      EXPECT_STREQ(text, row.setting);
    }
  }
  EXPECT_EQ(getAppClsid(nullptr), E_POINTER);
}

}  // namespace
