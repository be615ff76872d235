// The process-wide item server. Built during static initialisation (before
// any request) and destroyed at unload; the module exports GetServer.
#include "Server/KOBSrv/ItemServer.h"

namespace {

CItemServer processItemServer;

}  // namespace

extern "C" HRESULT GetServer(CItemServer** server) {
  if (server != nullptr) *server = &processItemServer;
  return S_OK;
}
