#include "client/ClientCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "client/ClientResult.h"
#include "client/CommandFailure.h"
#include "client/ListingTable.h"
#include "client/ParallelFetch.h"
#include "client/ProgressBar.h"
#include "platform/CalendarTime.h"
#include "protocol/ReplyMessage.h"
#include "protocol/RequestFrame.h"

namespace {

using kobsrv::kExitLocalFile;
using kobsrv::kExitRefused;
using kobsrv::kExitSuccess;

// What `-o` takes to mean standard output even when that is a terminal.
constexpr char kStandardOutput[] = "-";
// How much of an item is looked at before it goes to a terminal.
constexpr std::uint32_t kBinaryProbeLength = 4096;

int Report(const CommandStreams& streams, const std::string& what, const CommandFailure& failure) {
  std::fprintf(streams.err, "kobsrv-client: %s\n", DescribeFailure(what, failure, streams.verbose).c_str());
  return ExitCodeFor(failure);
}

// `detail`, when given, says more than the client's own last error.
int Report(const CommandStreams& streams, const std::string& what, HRESULT result, const CExchangeClient& client,
           const std::string& detail = "") {
  return Report(streams, what,
                CommandFailure{result, client.LastStatus(), detail.empty() ? client.LastError() : detail});
}

// "cannot write 'out.bin': No space left on device"; `error` 0 when the cause is unknown.
int ReportLocalFile(const CommandStreams& streams, const std::string& verb, const std::string& file, int error) {
  // An empty file name stands for standard output, which is why callers pass "" rather than "-".
  const std::string target = file.empty() ? "standard output" : "'" + file + "'";
  if (error != 0) {
    std::fprintf(streams.err, "kobsrv-client: cannot %s %s: %s\n", verb.c_str(), target.c_str(), std::strerror(error));
  } else {
    std::fprintf(streams.err, "kobsrv-client: cannot %s %s\n", verb.c_str(), target.c_str());
  }
  return kExitLocalFile;
}

void Warn(const CommandStreams& streams, const char* warning) {
  if (!streams.quiet) std::fprintf(streams.err, "kobsrv-client: warning: %s\n", warning);
}

// Opens `*name`; a folder named without its trailing '/' is opened as the
// folder, as `ls` takes it, and `*name` gets the '/'.
HRESULT OpenFollowingFolder(CExchangeClient& client, std::string* name, OpenedItem* item) {
  // "docs" is tried as it stands first; only ITEM_E_IS_FOLDER leads to a second try as "docs/".
  // Any other result, success included, is returned at once with the name unchanged.
  const HRESULT opened = client.Open(*name, item);
  if (opened != ITEM_E_IS_FOLDER) return opened;
  name->push_back('/');
  return client.Open(*name, item);
}

// Closes the item when the command ends, however it ends.
class COpenItem {
 public:
  // Takes over a handle from an Open that succeeded; the client must outlive this object.
  COpenItem(CExchangeClient& client, TransceiverHandle handle) : client_(client), handle_(handle) {}
  ~COpenItem() { client_.Close(handle_); }
  // A copy would close the same handle a second time.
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
  // `progress` may be null, as it is for listings; the callback then does nothing.
  CParallelFetch fetch(client);
  return fetch.Run(handle, size, sink, [progress](std::uint64_t done) {
    if (progress != nullptr) progress->Update(done);
  });
}

std::string FormatTime(const ItemStat& stat) { return UtcTimeText(stat.mtimeSeconds); }

std::string FormatVersion(std::uint32_t version) {
  return std::to_string(ItemVersionMajor(version)) + "." + std::to_string(ItemVersionMinor(version));
}

void HexDump(std::FILE* out, std::string_view bytes) {
  // Each row shows its offset, 16 hex columns and the same bytes as text. With 20 bytes the second
  // row starts at 00000010, holds 4 bytes and pads the other 12 columns with blanks, so that its
  // text lines up with the row above.
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    std::fprintf(out, "%08zx ", row);
    for (std::size_t i = row; i < row + 16; ++i) {
      // Without the cast a byte such as 0xFF could be a negative char and print as ffffffff.
      if (i < bytes.size()) std::fprintf(out, " %02x", static_cast<unsigned char>(bytes[i]));
      else std::fputs("   ", out);
    }
    std::fputs("  |", out);
    for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      // Only printable ASCII goes out as itself, so control bytes in a reply cannot act on the
      // terminal.
      std::fputc(c >= 0x20 && c < 0x7F ? c : '.', out);
    }
    std::fputs("|\n", out);
  }
}

