// The extension's part of the module's figures (CKOBSrvExtension::
// CollectStatistics), apart from the exchange path: the one place that reads
// the transceiver table for the host, under the lock the exchanges take.
#include "Server/KOBSrv/ItemServer.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "framework/CommandMap.h"
#include "service/KOBSrvExtension.h"

void CKOBSrvExtension::CollectStatistics(ServerStatistics* statistics, const CItemServer& server) {
  {
    CCriticalSectionGuard guard(&exchangeLock);
    statistics->openTransceivers = transceivers.size();
    statistics->transceiverLimit = transceivers.capacity();
    statistics->listingBytes = transceivers.heldBytes();
    // Transceivers of one table share a plug-in, and most share a few tables.
    const void* lastTable = nullptr;
    int plugin = -1;
    transceivers.ForEachTransceiver([&](const IItemTransceiver* transceiver) {
      const void* table = CItemServer::TableOf(transceiver);
      if (table != lastTable) {
        lastTable = table;
        plugin = server.PluginOf(transceiver);
      }
      if (plugin < 0) {
        ++statistics->otherTransceivers;
      } else {
        ++statistics->pluginTransceivers[plugin];
      }
    });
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
