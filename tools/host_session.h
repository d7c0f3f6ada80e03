// One run of vezav-host: a renderer started, the requests sent, what it
// sends printed, its end awaited; all of it bounded by the timeout.
#pragma once

#include "tools/host_requests.h"

namespace host {

// Runs the session on `options` (with the renderer's path resolved), prints
// the received messages on standard output and any failure, one line, on
// standard error; answers the exit code (tools/host_exit_codes.h).
int RunSession(const Options& options);

}  // namespace host
