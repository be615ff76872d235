// The layout of the registry's chained hash maps, shared with plug-ins that
// look objects up and insert them with their own copy of the map code.
//
// Invariants every user keeps:
// - entryCount is the number of entries reachable from buckets; when it is not
//   0, buckets exists.
// - Every entry lies in the chain of bucket (hash % bucketCount).
// - The bucket array and the entry blocks come from the C heap (malloc/calloc),
//   which the module shares with the plug-ins, since the registry frees them.
// - Every stored interface pointer holds one reference.
#pragma once

#include <cstdint>

#include "../platform/Com.h"

namespace kobsrv {

template <typename Key>
struct ChainedMapEntry {
  ChainedMapEntry* nextEntry;  // next in the bucket chain, or in freeEntries
  std::uint32_t hash;          // the key's full hash
  Key key;
  IUnknown* value;
};

// An entry block: a pointer to the next block, then entriesPerBlock entries.
struct ChainedMapBlock {
  ChainedMapBlock* next;
};

template <typename Key>
struct ChainedMap {
  using Entry = ChainedMapEntry<Key>;

  static constexpr std::uint32_t kDefaultBucketCount = 17;
  static constexpr std::int32_t kDefaultEntriesPerBlock = 10;

  Entry** buckets = nullptr;  // created by the first insertion
  std::uint32_t bucketCount = kDefaultBucketCount;
  std::int32_t entryCount = 0;
  Entry* freeEntries = nullptr;
  ChainedMapBlock* entryBlocks = nullptr;
  std::int32_t entriesPerBlock = kDefaultEntriesPerBlock;

  // Entries of a block start right after its header.
  static Entry* EntriesOf(ChainedMapBlock* block) { return reinterpret_cast<Entry*>(block + 1); }
};

using ObjectMap = ChainedMap<IUnknown*>;
using NamedObjectMap = ChainedMap<BSTR>;

}  // namespace kobsrv
