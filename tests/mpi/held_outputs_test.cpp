// The check of every process's outputs before the set-up writes any: a file
// that cannot be opened on any process stops every process with that file's
// code and entry, and no held write runs.
#include "framework/held_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/parallel.h"
#include "shared_directory.h"
#include "test_support.h"

using held_outputs::Writing;
using kalmo_test::SharedDirectory;

namespace {

constexpr const char* kEarlier = "YY\tMM\tDD\tHH\n 1\t 1\t 1\t 1\t2.5\n";

// A set-up that holds a table of process 0, which would be emptied, and
// plans on each process the file files gives it; returns the code the check
// throws on this process (0 when it passes) and runs the held writes when it
// passes.
struct Outcome {
  int code = 0;
  std::string console;
};

template <typename FileOf>
Outcome RunSetUp(const SharedDirectory& shared, FileOf fileOf,
                 const std::string& writer = "a point file") {
  kalmo_test::CapturedLog captured;
  const std::string table = shared.file("qg.stat");
  held_outputs::Hold();
  if (Parallel::Rank() == 0)
    CreateOutputFile(captured.log(), table, "YY\tMM\tDD\tHH\n", {15}, "a table");
  const auto [path, code] = fileOf(Parallel::Rank());
  held_outputs::Plan(path, Writing::kInPlace, {code, "cannot open ", " here"}, writer);
  Outcome result;
  result.code = kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); });
  if (result.code == 0) held_outputs::Release(captured.log());
  held_outputs::Drop();
  result.console = captured.console();
  return result;
}

}  // namespace

TEST(HeldOutputs, AFileThatCannotBeOpenedOnAnyProcessStopsEveryProcessBeforeAnyWrite) {
  const int size = Parallel::Size(), rank = Parallel::Rank();
  for (int failing = 0; failing < size; ++failing) {
    SCOPED_TRACE("failing process " + std::to_string(failing));
    SharedDirectory shared;
    if (rank == 0) kalmo_test::WriteTextFile(shared.file("qg.stat"), kEarlier);
    Parallel::Barrier();
    const std::string missing = shared.file("nodir/point_" + std::to_string(failing) + ".txt");
    const Outcome s = RunSetUp(shared, [&](int process) {
      return std::pair{process == failing ? missing : shared.file("fine.txt"), 62};
    });
    EXPECT_EQ(s.code, 62);
    EXPECT_NE(s.console.find("cannot open " + missing + " here"), std::string::npos) << s.console;
    Parallel::Barrier();
    if (rank == 0) {
      EXPECT_EQ(kalmo_test::ReadTextFile(shared.file("qg.stat")), kEarlier);
    }
  }
}

TEST(HeldOutputs, TheLowestProcessThatCannotOpenAFileSpeaksForAll) {
  const int size = Parallel::Size();
  SharedDirectory shared;
  // Every process from the last down to the middle fails, each with its own
  // code: the lowest of them names its file for all.
  const int lowest = size / 2;
  const Outcome s = RunSetUp(shared, [&](int process) {
    const bool fails = process >= lowest;
    return std::pair{shared.file(fails ? "nodir/" + std::to_string(process) : "fine.txt"),
                     fails ? 100 + process : 0};
  });
  EXPECT_EQ(s.code, 100 + lowest);
  EXPECT_NE(s.console.find(shared.file("nodir/" + std::to_string(lowest))), std::string::npos);
}

TEST(HeldOutputs, WhenEveryFileCanBeOpenedTheHeldWritesRun) {
  SharedDirectory shared;
  if (Parallel::Rank() == 0) kalmo_test::WriteTextFile(shared.file("qg.stat"), kEarlier);
  Parallel::Barrier();
  // The table planned once more by itself on every process.
  const Outcome s = RunSetUp(
      shared,
      [&](int) {
        return std::pair{shared.file("qg.stat"), 15};
      },
      "a table");
  EXPECT_EQ(s.code, 0);
  Parallel::Barrier();
  if (Parallel::Rank() == 0) {
    EXPECT_EQ(kalmo_test::ReadTextFile(shared.file("qg.stat")), "YY\tMM\tDD\tHH\n");
  }
}

TEST(HeldOutputs, AFileOfAnotherOutputOnAnyProcessStopsEveryProcessNamingBoth) {
  const int size = Parallel::Size(), rank = Parallel::Rank();
  // The point file of the last process on the table of process 0, or on a
  // file of its own.
  for (const bool clash : {true, false}) {
    SCOPED_TRACE(clash ? "on the table" : "a file of its own");
    SharedDirectory shared;
    if (rank == 0) kalmo_test::WriteTextFile(shared.file("qg.stat"), kEarlier);
    Parallel::Barrier();
    const Outcome s = RunSetUp(shared, [&](int process) {
      const bool onTable = clash && process == size - 1;
      return std::pair{shared.file(onTable ? "qg.stat" : "fine.txt"), 62};
    });
    EXPECT_EQ(s.code, clash ? 17 : 0);
    if (clash) {
      EXPECT_NE(s.console.find("output file " + shared.file("qg.stat") +
                               " is written by two outputs, a point file and a table: give each "
                               "output a file name of its own"),
                std::string::npos)
          << s.console;
    }
    Parallel::Barrier();
    if (rank == 0) {
      EXPECT_EQ(kalmo_test::ReadTextFile(shared.file("qg.stat")),
                clash ? kEarlier : "YY\tMM\tDD\tHH\n");
    }
  }
}
