// SIGINT and SIGTERM for a command-line program such as kobsrv-client: the
// first one is only noted, so that the command in progress can close on the
// server what it opened and then end; a second ends the program at once.
// SIGPIPE is ignored while they are held, so that output to a reader that
// went away is an error the command handles, not a silent end. One object
// per program.
#pragma once

class CInterruptSignals {
 public:
  // Installs the handlers; the destructor puts the former ones back.
  CInterruptSignals();
  ~CInterruptSignals();
  CInterruptSignals(const CInterruptSignals&) = delete;
  CInterruptSignals& operator=(const CInterruptSignals&) = delete;

  // Whether a signal came; safe to call from anywhere.
  static bool Requested();
  // Ends the program by the signal that came, as a shell expects of an
  // interrupted program (status 130 for SIGINT, 143 for SIGTERM). Returns
  // only when none came.
  static void EndBySignal();
};

// Keeps the signals a user sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT) off the
// calling thread, so that they land on the program's other threads: a worker
// calls it first thing.
void BlockUserSignalsOnThisThread();
