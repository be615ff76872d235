/*
 * Picks the item root by trying the environment setting, then a demo folder beside the binaries,
 * then the packaged path. The plug-in folder can come from OwnBinaryFolder, which asks the loader
 * where this code was mapped from.
 */
#include "platform/ItemRootPath.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/Environment.h"

namespace {

std::string FolderOf(const std::string& file) {
  const auto slash = file.rfind('/');
  // "/a/b.so" gives "/a", "/b.so" gives "/", and a bare or empty name gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The file the loader took this code from; the program's own when dladdr names
// no path (the main program may be listed without one).
std::string OwnBinaryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnBinaryFolder), &info) != 0 && info.dli_fname != nullptr &&
      std::string(info.dli_fname).find('/') != std::string::npos)
    return info.dli_fname;
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : program.string();
}

}  // namespace

std::string DefaultItemRootFor(const std::string& pluginFolder) {
  const std::string demo = (pluginFolder.empty() ? std::string(".") : pluginFolder) + "/" + kBuildTreeItemRoot;
  std::error_code ec;
  // Resolving the ".." turns "/x/bin/../demo/items" into "/x/demo/items" when no links are
  // involved.
  if (std::filesystem::is_directory(demo, ec)) return std::filesystem::weakly_canonical(demo, ec).string();
  return kInstalledItemRoot;
}

std::string ItemRootInForce(const std::string& pluginFolder) {
  std::string configured;
  if (GetEnvironmentString("KOBSRV_ITEM_ROOT", &configured) && !configured.empty()) return configured;
  return DefaultItemRootFor(pluginFolder);
}

const std::string& OwnBinaryFolder() {
  static const std::string folder = FolderOf(OwnBinaryFile());
  return folder;
}
