// The extension's part of the module's figures (CKOBSrvExtension::
// CollectStatistics), apart from the exchange path: the one place that reads
// the transceiver table for the host.
#include "Server/KOBSrv/ItemServer.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "framework/CommandMap.h"
#include "service/KOBSrvExtension.h"

void CKOBSrvExtension::CollectStatistics(ServerStatistics* statistics, const CItemServer&) {
  {
    // An exchange stuck in a plug-in that is called one at a time holds the
    // module: the figures wait for it, and the host's health check tells.
    CTransceiverTable::Census census;
    if (maySerialise.load(std::memory_order_acquire)) {
      CCriticalSectionGuard serial(&exchangeLock);
      census = transceivers.Count();
    } else {
      census = transceivers.Count();
    }
    statistics->openTransceivers = census.open;
    statistics->transceiverLimit = transceivers.capacity();
    statistics->listingBytes = census.heldBytes;
    for (std::size_t i = 0; i < kStatisticsPlugins; ++i) statistics->pluginTransceivers[i] = census.byPlugin[i];
    statistics->otherTransceivers = census.other;
  }
  // The command rows are constant; the first row of a name is the one dispatch finds.
  std::size_t count = 0;
  for (const CommandMap* table = GetCommandMap(); table != nullptr; table = table->baseMap()) {
    for (DWORD i = 0; i < table->rowCount(); ++i) {
      const CommandMapEntry& row = table->rows[i];
      if (row.IsDefaultCommand() && statistics->defaultCommand == nullptr) {
        CommandMapEntry* names = nullptr;
        const CommandMapEntry* served = FindCommand(nullptr, &names);
        statistics->defaultCommand = served != nullptr ? served->name : nullptr;
      }
      if (row.IsCommand() && row.name != nullptr && count + 1 < kStatisticsCommands)
        statistics->commands[count++] = row.name;
    }
  }
}