// Binary data would garble the terminal it is written to: the item's first
// bytes are looked at before any is written, and a 0 byte, which no text
// holds, refuses it. kExitSuccess when the item may be written.
int RefuseBinaryToTerminal(CExchangeClient& client, const OpenedItem& item, const std::string& name,
                           const CommandStreams& streams) {
  // An empty item has nothing to look at, so no read is sent.
  if (item.stat.size == 0) return kExitSuccess;
  // The minimum is taken in 64 bits and narrowed afterwards. Narrowing first would turn a size of
  // 4294967297 into 1 and probe a single byte.
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.stat.size, kBinaryProbeLength));
  std::string head;
  const HRESULT read = client.Read(item.handle, 0, length, &head);
  if (Failed(read)) return Report(streams, "cannot read '" + name + "'", read, client);
  if (head.find('\0') == std::string::npos) return kExitSuccess;
  std::fprintf(streams.err,
               "kobsrv-client: '%s' is binary data, which can mess up the terminal; give -o FILE to save it, "
               "or -o - to write it here anyway\n",
               name.c_str());
  return kExitLocalFile;
}

// Writes all of `text` to `out` and flushes it; the errno of a failure, else 0.
int WriteAll(std::FILE* out, std::string_view text) {
  // A short write need not set errno, so an old value is cleared first and EIO stands in when none
  // was set; a failure thus never returns 0, which means success.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

int RunStat(CExchangeClient& client, const std::string& name, const CommandStreams& streams) {
  OpenedItem item;
  std::string opened = name;
  const HRESULT result = OpenFollowingFolder(client, &opened, &item);
  if (Failed(result)) return Report(streams, "cannot open '" + name + "'", result, client);
  COpenItem closer(client, item.handle);
  const bool folder = item.stat.type == ITEM_TYPE_FOLDER_LISTING;
  std::fprintf(streams.out, "name: %s\ntype: %s\n%s: %llu bytes\nmodified: %s\nplug-in version: %s\n", opened.c_str(),
               folder ? "folder" : "file", folder ? "listing" : "size", static_cast<unsigned long long>(item.stat.size),
               FormatTime(item.stat).c_str(), FormatVersion(item.version).c_str());
  return kExitSuccess;
}

int RunGet(CExchangeClient& client, const std::string& name, const std::string& outputFile,
           const CommandStreams& streams) {
  OpenedItem item;
  std::string opened = name;
  const HRESULT result = OpenFollowingFolder(client, &opened, &item);
  if (Failed(result)) return Report(streams, "cannot open '" + name + "'", result, client);
  COpenItem closer(client, item.handle);

  const bool toOut = outputFile.empty() || outputFile == kStandardOutput;
  // The probe runs before any output is written or file created. An explicit "-" skips it, as does
  // output that is no terminal.
  if (outputFile.empty() && streams.outTerminal) {
    if (const int refused = RefuseBinaryToTerminal(client, item, name, streams); refused != kExitSuccess)
      return refused;
  }
  // Used only when writing to a file. It lies in the same folder as the target, so the later
  // rename does not have to cross file systems.
  const std::string partFile = outputFile + ".part";
  std::ofstream file;
  if (!toOut) {
    // Truncation discards what an earlier run may have left under this name.
    file.open(partFile, std::ios::binary | std::ios::trunc);
    if (!file) return ReportLocalFile(streams, "write", outputFile, errno);
  }
  int writeError = 0;
  // Returns true only when the whole chunk was taken. On failure errno is saved at once, before
  // later calls can overwrite it.
  auto sink = [&](std::string_view chunk) {
    if (toOut) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), streams.out) == chunk.size()) return true;
    } else if (file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
      return true;
    }
    writeError = errno;
    return false;
  };
  CProgressBar progress(streams.err, item.stat.size, streams.progress && item.stat.size >= kProgressThreshold);
  // Not const: a flush or close below can still turn a complete fetch into an output failure.
  HRESULT fetched = Fetch(client, item.handle, item.stat.size, sink, &progress);
  progress.Finish();
  // Output held in a buffer fails only when it is flushed.
  if (Succeeded(fetched) && toOut && std::fflush(streams.out) != 0) {
    writeError = errno;
    fetched = CLIENT_E_OUTPUT;
  }
  if (!toOut) {
    // Closing writes out the stream's remaining buffer, so its outcome must be known before the
    // rename makes the file visible under its final name.
    file.close();
    if (Succeeded(fetched) && !file) {
      writeError = errno;
      fetched = CLIENT_E_OUTPUT;
    }
    if (Failed(fetched)) {
      std::remove(partFile.c_str());
    } else if (std::rename(partFile.c_str(), outputFile.c_str()) != 0) {
      // Saved first because removing the part file may change errno.
      const int error = errno;
      std::remove(partFile.c_str());
      return ReportLocalFile(streams, "write", outputFile, error);
    }
  }
  // Comes before the general test, since CLIENT_E_OUTPUT is a failure code too but has its cause
  // in `writeError`, not in the client's last error.
  if (fetched == CLIENT_E_OUTPUT) return ReportLocalFile(streams, "write", toOut ? "" : outputFile, writeError);
  if (Failed(fetched)) return Report(streams, "cannot read '" + name + "'", fetched, client);
  return kExitSuccess;
}

