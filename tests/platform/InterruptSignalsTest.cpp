/*
 * Checks a worker's signal mask by reading it back, and runs the scenarios that end the program in
 * a child process, since the signal kills it.
 */
#include "platform/InterruptSignals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

namespace {

bool Blocked(int signal) {
  sigset_t mask;
  sigemptyset(&mask);
  // With a null new set the call changes nothing and just reports the calling thread's mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(InterruptSignalsTest, AWorkerKeepsTheUserSignalsOffItsThreadAlone) {
  bool blocked[4] = {};
  std::thread worker([&] {
    BlockUserSignalsOnThisThread();
    int i = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) blocked[i++] = Blocked(signal);
  });
  worker.join();
  for (bool b : blocked) EXPECT_TRUE(b);
  EXPECT_FALSE(Blocked(SIGINT));
}

// The first signal is noted and the program goes on; it then ends by that
// signal, as a shell expects of an interrupted program.
TEST(InterruptSignalsTest, TheFirstSignalIsNotedAndEndsTheProgramByItself) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The child must die by the signal itself. Exit codes 10, 11 and 12 tell apart a request seen
    // too early, one not noted, and a return from EndBySignal.
    EXPECT_EXIT(
        {
          CInterruptSignals signals;
          if (CInterruptSignals::Requested()) std::_Exit(10);
          std::raise(signal);
          if (!CInterruptSignals::Requested()) std::_Exit(11);
          CInterruptSignals::EndBySignal();
          std::_Exit(12);
        },
        testing::KilledBySignal(signal), "");
  }
}

TEST(InterruptSignalsTest, WithoutASignalTheProgramGoesOn) {
  CInterruptSignals signals;
  CInterruptSignals::EndBySignal();
  EXPECT_FALSE(CInterruptSignals::Requested());
}

}  // namespace
