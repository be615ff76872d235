/*
 * Checks how a command line turns into host settings, a passwd request, a help text or a usage
 * error. The parsing tests hand ParseHostOptions an argument list and a module path, then read
 * both the returned result and the CHostOptions it filled. A result with run set means the host
 * may start; otherwise the exit code is 2 for a usage error and 0 for help or a well-formed passwd
 * command. Table-driven parsing tests create new options for each row, so no setting leaks into
 * the next. The limits worked out at start and the HTTP date text are tested by calling their
 * functions directly.
 */
#include "host/HostOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "host/HttpDate.h"
#include "host/PasswordHash.h"

namespace {

TEST(HostOptionsTest, Defaults) {
  CHostOptions options;
  HostOptionsResult result = ParseHostOptions({}, "/opt/bin/KOBSrv.dll", options);
  ASSERT_TRUE(result.run) << result.output;
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.port, 8080);
  // With no --module argument, the path passed as the second parameter is the one used.
  EXPECT_EQ(options.modulePath, "/opt/bin/KOBSrv.dll");
  EXPECT_EQ(options.urlPath, "/KOBSrv.dll");
  // hardware_concurrency may return 0 when the count is unknown, so the expected value is raised
  // to at least one thread.
  EXPECT_EQ(options.threads, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(options.maxBody, 30'000'000u);
  EXPECT_EQ(options.readAhead, 49'152u);
  EXPECT_TRUE(options.accessLog.empty());
  // Half the hardware threads, rounded down but at least one: 8 give 4 login threads and a queue
  // of 16, while 1 gives 1 thread and a queue of 4.
  EXPECT_EQ(options.authThreads, std::max(1u, std::thread::hardware_concurrency() / 2));
  EXPECT_EQ(options.authQueue, 4 * options.authThreads);
  EXPECT_EQ(options.authFreeFailures, 5u);
  EXPECT_EQ(options.authMaxFailures, 20u);
  EXPECT_EQ(options.authWindow.count(), 600);
  // Zero can serve as the mark for a limit not yet chosen, because --max-connections 0 is refused
  // on the command line.
  EXPECT_EQ(options.maxConnections, 0u) << "derived from the descriptor limit at start";
  // The body timeouts are held in milliseconds, unlike authWindow above, which counts seconds.
  EXPECT_EQ(options.bodyTimeout.count(), 20'000);
  EXPECT_EQ(options.bodyMinRate, 500u);
  EXPECT_EQ(options.bodyDeadline.count(), 600'000);
  EXPECT_EQ(options.bodyMemory, 1u << 20);
  // The shifts give 256 MiB here and 1 GiB below; both fit in a 32-bit unsigned value.
  EXPECT_EQ(options.responseSpool, 256u << 20);
  EXPECT_EQ(options.tempSpace, 1u << 30);
}

TEST(HostOptionsTest, LoginLimits) {
  // A row with threads 0 sets neither threads nor queue, and those two are then left unchecked
  // because their defaults depend on the machine. The second row gives the queue before the
  // threads and still expects 7, not 4 * 2 = 8, so an explicit queue wins in either order. The
  // third uses the smallest accepted pair of failure limits, 0 below 1.
  struct Case {
    std::vector<std::string> args;
    unsigned threads, queue, freeFailures, maxFailures, window;
  } cases[] = {
      {{"--auth-threads", "3"}, 3, 12, 5, 20, 600},  // the queue follows the threads
      {{"--auth-queue", "7", "--auth-threads", "2"}, 2, 7, 5, 20, 600},
      {{"--auth-free-failures", "0", "--auth-max-failures", "1", "--auth-window", "5"}, 0, 0, 0, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    CHostOptions options;
    HostOptionsResult result = ParseHostOptions(c.args, "m.dll", options);
    ASSERT_TRUE(result.run) << result.output;
    if (c.threads) {
      EXPECT_EQ(options.authThreads, c.threads);
      EXPECT_EQ(options.authQueue, c.queue);
    }
    EXPECT_EQ(options.authFreeFailures, c.freeFailures);
    EXPECT_EQ(options.authMaxFailures, c.maxFailures);
    EXPECT_EQ(options.authWindow.count(), c.window);
  }
}

TEST(HostOptionsTest, LimitsDerivedAtStart) {
  // The first three rows fit (descriptors - 64) / 4: 1024 gives 960 / 4 = 240, and 68 gives
  // exactly 1. Zero descriptors must still allow one connection, where an unsigned subtraction
  // would wrap to a huge number. The largest input is held to ten million.
  struct Case {
    std::uint64_t descriptors;
    unsigned connections;
  } cases[] = {{1024, 240}, {65536, 16368}, {68, 1}, {0, 1}, {UINT64_MAX, 10'000'000}};
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultMaxConnections(c.descriptors), c.connections) << c.descriptors;
  }
  CHostOptions options;
  options.tempDir = "/srv/tmp";
  // A directory that was set comes back unchanged; the fallback for an unset one is not tested
  // here.
  EXPECT_EQ(TempDirectory(options), "/srv/tmp");
}

TEST(HostOptionsTest, Accepted) {
  CHostOptions options;
  // Gives many options in one call, so it also shows that they can be combined. The module comes
  // from --module here, not from the second parameter.
  HostOptionsResult result = ParseHostOptions({"--listen",
                                               "[::1]:0",
                                               "--module",
                                               "m.dll",
                                               "--path",
                                               "/x/y.dll",
                                               "--threads",
                                               "3",
                                               "--max-body",
                                               "10",
                                               "--read-ahead",
                                               "0",
                                               "--header-timeout",
                                               "0.25",
                                               "--idle-timeout",
                                               "2",
                                               "--access-log",
                                               "a.log",
                                               "--app-clsid",
                                               "{0123abcd-4567-89AB-cdef-0123456789ab}",
                                               "--max-connections",
                                               "50",
                                               "--body-timeout",
                                               "1.5",
                                               "--body-min-rate",
                                               "0",
                                               "--body-deadline",
                                               "9",
                                               "--body-memory",
                                               "0",
                                               "--body-memory-total",
                                               "7",
                                               "--response-memory",
                                               "8",
                                               "--response-memory-total",
                                               "9",
                                               "--response-spool",
                                               "10",
                                               "--temp-space",
                                               "11",
                                               "--temp-dir",
                                               "/var/tmp"},
                                              "", options);
  ASSERT_TRUE(result.run) << result.output;
  // The brackets only separate an IPv6 address from its port and are dropped: [::1]:0 becomes ::1
  // and port 0.
  EXPECT_EQ(options.address, "::1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.modulePath, "m.dll");
  EXPECT_EQ(options.urlPath, "/x/y.dll");
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.maxBody, 10u);
  EXPECT_EQ(options.readAhead, 0u);
  // Timeouts are typed in seconds, fractions allowed, and stored in milliseconds: 0.25 becomes 250
  // and 2 becomes 2000.
  EXPECT_EQ(options.headerTimeout.count(), 250);
  EXPECT_EQ(options.idleTimeout.count(), 2000);
  EXPECT_EQ(options.accessLog, "a.log");
  // The class id keeps its braces and its mixed case; it is not normalised.
  EXPECT_EQ(options.appClsid, "{0123abcd-4567-89AB-cdef-0123456789ab}");
  EXPECT_EQ(options.maxConnections, 50u);
  EXPECT_EQ(options.bodyTimeout.count(), 1500);
  // Zero is a valid value for this rate, as it is for --read-ahead and --body-memory, whereas the
  // timeouts, thread counts and connection limit refuse it.
  EXPECT_EQ(options.bodyMinRate, 0u);
  EXPECT_EQ(options.bodyDeadline.count(), 9000);
  EXPECT_EQ(options.bodyMemory, 0u);
  EXPECT_EQ(options.bodyMemoryTotal, 7u);
  EXPECT_EQ(options.responseMemory, 8u);
  EXPECT_EQ(options.responseMemoryTotal, 9u);
  EXPECT_EQ(options.responseSpool, 10u);
  EXPECT_EQ(options.tempSpace, 11u);
  EXPECT_EQ(options.tempDir, "/var/tmp");
}

TEST(HostOptionsTest, Refused) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--listen", "127.0.0.1"}, "--listen"},
      {{"--listen", "example.org:80"}, "'example.org' is not a numeric IP address (nor localhost)"},
      {{"--listen", "80x"}, "expected ADDRESS:PORT or PORT, got '80x'"},
      {{"--listen", "70000"}, "expected ADDRESS:PORT or PORT"},
      {{"--listen", "127.0.0.1:70000"}, "port"},
      {{"--listen", "[::1]80"}, "--listen"},
      {{"--path", "KOBSrv.dll"}, "--path"},
      {{"--path", "/a?b"}, "--path"},
      {{"--threads", "0"}, "--threads"},
      {{"--max-body", "4294967295"}, "--max-body"},
      {{"--header-timeout", "0"}, "--header-timeout"},
      {{"--body-timeout", "0"}, "--body-timeout"},
      {{"--max-connections", "0"}, "--max-connections"},
      {{"--body-memory", "-1"}, "--body-memory"},
      {{"--app-clsid", "0123abcd-4567-89ab-cdef-0123456789ab"}, "--app-clsid"},
      {{"--app-clsid", "{0123abcd-4567-89ab-cdef-0123456789ag}"}, "--app-clsid"},
      {{"--no-such-option"}, "no-such-option"},
      {{"--tls-key", "k.pem"}, "go together"},
      {{"--listen", "0.0.0.0:80"}, "not a loopback address"},
      {{"--listen", "[::]:80"}, "not a loopback address"},
      {{"--listen", "10.0.0.1:80", "--users", "u"}, "without TLS"},
      {{"--user-name", ""}, "--user-name"},
      {{"--auth-threads", "0"}, "--auth-threads"},
      {{"--auth-queue", "0"}, "--auth-queue"},
      {{"--auth-max-failures", "0"}, "--auth-max-failures"},
      {{"--auth-free-failures", "20"}, "must be below --auth-max-failures (20)"},
      {{"--auth-window", "0"}, "--auth-window"},
      {{"stray"}, "stray"},
      {{"--access-log", "a.log", "--access-log-format", "xml"}, "--access-log-format"},
      {{"--access-log-format", "json"}, "needs --access-log"},
      {{"--listen", "127.0.0.1:9110", "--metrics-listen", "127.0.0.1:9110"}, "takes the module's port"},
      {{"--listen", "127.0.0.1:9110", "--metrics-listen", "0.0.0.0:9110", "--allow-anonymous"},
       "takes the module's port"},
      {{"--metrics-listen", "localhost.example:9110"}, "--metrics-listen: 'localhost.example' is not a numeric"},
      {{"--listen", "9110", "--metrics-listen", "localhost:9110"}, "takes the module's port"},
  };
  for (const auto& c : cases) {
    // Many rows share their first argument, so the trace adds the second. The size check is needed
    // for rows with one argument, such as stray, where index 1 would be out of range.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    CHostOptions options;
    HostOptionsResult result = ParseHostOptions(c.args, "m.dll", options);
    EXPECT_FALSE(result.run);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find(c.mentions), std::string::npos) << result.output;
    // rfind with position 0 can match only at the start, so this is a prefix test: it returns 0 on
    // a match and npos otherwise.
    EXPECT_EQ(result.output.rfind("kobsrv-host: error: ", 0), 0u) << result.output;
  }
}

