// A plug-in that does whatever its script says, for the exchange fuzz target:
// the target loads it as both item plug-ins (HostilePlugin.cpp, built twice)
// and hands it a script per input through the exported SetHostileScript.
//
// Every call reads its choice from the script in call order; an empty script
// gives the well-behaved answer.
//   CanOpenFile (first-chance build only): 1 byte; 0 claims the item.
//   GetServerItemTransceiver: 1 byte; 0-3 a new transceiver, 4 success
//     without one, 5 E_ACCESSDENIED.
//   Transceive: a reply plan (ReplyPlan below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kHostileVersion = 0x00030004;
// Longest content a reply plan asks for (2 bytes of length, times 4).
inline constexpr std::uint32_t kHostileMaxFill = 4 * 0xFFFF;

// The content of pool replies: byte i is i * 7 + 3 (the header over the first 20).
inline std::vector<std::uint8_t> HostilePattern() {
  std::vector<std::uint8_t> pattern(kHostileMaxFill);
  for (std::uint32_t i = 0; i < kHostileMaxFill; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pattern;
}

// How the reply of one Transceive is made; read from the script as the bytes
// kind, then (for pool replies) 2 bytes room, 1 byte size rule, 4 bytes raw
// size, 1 byte flags.
enum HostileReply : std::uint8_t {
  kPoolReply = 0,      // a pool block: size field by rule, content a pattern
  kNoReply = 1,        // no reply; S_OK or E_FAIL by the flags byte
  kForeignReply = 2,   // a block of the plug-in's own heap with a good header
  kInteriorReply = 3,  // a pointer 16 bytes into a pool block
  kFreedReply = 4,     // a pool block already given back
  kReallocReply = 5,   // a pool block grown or shrunk by Realloc
  kReplyKinds = 6,
};

enum HostileSizeRule : std::uint8_t {
  kExactSize = 0,  // header plus content
  kRawSize = 1,    // the 4 script bytes as they are
  kRoomSize = 2,   // GetSize of the block: every byte of it
  kPastRoom = 3,   // one byte more than the block holds
  kTinySize = 4,   // 0 to 3
  kSizeRules = 5,
};

// What the last Transceive handed back, for the target to check the response.
struct HostileRecord {
  const void* reply;        // null: none
  bool fromPool;            // a block in use of the allocator it was given
  std::uint32_t sizeField;  // the reply's first word (valid with fromPool)
  std::uint32_t room;       // GetSize of the block (valid with fromPool)
  std::uint32_t filled;     // leading bytes written: header, then i * 7 + 3 at byte i
  std::uint32_t version;    // the version field written
  long transceiversLive;    // made and not yet released, over all inputs
  long transceiveCalls;
};

using PFN_SET_HOSTILE_SCRIPT = void (*)(const std::uint8_t* script, std::size_t size);
using PFN_HOSTILE_RECORD = const HostileRecord* (*)();
// Frees what the plug-in kept for replies it still owns (foreign and interior ones).
using PFN_HOSTILE_RESET = void (*)();
