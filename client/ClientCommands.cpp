#include "client/ClientCommands.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "client/ClientResult.h"
#include "client/ParallelFetch.h"
#include "client/ProgressBar.h"
#include "plugins/common/ReplyMessage.h"
#include "plugins/common/RequestFrame.h"

namespace {

int Fail(const CommandStreams& streams, const std::string& what, HRESULT result, const CExchangeClient& client) {
  std::fprintf(streams.err, "kobsrv-client: %s: %s\n", what.c_str(), DescribeResultCode(result).c_str());
  if (!client.LastError().empty()) std::fprintf(streams.err, "kobsrv-client: %s\n", client.LastError().c_str());
  return 1;
}

// Closes the item when the command ends, however it ends.
class COpenItem {
 public:
  COpenItem(CExchangeClient& client, TransceiverHandle handle) : client_(client), handle_(handle) {}
  ~COpenItem() { client_.Close(handle_); }
  COpenItem(const COpenItem&) = delete;
  COpenItem& operator=(const COpenItem&) = delete;

 private:
  CExchangeClient& client_;
  TransceiverHandle handle_;
};

// Reads `size` bytes of the open item into `sink`, in order, with several
// reads in flight when the client may use more than one connection.
HRESULT Fetch(CExchangeClient& client, TransceiverHandle handle, std::uint64_t size, const CParallelFetch::Sink& sink,
              CProgressBar* progress) {
  CParallelFetch fetch(client);
  return fetch.Run(handle, size, sink, [progress](std::uint64_t done) {
    if (progress != nullptr) progress->Update(done);
  });
}

std::string FormatTime(const ItemStat& stat) {
  const auto seconds = static_cast<std::time_t>(stat.mtimeSeconds);
  std::tm parts{};
  char text[64] = "-";
  if (gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string FormatVersion(std::uint32_t version) {
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

void HexDump(std::FILE* out, std::string_view bytes) {
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    std::fprintf(out, "%08zx ", row);
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i < bytes.size()) std::fprintf(out, " %02x", static_cast<unsigned char>(bytes[i]));
      else std::fputs("   ", out);
    }
    std::fputs("  |", out);
    for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      std::fputc(c >= 0x20 && c < 0x7F ? c : '.', out);
    }
    std::fputs("|\n", out);
  }
}

}  // namespace

int RunStat(CExchangeClient& client, const std::string& name, const CommandStreams& streams) {
  OpenedItem item;
  const HRESULT opened = client.Open(name, &item);
  if (Failed(opened)) return Fail(streams, "cannot open '" + name + "'", opened, client);
  COpenItem closer(client, item.handle);
  std::fprintf(streams.out, "name: %s\ntype: %s\nsize: %llu bytes\nmodified: %s\nplug-in version: %s\n", name.c_str(),
               item.stat.type == ITEM_TYPE_FOLDER_LISTING ? "folder listing" : "file",
               static_cast<unsigned long long>(item.stat.size), FormatTime(item.stat).c_str(),
               FormatVersion(item.version).c_str());
  return 0;
}