// The forms of --listen an operator types: a bare port and "localhost" mean
// this machine alone, and no name is looked up.
TEST(HostOptionsTest, ListenForms) {
  struct Case {
    const char* listen;
    const char* address;
    unsigned short port;
  } cases[] = {
      {"8081", "127.0.0.1", 8081},           {"0", "127.0.0.1", 0},
      {"localhost:8082", "127.0.0.1", 8082}, {"[::1]:8083", "::1", 8083},
      {"127.0.0.1:8084", "127.0.0.1", 8084}, {"127.0.0.2:8085", "127.0.0.2", 8085},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    CHostOptions options;
    // The same text goes to both listeners, so one parse tests the form for --listen and for
    // --metrics-listen. Any port but 0 must then clash with itself.
    HostOptionsResult result = ParseHostOptions({"--listen", c.listen, "--metrics-listen", c.listen}, "m.dll", options);
    if (c.port == 0) {
      ASSERT_TRUE(result.run) << result.output;  // two port-0 listeners take two free ports
    } else {
      ASSERT_FALSE(result.run);  // the same port twice, whatever form names it
      // Parsed again without the metrics listener, because the refused call cannot show that the
      // form is accepted. The checks after the branch read what this second parse left in the same
      // options object.
      result = ParseHostOptions({"--listen", c.listen}, "m.dll", options);
      ASSERT_TRUE(result.run) << result.output;
    }
    EXPECT_EQ(options.address, c.address);
    EXPECT_EQ(options.port, c.port);
  }
}

