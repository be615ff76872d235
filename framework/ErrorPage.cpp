// Placeholder until the module's string table lands: no page is written.
#include "framework/CommandServer.h"

BOOL CCommandServer::WriteErrorPage(CRequestContext*, int) { return FALSE; }
