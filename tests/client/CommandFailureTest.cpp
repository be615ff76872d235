#include "client/CommandFailure.h"

#include <gtest/gtest.h>

#include <string>

#include "Server/ItemPlugin.h"
#include "client/ClientResult.h"
#include "protocol/ItemProtocol.h"

namespace {

TEST(CommandFailureTest, EachFailureHasItsExitStatusAndItsCauseFirst) {
  struct Row {
    CommandFailure failure;
    kobsrv::ExitCode exit;
    const char* told;  // by DescribeFailure("cannot open 'x'", ...)
  } rows[] = {
      {{CLIENT_E_TRANSPORT, 0, "cannot connect to 127.0.0.1:8080: Connection refused"},
       kobsrv::kExitConnection,
       "cannot connect to 127.0.0.1:8080: Connection refused"},
      {{CLIENT_E_TRANSPORT, 0, ""}, kobsrv::kExitConnection, "cannot open 'x': no HTTP exchange with the server"},
      {{CLIENT_E_HTTP_STATUS, 500, "the server answered with status 500"},
       kobsrv::kExitHttpStatus,
       "cannot open 'x': the server answered with status 500"},
      {{CLIENT_E_HTTP_STATUS, 404, "the server answered with status 404"},
       kobsrv::kExitHttpStatus,
       "cannot open 'x': the server answered with status 404 (Not Found): no module answers at that URL; "
       "kobsrv-host serves it at /KOBSrv.dll unless started with another --path"},
      {{CLIENT_E_HTTP_STATUS, 401, "the server refused the password of user alice (401)"},
       kobsrv::kExitAuth,
       "cannot open 'x': the server refused the password of user alice (401)"},
      {{CLIENT_E_HTTP_STATUS, 403, "the server answered with status 403"},
       kobsrv::kExitAuth,
       "cannot open 'x': the server answered with status 403"},
      {{STG_E_FILENOTFOUND, 200, ""}, kobsrv::kExitRefused, "cannot open 'x': no such item"},
      {{ITEM_E_OUTSIDE_ROOT, 200, ""}, kobsrv::kExitRefused, "cannot open 'x': the name leads outside the item root"},
      {{SRV_E_CLIENT_QUOTA, 200, ""}, kobsrv::kExitRefused, "cannot open 'x': this client has as many items open"},
      {{CLIENT_E_NO_REPLY, 200, "the module sent no reply"},
       kobsrv::kExitRefused,
       "cannot open 'x': the module sent no reply"},
      {{CLIENT_E_BAD_REPLY, 200, "a reply of another kind came back"},
       kobsrv::kExitFailure,
       "cannot open 'x': a reply of another kind came back"},
      {{CLIENT_E_ITEM_CHANGED, 200, ""}, kobsrv::kExitFailure, "cannot open 'x': the item changed while it was read"},
      {{CLIENT_E_INTERRUPTED, 0, "interrupted"},
       kobsrv::kExitFailure,
       "cannot open 'x': interrupted; what was open on the server is closed"},
      {{CLIENT_E_OUTPUT, 200, ""}, kobsrv::kExitLocalFile, "cannot open 'x': the output could not be written"},
      // A code without words keeps its number, the one thing there is to tell.
      {{static_cast<HRESULT>(0x80041234u), 200, ""},
       kobsrv::kExitRefused,
       "cannot open 'x': failed with result 0x80041234"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ResultCodeName(row.failure.result) + " " + std::to_string(row.failure.httpStatus));
    EXPECT_EQ(ExitCodeFor(row.failure), row.exit);
    const std::string told = DescribeFailure("cannot open 'x'", row.failure, false);
    EXPECT_EQ(told.rfind(row.told, 0), 0u) << told;
    EXPECT_EQ(told.find('\n'), std::string::npos) << told;
    if (row.failure.result != static_cast<HRESULT>(0x80041234u)) {
      EXPECT_EQ(told.find("0x"), std::string::npos) << "codes only when verbose: " << told;
    }
    EXPECT_EQ(DescribeFailure("cannot open 'x'", row.failure, true),
              told + " (" + ResultCodeName(row.failure.result) + ")");
  }
  EXPECT_EQ(ExitCodeFor(CommandFailure{S_OK, 200, ""}), kobsrv::kExitSuccess);
}

}  // namespace