int RunGet(CExchangeClient& client, const std::string& name, const std::string& outputFile,
           const CommandStreams& streams) {
  OpenedItem item;
  const HRESULT opened = client.Open(name, &item);
  if (Failed(opened)) return Fail(streams, "cannot open '" + name + "'", opened, client);
  COpenItem closer(client, item.handle);

  const std::string partFile = outputFile + ".part";
  std::ofstream file;
  if (!outputFile.empty()) {
    file.open(partFile, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::fprintf(streams.err, "kobsrv-client: cannot write '%s': %s\n", partFile.c_str(), std::strerror(errno));
      return 1;
    }
  }
  auto sink = [&](std::string_view chunk) {
    if (outputFile.empty()) return std::fwrite(chunk.data(), 1, chunk.size(), streams.out) == chunk.size();
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(file);
  };
  CProgressBar progress(streams.err, item.stat.size, streams.progress && item.stat.size >= kProgressThreshold);
  const HRESULT fetched = Fetch(client, item.handle, item.stat.size, sink, &progress);
  progress.Finish();
  if (!outputFile.empty()) {
    file.close();
    if (Succeeded(fetched) && !file) {
      std::remove(partFile.c_str());
      std::fprintf(streams.err, "kobsrv-client: cannot write '%s'\n", partFile.c_str());
      return 1;
    }
    if (Failed(fetched)) {
      std::remove(partFile.c_str());
    } else if (std::rename(partFile.c_str(), outputFile.c_str()) != 0) {
      std::fprintf(streams.err, "kobsrv-client: cannot rename '%s' to '%s': %s\n", partFile.c_str(),
                   outputFile.c_str(), std::strerror(errno));
      std::remove(partFile.c_str());
      return 1;
    }
  }
  if (Failed(fetched)) return Fail(streams, "cannot read '" + name + "'", fetched, client);
  return 0;
}

int RunList(CExchangeClient& client, std::string folder, const CommandStreams& streams) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  OpenedItem item;
  const HRESULT opened = client.Open(folder, &item);
  if (Failed(opened)) return Fail(streams, "cannot list '" + folder + "'", opened, client);
  COpenItem closer(client, item.handle);
  auto sink = [&](std::string_view chunk) {
    return std::fwrite(chunk.data(), 1, chunk.size(), streams.out) == chunk.size();
  };
  const HRESULT fetched = Fetch(client, item.handle, item.stat.size, sink, nullptr);
  if (Failed(fetched)) return Fail(streams, "cannot read the listing of '" + folder + "'", fetched, client);
  return 0;
}

int RunRaw(CExchangeClient& client, const std::string& bodyFile, const CommandStreams& streams) {
  std::ifstream file(bodyFile, std::ios::binary);
  if (!file) {
    std::fprintf(streams.err, "kobsrv-client: cannot read '%s': %s\n", bodyFile.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const unsigned faults = CheckRequestBody(body);
  if (faults & REQUEST_BODY_EMPTY) {
    std::fprintf(streams.err, "kobsrv-client: warning: the body is empty; the module refuses it with status 400\n");
  }
  if (faults & REQUEST_BODY_FIRST_BYTE_ZERO) {
    std::fprintf(streams.err,
                 "kobsrv-client: warning: the body starts with a 0 byte; the module refuses it with status 400\n");
  }
  if (faults & REQUEST_BODY_TRAILING_SPACE) {
    std::fprintf(streams.err,
                 "kobsrv-client: warning: the body ends in a space, CR or LF byte; the module turns such "
                 "trailing bytes into 0 bytes before a plug-in sees them\n");
  }
  HttpReply reply;
  const HRESULT sent = client.SendRaw(body, &reply);
  if (Failed(sent)) return Fail(streams, "cannot send '" + bodyFile + "'", sent, client);
  HexDump(streams.out, reply.body);
  if (reply.status != 200) {
    std::fprintf(streams.err, "kobsrv-client: the server answered with status %u\n", reply.status);
    return 1;
  }
  if (reply.body.empty()) {
    std::fprintf(streams.err, "kobsrv-client: the module sent no reply\n");
    return 0;
  }
  ParsedReply parsed;
  if (Failed(ParseReply(reply.body, &parsed))) {
    std::fprintf(streams.err, "kobsrv-client: the reply's size field does not match its %zu bytes\n",
                 reply.body.size());
    return 1;
  }
  std::fprintf(streams.out, "size %zu, kind 0x%X, result %s, handle %u, version %s\n", reply.body.size(),
               parsed.kind, DescribeResultCode(parsed.result).c_str(), parsed.handle,
               FormatVersion(parsed.version).c_str());
  return Failed(parsed.result) ? 1 : 0;
}