TEST(HostOptionsTest, SecurityOptions) {
  struct Case {
    std::vector<std::string> args;
    bool tls;
    bool anonymous;
    const char* userName;
    bool runAsRoot;
  } cases[] = {
      {{}, false, false, "kobsrv", false},
      {{"--listen", "[::1]:443", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, true, false, "kobsrv", false},
      {{"--listen", "0.0.0.0:80", "--allow-anonymous"}, false, true, "kobsrv", false},
      {{"--listen", "0.0.0.0:443", "--users", "u", "--tls-cert", "c", "--tls-key", "k"}, true, false, "kobsrv", false},
      {{"--user-name", "svc", "--run-as-root"}, false, false, "svc", true},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the row without arguments gets a fixed label.
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args.back());
    CHostOptions options;
    HostOptionsResult result = ParseHostOptions(c.args, "m.dll", options);
    ASSERT_TRUE(result.run) << result.output;
    // TLS has no switch of its own in these checks: a certificate path that is not empty counts as
    // on.
    EXPECT_EQ(!options.tlsCert.empty(), c.tls);
    EXPECT_EQ(options.allowAnonymous, c.anonymous);
    EXPECT_EQ(options.userName, c.userName);
    EXPECT_EQ(options.runAsRoot, c.runAsRoot);
  }
}

