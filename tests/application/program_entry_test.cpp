#include "application/program_entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "framework/interrupt_signals.h"
#include "submodel_base/dump_options.h"
#include "test_support.h"

namespace {

struct Args {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  explicit Args(std::vector<std::string> a) : text(std::move(a)) {
    text.insert(text.begin(), "kalmovzo");
    for (auto& t : text) pointers.push_back(t.data());
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
};

}  // namespace

TEST(ProgramEntry, DiagnosticsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    int level;
  };
  const Case cases[] = {{{"-diaglevel:warning"}, "", 2},
                        {{"-diaglevel:verbose"}, "", 4},
                        {{"-diaglevel:"}, "", 4},
                        {{"-diaglevel:Fatal", "-diaglevel:info"}, "", 3},
                        {{"-diagfile:a.xml", "-diagfile:b.xml", "run.ctl"}, "b.xml", 4}};
  for (const Case& k : cases) {
    Args a(k.args);
    const DiagnosticsOptions o = ParseDiagnosticsOptions(a.argc(), a.argv());
    EXPECT_EQ(o.fileName, k.file);
    EXPECT_EQ(o.level, k.level);
  }
}

TEST(ProgramEntry, OptionsCountOnlyAtTheStartOfAnArgument) {
  EXPECT_FALSE(IsControlFileArgument("-diagfile:x.xml"));
  EXPECT_FALSE(IsControlFileArgument("-dumpmode:3"));
  EXPECT_FALSE(IsControlFileArgument("-closeAfterDump"));
  EXPECT_FALSE(IsControlFileArgument("-repairAfterDump"));
  EXPECT_TRUE(IsControlFileArgument("/data/x-dumpmode.ctl"));
  EXPECT_TRUE(IsControlFileArgument("run-closeAfterDump.ctl"));
  EXPECT_TRUE(IsControlFileArgument("run.ctl"));
}

TEST(ProgramEntry, DumpOptions) {
  struct Case {
    std::vector<std::string> args;
    bool dump, close, repair;
    std::int64_t max;
    bool info;
  };
  const Case cases[] = {
      {{"run.ctl"}, false, false, false, 0, false},
      {{"-dumpmode:25"}, true, false, false, 25, true},
      {{"-dumpmode:"}, true, false, false, 0, true},
      {{"-dumpmode"}, true, false, false, 0, false},
      {{"-dumpmode:12abc"}, true, false, false, 12, true},
      {{"-dumpmode:3", "-dumpmode:7", "-closeAfterDump"}, true, true, false, 7, true},
      {{"-repairAfterDump"}, false, false, true, 0, false},
      {{"/data/x-dumpmode.ctl"}, false, false, false, 0, false}};
  for (const Case& k : cases) {
    kalmo_test::CapturedLog c;
    Args a(k.args);
    const DumpOptions o = ReportDumpOptions(ParseDumpArguments(a.argc(), a.argv()), c.log());
    EXPECT_EQ(o.dumpMode, k.dump) << k.args[0];
    EXPECT_EQ(o.closeAfterDump, k.close);
    EXPECT_EQ(o.repairAfterDump, k.repair);
    EXPECT_EQ(o.maxDumpFiles, k.max);
    EXPECT_EQ(c.console().find("INFO") == std::string::npos &&
                  c.console().find("max dumpfiles given") != std::string::npos,
              k.info)
        << k.args[0] << c.console();
  }
}

TEST(ProgramEntry, UnreadableDumpCountThrows1061) {
  for (const char* bad : {"-dumpmode:x", "-dumpmode:99999999999999999999"}) {
    kalmo_test::CapturedLog c;
    Args a({bad});
    try {
      ReportDumpOptions(ParseDumpArguments(a.argc(), a.argv()), c.log());
      FAIL() << bad;
    } catch (int code) {
      EXPECT_EQ(code, 1061);
    }
    EXPECT_NE(c.console().find("invalid number of max dumpfiles given in argument "),
              std::string::npos);
    EXPECT_NE(c.console().find("LONG_MAX is defined as9223372036854775807"), std::string::npos);
  }
}

// A launcher merges the consoles of a job's processes write by write: a line
// longer than a pipe's stdio buffer still leaves the process in one write, so
// a write made meanwhile lands before it, not inside it.
TEST(ProgramEntry, ConsoleLinesLeaveTheProcessWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // As stdout starts out when a launcher's pipe takes it.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    WriteWholeConsoleLines();
    std::printf("%s", std::string(6000, 'x').c_str());
    const char mark = '|';
    if (write(1, &mark, 1) != 1) _exit(1);
    std::printf("\n");
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "|" + std::string(6000, 'x') + "\n");
}

TEST(Signals, InterruptSetsTheWordOnce) {
  ClearInterruptRequest();
  ArmInterruptHandler();
  std::raise(SIGINT);
  EXPECT_EQ(InterruptRequest(), 1);
  // The handler ignores SIGINT until it is armed again.
  std::raise(SIGINT);
  EXPECT_EQ(InterruptRequest(), 1);
  // The time loop takes the word and clears it in one step.
  EXPECT_EQ(TakeInterruptRequest(), 1);
  EXPECT_EQ(InterruptRequest(), 0);
  RestoreDefaultInterrupt();
}

