// The file that holds the registry: where it is, reading it whole, and
// replacing it whole. Writers hold CRegistryFileLock around read-change-write,
// and a new file is renamed into place, so readers (which take no lock) see
// the old file or the new one, never a part of either.
#pragma once

#include <string>

#include "platform/RegistryStore.h"

// $KOBSRV_REGISTRY, else $XDG_CONFIG_HOME/kobsrv/registry.reg, else
// $HOME/.config/kobsrv/registry.reg; empty when none of them is set.
std::string GetRegistryFilePath();

// Reads `path` into `store`. A missing file is an empty registry. False with
// *error ("file:line: ..." for a malformed file), `store` untouched, otherwise.
bool LoadRegistryFile(const std::string& path, CRegistryStore* store, std::string* error);

// Writes `store` to a new file beside `path` (mode 0600), flushes it to disk
// and renames it over `path`, creating missing directories (mode 0700).
bool SaveRegistryFile(const std::string& path, const CRegistryStore& store, std::string* error);

// An exclusive lock on `path` + ".lock" for one writer at a time (flock);
// released when the object goes.
class CRegistryFileLock {
 public:
  CRegistryFileLock() = default;
  ~CRegistryFileLock();
  CRegistryFileLock(const CRegistryFileLock&) = delete;
  CRegistryFileLock& operator=(const CRegistryFileLock&) = delete;

  // Waits for the lock. False with *error when the lock file can't be had.
  bool Acquire(const std::string& path, std::string* error);

 private:
  int fd_ = -1;
};
