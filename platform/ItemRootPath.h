// Where the item root lies when KOBSRV_ITEM_ROOT does not say. It is found
// from where the plug-ins themselves lie, so that no build machine's folder
// is compiled in: a build tree keeps a copy of its demo items beside the
// folder of its binaries, and an installed copy serves the packaged folder.
#pragma once

#include <string>

// The packaged folder of an installed copy.
inline constexpr char kInstalledItemRoot[] = "/var/lib/kobsrv/items";
// A build tree's demo items, relative to the folder of its binaries and plug-ins.
inline constexpr char kBuildTreeItemRoot[] = "../demo/items";

// The default item root of plug-ins that lie in `pluginFolder`: the build
// tree's demo items when that folder has them beside it, else kInstalledItemRoot.
std::string DefaultItemRootFor(const std::string& pluginFolder);

// The item root in force for plug-ins in `pluginFolder`: KOBSRV_ITEM_ROOT
// when it is set and not empty, else DefaultItemRootFor(pluginFolder).
std::string ItemRootInForce(const std::string& pluginFolder);

// The folder of the binary that holds this code (the plug-in that links it,
// or the program), found on first use and unchanged afterwards; "." when the
// loader names none. Thread-safe.
const std::string& OwnBinaryFolder();