TEST(Signals, FloatingPointErrorFromOutsideSetsTheFlagOnce) {
  InstallFloatingPointHandler();
  ClearFloatingPointErrorPending();
  const int before = FloatingPointErrorCount();
  std::raise(SIGFPE);
  EXPECT_TRUE(FloatingPointErrorPending());
  std::raise(SIGFPE);
  EXPECT_EQ(FloatingPointErrorCount(), before + 1);
  ClearFloatingPointErrorPending();
  std::raise(SIGFPE);
  EXPECT_EQ(FloatingPointErrorCount(), before + 2);
  ClearFloatingPointErrorPending();
}

// A SIGTERM during a set-up stops it at its next check, saying so; one that
// comes after the set-up's last check asks for the end after the step
// instead. Each case in a process of its own: the signal stays noted.
TEST(SetUpTerminationDeathTest, SigtermStopsTheSetUpUntilItsLastCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto stops = [](auto check) {
    try {
      check();
    } catch (const SetUpStopped&) {
      return true;
    }
    return false;
  };
  EXPECT_EXIT(
      {
        kalmo_test::CapturedLog captured;
        InstallStartSignals();
        BeginSetUp();
        auto check = [&] { StopIfTerminatedDuringSetUp(captured.log()); };
        const bool before = stops(check);
        std::raise(SIGTERM);
        const bool after = stops(check) && stops([&] { EndSetUp(captured.log()); });
        const bool said = captured.console().find(
                              "SIGTERM received during the set-up: the run ends before its "
                              "first step, writing nothing") != std::string::npos;
        std::exit(!before && after && said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        kalmo_test::CapturedLog captured;
        InstallStartSignals();
        BeginSetUp();
        const bool stopped = stops([&] { EndSetUp(captured.log()); });
        std::raise(SIGTERM);
        const bool asked = TakeInterruptRequest() == kTerminationRequest;
        std::exit(!stopped && asked && TerminatedOnAnyProcess() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A launcher hands a SIGTERM on a moment after it came: one that reaches the
// processes after the last run's check is seen by the look after the last
// run, or, later still, by the program's last look before its log ends, and
// named once, unless a check answered one already; after the last look
// none is taken. Before, it was taken and printed, and the log had no entry
// for it.
TEST(EndTerminationDeathTest, ASigtermAfterTheLastCheckIsSeenOnceByALaterLook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ignored = [] {
    struct sigaction term {
    }, usr2{};
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGUSR2, nullptr, &usr2);
    return term.sa_handler == SIG_IGN && usr2.sa_handler == SIG_IGN;
  };
  for (int signal : {SIGTERM, SIGUSR2}) {
    EXPECT_EXIT(
        {
          InstallStartSignals();
          const bool none = !TerminatedOnAnyProcess();
          std::raise(signal);
          const bool seen = TerminatedAfterTheLastCheck();
          std::exit(none && seen && !TerminatedAsTheProgramEnds() && ignored() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << signal;
    EXPECT_EXIT(
        {
          InstallStartSignals();
          const bool none = !TerminatedOnAnyProcess() && !TerminatedAfterTheLastCheck();
          std::raise(signal);
          const bool seen = TerminatedAsTheProgramEnds();
          std::raise(SIGTERM);
          std::exit(none && seen && ignored() && !TerminatedAsTheProgramEnds() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << signal;
  }
  EXPECT_EXIT(
      {
        InstallStartSignals();
        std::raise(SIGTERM);
        const bool answered = TerminatedOnAnyProcess();
        std::exit(answered && !TerminatedAfterTheLastCheck() && !TerminatedAsTheProgramEnds() ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// From main's first instruction a SIGTERM is noted, not the end of the
// process; a Ctrl-C waits until the job has started and then ends it, as
// during a set-up.
TEST(StartSignalsDeathTest, SigtermIsNotedAndCtrlCWaitsForTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int ctrlC : {SIGINT, SIGUSR1}) {
    EXPECT_EXIT(
        {
          InstallStartSignals();
          std::raise(SIGTERM);
          std::raise(SIGUSR2);
          std::raise(ctrlC);
          if (InterruptRequest() != kTerminationRequest) std::exit(1);
          ReleaseInterruptsAfterStart();
          std::exit(2);
        },
        ::testing::KilledBySignal(ctrlC), "")
        << ctrlC;
  }
}

volatile int g_quotient = 0;
// The processor's trap is what the test needs, so the checked build's report
// of the division, which would end the process first, is left out here.
__attribute__((no_sanitize("integer-divide-by-zero"))) void DivideByZero(int zero) {
  volatile int divisor = zero;
  g_quotient = (g_quotient + 7) / divisor;
}

TEST(SignalsDeathTest, IntegerDivisionByZeroEndsTheProcessWithItsOwnCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallFloatingPointHandler();
        DivideByZero(0);
      },
      ::testing::ExitedWithCode(kFloatingPointTrapExitCode), "floating point exception");
}
