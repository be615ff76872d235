#include "platform/WideText.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/LastError.h"

// OLECHAR arrays go to and from iconv as raw bytes, so the memory order has to match the encoding
// named below.
static_assert(std::endian::native == std::endian::little, "wide text is UTF-16LE in memory");

namespace {

// Naming the byte order also keeps iconv from writing a byte order mark in front of the text.
constexpr char kWideName[] = "UTF-16LE";
constexpr OLECHAR kReplacementChar = 0xFFFD;

const char* IconvName(UINT codePage) {
  switch (codePage == CP_ACP ? GetACP() : codePage) {
    case CP_WINDOWS_1252:
      return "CP1252";
    case CP_SHIFT_JIS:
      return "CP932";
    default:
      return nullptr;
  }
}

// One conversion descriptor for the length of a call.
class CConverter {
 public:
  CConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~CConverter() {
    if (ok()) iconv_close(cd_);
  }
  CConverter(const CConverter&) = delete;
  CConverter& operator=(const CConverter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; on an input sequence the target lacks, calls
  // onInvalid(output, input, left) to append a stand-in and skip it.
  template <typename OnInvalid>
  bool Run(const char* in, std::size_t inBytes, std::string* out, OnInvalid onInvalid) {
    char* src = const_cast<char*>(in);
    char chunk[256];
    // Each round yields at most 256 bytes. For 300 ASCII units going to CP1252, the first round
    // stops with E2BIG after 256 bytes and the second delivers the remaining 44.
    while (inBytes > 0) {
      char* dst = chunk;
      std::size_t room = sizeof chunk;
      const std::size_t rc = iconv(cd_, &src, &inBytes, &dst, &room);
      out->append(chunk, static_cast<std::size_t>(dst - chunk));
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ is a sequence that cannot be converted, EINVAL one cut off by the end of the input.
      // Both go to onInvalid, which must advance the input or the loop would never end.
      if (errno != EILSEQ && errno != EINVAL) return false;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
      onInvalid(out, &src, &inBytes);
    }
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    iconv(cd_, nullptr, nullptr, &dst, &room);  // flush any final shift sequence
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    return true;
  }

 private:
  iconv_t cd_;
};

bool IsHighSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD, LPCOLESTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault) {
  const char* target = IconvName(codePage);
  if (wide == nullptr || target == nullptr || outSize < 0 || (outSize > 0 && out == nullptr) || wideLength < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t units = 0;
  if (wideLength == -1) {
    while (wide[units] != 0) ++units;
    ++units;  // the NUL is converted too
  } else {
    units = static_cast<std::size_t>(wideLength);
  }
  if (usedDefault) *usedDefault = FALSE;
  CConverter converter(target, kWideName);
  if (!converter.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string narrow;
  const char stand = defaultChar ? *defaultChar : '?';
  const bool converted = converter.Run(reinterpret_cast<const char*>(wide), units * sizeof(OLECHAR), &narrow,
                                       [&](std::string* text, char** src, std::size_t* left) {
                                         text->push_back(stand);
                                         if (usedDefault) *usedDefault = TRUE;
                                         // A surrogate pair is one character.
                                         OLECHAR first;
                                         std::memcpy(&first, *src, sizeof first);
                                         std::size_t skip = sizeof(OLECHAR);
                                         if (IsHighSurrogate(first) && *left >= 2 * sizeof(OLECHAR)) {
                                           OLECHAR second;
                                           std::memcpy(&second, *src + sizeof(OLECHAR), sizeof second);
                                           if (IsLowSurrogate(second)) skip *= 2;
                                         }
                                         if (skip > *left) skip = *left;
                                         *src += skip;
                                         *left -= skip;
                                       });
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (outSize == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<std::size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* narrow, int narrowLength, LPOLESTR out, int outSize) {
  const char* source = IconvName(codePage);
  if (narrow == nullptr || source == nullptr || outSize < 0 || (outSize > 0 && out == nullptr) || narrowLength < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t bytes = narrowLength == -1 ? std::strlen(narrow) + 1 : static_cast<std::size_t>(narrowLength);
  CConverter converter(kWideName, source);
  if (!converter.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string wide;
  const bool converted = converter.Run(narrow, bytes, &wide, [](std::string* text, char** src, std::size_t* left) {
    text->append(reinterpret_cast<const char*>(&kReplacementChar), sizeof kReplacementChar);
    ++*src;
    --*left;
  });
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  const std::size_t units = wide.size() / sizeof(OLECHAR);
  if (outSize == 0) return static_cast<int>(units);
  if (units > static_cast<std::size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), units * sizeof(OLECHAR));
  return static_cast<int>(units);
}
