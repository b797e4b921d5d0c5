// A run gives back every grid and stack it made, however it ends: refused in
// its set-up (by the reader, by a sub-model's section head, through a
// sub-model's error word, after most sub-models were built), failed in a
// step, or ended and torn down. Before, a run that did not reach its
// teardown left every grid of its objects behind: under the sanitizer build
// a leak report, and the program's exit code 1 in place of the run's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "programs/richards_run.h"
#include "test_support.h"

namespace {

using kalmo_test::ExampleBasinCopy;

// Replaces the first old in the file of the example, which must hold it.
void Edit(const ExampleBasinCopy& basin, const std::string& file, const std::string& old,
          const std::string& replacement) {
  std::string text = kalmo_test::ReadTextFile(basin.File(file));
  const std::size_t at = text.find(old);
  ASSERT_NE(at, std::string::npos) << file << ": " << old;
  text.replace(at, old.size(), replacement);
  kalmo_test::WriteTextFile(basin.File(file), text);
}

}  // namespace

TEST(RunMemory, EveryWayOutOfARunGivesBackItsGridsAndStacks) {
  struct Case {
    const char* what;
    const char* file;
    std::string old, replacement;
    // The code the run ends with: thrown by its set-up, thrown by its steps,
    // or returned when it ends.
    int code;
  };
  const Case cases[] = {
      {"a zone code 2.5, once the zone grid is read", "input/zones.asc", " 4 ", " 2.5 ", 22},
      {"an interval refused by a sub-model's section head", "basin.ctl",
       "[interception_model]\n1\n$time\n", "[interception_model]\n1\nx\n", 17},
      {"a value refused through a sub-model's error word", "basin.ctl",
       "0.5    # T0R: rain/snow threshold", "x      # T0R: rain/snow threshold", 17},
      {"a value refused after most sub-models were built", "basin.ctl",
       "0                # leading steps left out", "x                # leading steps left out",
       17},
      {"a station year 2147483647, refused in the first step", "meteo/temperature.txt",
       "\n2020 1 1 2 ", "\n2147483647 1 1 2 ", 19},
      {"a day that runs to its end", "basin.ctl", "23     # end hour\n31     # day",
       "23     # end hour\n1      # day", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExampleBasinCopy basin;
    Edit(basin, c.file, c.old, c.replacement);
    kalmo_test::CapturedLog captured;
    const std::size_t before = memory_handling::ArraysHeld();
    const int code = kalmo_test::ThrownCode([&] {
      auto run = std::make_unique<ModellApplication>(
          captured.log(), CommandLine{}, basin.ControlFile(), nullptr, richards::RichardsRun());
      EXPECT_NE(memory_handling::ArraysHeld(), before);
      if (run->run() == 0) run->ClearMemory();
    });
    EXPECT_EQ(code, c.code) << captured.console();
    EXPECT_EQ(memory_handling::ArraysHeld(), before);
  }
}
