// The access log's JSON form: one object per line, its fields
//   id        "CONNECTION-REQUEST", the connection's number in the host's
//             life and the request's on that connection (both from 1)
//   time      when the request was answered, UTC, "2024-05-01T12:00:00.123Z"
//   remote, user (null: nobody), method, target, protocol ("HTTP/1.1")
//   status, bytes_in, bytes_out (body bytes), duration_ms (microseconds' precision)
// Strings are valid UTF-8 whatever the client sent: quotes, backslashes and
// control characters are escaped, valid UTF-8 is kept, and each ill-formed
// sequence (the longest start of one that cannot go on) becomes one \ufffd.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "host/AccessLog.h"

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the line for `record`, answered at `when`, with its line feed.
void AppendJsonAccessLine(std::string& out, const AccessRecord& record, std::chrono::system_clock::time_point when);