int RunList(CExchangeClient& client, std::string folder, const CommandStreams& streams, bool humanSizes) {
  // Built before the '/' is added, so messages show the folder as it was given; an empty one is
  // shown as "/".
  const std::string what = "cannot list '" + (folder.empty() ? std::string("/") : folder) + "'";
  // "" becomes "/", "docs" becomes "docs/" and "docs/" stays. The empty test must come first
  // because back() needs at least one character.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  OpenedItem item;
  const HRESULT opened = client.Open(folder, &item);
  if (opened == ITEM_E_NOT_FOLDER) return Report(streams, what, opened, client, "it is no folder");
  if (Failed(opened)) return Report(streams, what, opened, client);
  COpenItem closer(client, item.handle);
  std::string listing;
  // The listing is collected whole, since FormatListing takes it as one text; nothing is printed
  // if the fetch fails midway.
  auto sink = [&](std::string_view chunk) {
    listing.append(chunk);
    return true;
  };
  const HRESULT fetched = Fetch(client, item.handle, item.stat.size, sink, nullptr);
  if (Failed(fetched)) return Report(streams, what, fetched, client);
  if (const int error = WriteAll(streams.out, FormatListing(listing, humanSizes)); error != 0)
    return ReportLocalFile(streams, "write", "", error);
  return kExitSuccess;
}

int RunRaw(CExchangeClient& client, const std::string& bodyFile, const CommandStreams& streams) {
  std::ifstream file(bodyFile, std::ios::binary);
  if (!file) return ReportLocalFile(streams, "read", bodyFile, errno);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const unsigned faults = CheckRequestBody(body);
  if (faults & REQUEST_BODY_EMPTY) Warn(streams, "the body is empty; the module refuses it with status 400");
  if (faults & REQUEST_BODY_FIRST_BYTE_ZERO)
    Warn(streams, "the body starts with a 0 byte; the module refuses it with status 400");
  if (faults & REQUEST_BODY_TRAILING_SPACE)
    Warn(streams,
         "the body ends in a space, CR or LF byte; the module turns such trailing bytes into 0 bytes before a "
         "plug-in sees them");
  const std::string what = "cannot send '" + bodyFile + "'";
  HttpReply reply;
  const HRESULT sent = client.SendRaw(body, &reply);
  if (Failed(sent)) return Report(streams, what, sent, client);
  HexDump(streams.out, reply.body);
  if (reply.status != 200) {
    return Report(streams, what,
                  CommandFailure{CLIENT_E_HTTP_STATUS, reply.status,
                                 "the server answered with status " + std::to_string(reply.status)});
  }
  if (reply.body.empty())
    return Report(streams, what, CommandFailure{CLIENT_E_NO_REPLY, reply.status, "the module sent no reply"});
  ParsedReply parsed;
  if (Failed(ParseReply(reply.body, &parsed))) {
    return Report(
        streams, what,
        CommandFailure{CLIENT_E_BAD_REPLY, reply.status,
                       "the reply's size field does not match its " + std::to_string(reply.body.size()) + " bytes"});
  }
  std::fprintf(streams.out, "size %zu, kind 0x%X, result %s, handle %u, version %s\n", reply.body.size(), parsed.kind,
               DescribeResultCode(parsed.result).c_str(), parsed.handle, FormatVersion(parsed.version).c_str());
  return Failed(parsed.result) ? kExitRefused : kExitSuccess;
}
