// Placeholder until the command table lands: makes the request's stream and
// finds no command.
#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"

int CCommandServer::DispatchCommand(CRequestContext* ctx, char*, char*) {
  ctx->stream = CreateResponseStream();
  return ctx->stream == nullptr ? CMD_NO_STREAM : CMD_NOT_FOUND;
}
