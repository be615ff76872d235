/*
 * Keeps a borrowed request block and an owned stream, which clearing requires non-null.
 */
#include "framework/RequestContext.h"

#include "framework/ResponseStream.h"

CRequestContext::CRequestContext(EXTENSION_CONTROL_BLOCK* requestBlock) : ecb(requestBlock) {}

CRequestContext::~CRequestContext() { delete stream; }

void CRequestContext::ClearResponse() { stream->Reset(); }