TEST(HostOptionsTest, HelpExitsCleanly) {
  CHostOptions options;
  HostOptionsResult result = ParseHostOptions({"--help"}, "m.dll", options);
  EXPECT_FALSE(result.run);
  // run is false here just as for an error, so a caller has to take the exit code from the result
  // to tell the two apart.
  EXPECT_EQ(result.exitCode, 0);
  // A sample of the flags, not the full list; an option missing from this loop could vanish from
  // the help unnoticed.
  for (const char* flag : {"--read-ahead", "--max-connections", "--body-min-rate", "--body-memory-total",
                           "--response-spool", "--temp-space", "--temp-dir"}) {
    EXPECT_NE(result.output.find(flag), std::string::npos) << flag;
  }
}

// `passwd` takes its own arguments; a usage error names the command whose
// arguments are wrong, the host's options before `passwd` being the host's.
TEST(HostOptionsTest, PasswdArgumentsAndWhoseErrorsTheyAre) {
  // For a row with passwd true, iterations is compared and output is not; for the others it is the
  // reverse. The expected output stops after the option name where the rest of the message may
  // vary, as in the --iterations row. Host options before passwd are still checked: --threads 4
  // passes, while --threads 0 fails as an error of the host, not of passwd.
  struct Case {
    std::vector<std::string> args;
    bool passwd;
    std::uint32_t iterations;  // for passwd
    const char* output;        // the start of the error line, else empty
  } cases[] = {
      {{"passwd", "users", "alice"}, true, kDefaultIterations, ""},
      {{"passwd", "users", "alice", "--iterations", "100000"}, true, 100'000, ""},
      {{"--threads", "4", "passwd", "users", "alice"}, true, kDefaultIterations, ""},
      {{"passwd", "users"}, false, 0, "kobsrv-host passwd: error: NAME is required"},
      {{"passwd", "users", "alice", "passwd"},
       false,
       0,
       "kobsrv-host passwd: error: The following argument was not expected: passwd"},
      {{"passwd", "users", "alice", "--iterations", "10"}, false, 0, "kobsrv-host passwd: error: --iterations: "},
      {{"--threads", "0", "passwd", "users", "alice"}, false, 0, "kobsrv-host: error: --threads: "},
      {{"--bogus", "passwd", "users", "alice"},
       false,
       0,
       "kobsrv-host: error: The following argument was not expected: --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    CHostOptions options;
    HostOptionsResult result = ParseHostOptions(c.args, "m.dll", options);
    // False even for a correct passwd command, since that replaces running the host; the passwd
    // flag is what sets it apart from help and from errors.
    EXPECT_FALSE(result.run);
    EXPECT_EQ(result.passwd, c.passwd);
    if (c.passwd) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.passwdOptions.path, "users");
      EXPECT_EQ(result.passwdOptions.name, "alice");
      EXPECT_EQ(result.passwdOptions.iterations, c.iterations);
      // A correct command has no error text, so the checks below apply to the refused rows alone.
      continue;
    }
    EXPECT_EQ(result.exitCode, 2);
    // The prefix ends at a fixed place, so this shows which command is blamed without tying the
    // test to the whole message.
    EXPECT_EQ(result.output.rfind(c.output, 0), 0u) << result.output;
  }
}

TEST(HttpDateTest, FixedForm) {
  // The fixed form takes 29 characters, so 32 bytes leave room to spare.
  char out[32];
  EXPECT_EQ(FormatHttpDate(784111777, out), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The current time changes between runs, so only the length is checked; the day and month names
  // and the zero-padded numbers keep it constant.
  EXPECT_EQ(CurrentHttpDate().size(), 29u);
}

}  // namespace
