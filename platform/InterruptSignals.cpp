#include "platform/InterruptSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Read by every thread of a get, set by the handler on whichever thread the
// signal lands: an atomic that needs no lock is safe in a handler and across threads.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction formerActions[2];
struct sigaction formerPipe;

void OnSignal(int signal) {
  if (caught != 0) {
    // The second one: no more waiting for the server.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  caught = signal;
}

}  // namespace

CInterruptSignals::CInterruptSignals() {
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &formerActions[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &formerPipe);
}

CInterruptSignals::~CInterruptSignals() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &formerActions[i], nullptr);
  sigaction(SIGPIPE, &formerPipe, nullptr);
}

bool CInterruptSignals::Requested() { return caught != 0; }

void CInterruptSignals::EndBySignal() {
  const int signal = caught;
  if (signal == 0) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  std::raise(signal);
  _exit(128 + signal);  // a signal that did not end the program: the status a shell would show
}

void BlockUserSignalsOnThisThread() {
  sigset_t userSignals;
  sigemptyset(&userSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&userSignals, signal);
  pthread_sigmask(SIG_BLOCK, &userSignals, nullptr);
}
