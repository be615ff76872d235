// Any request shape through the request driver: method, query string, body,
// how the host hands the body over and how the command answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "tests/fixtures/TestHost.h"

namespace {

// Echoes the command text into a fresh response stream and returns a preset result. The entry
// point sets the three fields from input bytes before it runs the driver against the test host.
class FuzzServer : public CCommandServer {
 public:
  FuzzServer() : CCommandServer('&') {}
  int DispatchCommand(CRequestContext* ctx, char* commandText, char*) override {
    ctx->stream = CreateResponseStream();
    ctx->chunkSize = chunkSize;
    if (commandText != nullptr) ctx->stream->Write(commandText, ctx->dataLength);
    // Set only when the stream holds that many bytes: with 10 written, 10 is taken and 11 leaves
    // the field as it was.
    if (headerBytes <= ctx->stream->length()) ctx->headerLength = headerBytes;
    return result;
  }
  DWORD chunkSize = 0;
  DWORD headerBytes = 0;
  int result = CMD_OK;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  static const char* const kMethods[] = {"GET", "POST", "post", "HEAD", "PUT", ""};
  const std::string method = kMethods[data[0] % 6];
  // The body keeps at least one byte: a size of 10 leaves 5 bytes to share and a split of 0 to 4.
  const std::size_t split = data[1] % (size - 5);
  FuzzServer server;
  server.chunkSize = data[2] % 8 == 0 ? 0 : data[2];
  server.headerBytes = data[3];
  server.result = static_cast<int>(data[4] % 10) - 1;
  // Byte 5 serves twice: it opens this text and also sets the host's behaviour below.
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  CTestHost::Request request(method, rest.substr(0, split).c_str(), rest.substr(split));
  if (data[5] & 1) request.available = static_cast<DWORD>(request.body.size() / 2);
  CTestHost host(request);
  host.readPieces = {static_cast<DWORD>(data[5] % 7 + 1)};
  host.writeLimit = data[5] % 3;
  server.HttpExtensionProc(host.ecb());
  return 0;
}
