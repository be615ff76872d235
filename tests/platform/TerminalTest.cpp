/*
 * Checks that IsTerminal tells a pseudo-terminal from pipes, plain files and invalid arguments, by
 * descriptor and by stream.
 */
#include "platform/Terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Both ends of a pipe, closed at the end of the test.
struct Pipe {
  // Starting at -1 lets the destructor skip descriptors that a failed pipe call never set.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

TEST(TerminalTest, PipesClosedDescriptorsAndNullStreamsAreNoTerminals) {
  Pipe p;
  EXPECT_FALSE(IsTerminal(p.fds[0]));
  EXPECT_FALSE(IsTerminal(p.fds[1]));
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_FALSE(IsTerminal(static_cast<std::FILE*>(nullptr)));
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  std::fclose(file);
}

TEST(TerminalTest, APseudoTerminalIsOneByDescriptorAndByStream) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(IsTerminal(slave));
  // fdopen takes over the descriptor, so from here the slave must be closed through the stream
  // alone.
  std::FILE* stream = fdopen(slave, "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(IsTerminal(stream));
  std::fclose(stream);  // closes the slave
  close(master);
}

}  // namespace
