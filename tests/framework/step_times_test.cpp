/*
 * Runs nested timed spans through StepTimes, has it write its table and reads that table back into
 * a map keyed by part name, to compare calls, wall seconds and thread CPU seconds. Spans are
 * scoped objects, and both tests close them before calling Write. A part that never ran still has
 * a row, which is why a count of zero can be looked up by name.
 */
#include "framework/step_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/cell_loop.h"
#include "test_support.h"

namespace {

struct PartTimes {
  long long calls = 0;
  double wall = 0.0;
  double threadCpu = 0.0;
};

// A file that cannot be read fails the header check and gives an empty map, on which the callers'
// at() then throws.
std::map<std::string, PartTimes> ReadTimes(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "part calls wall_seconds thread_cpu_seconds");
  std::map<std::string, PartTimes> parts;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name;
    PartTimes t;
    fields >> name >> t.calls >> t.wall >> t.threadCpu;
    parts[name] = t;
  }
  return parts;
}

}  // namespace

// A sleeping thread takes wall time but no CPU time; a spinning one takes
// both, the CPU time never more than the wall time of its one thread.
TEST(StepTimes, SumsWallAndThreadCpuTimeOfEachPartOverItsCalls) {
  kalmo_test::TempDir dir;
  // The team's use is kept per thread and outlives a test, so it is reset here for the zero
  // team_rest row expected below.
  TeamUse::OfThisThread() = TeamUse();
  StepTimes times(dir.file("times.txt"), 0);
  constexpr auto kSleep = std::chrono::milliseconds(60);
  for (int step = 0; step < 2; ++step) {
    const StepTimes::Span whole(times, StepPart::kStep);
    if (step == 0) {
      const StepTimes::Span inner(times, StepPart::kInterpolation);
      std::this_thread::sleep_for(kSleep);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    volatile double spin = 0.0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1.0;
  }
  ASSERT_TRUE(times.Write());
  const auto parts = ReadTimes(dir.file("times.txt"));
  const PartTimes& step = parts.at("step");
  const PartTimes& interpolation = parts.at("interpolation");
  EXPECT_EQ(step.calls, 2);
  EXPECT_EQ(interpolation.calls, 1);
  EXPECT_GE(interpolation.wall, 0.060);
  EXPECT_LT(interpolation.threadCpu, 0.030);
  // Step 0 holds the 60 ms sleep and 30 ms of spinning, step 1 another 30 ms, so the outer part
  // exceeds the inner one by at least 60 ms.
  EXPECT_GE(step.wall, interpolation.wall + 0.060);
  EXPECT_GT(step.threadCpu, 0.0);
  EXPECT_LE(step.threadCpu, step.wall + 1e-3);
  // No loop ran: the team never rested.
  const PartTimes& rest = parts.at("team_rest");
  EXPECT_EQ(rest.calls, 0);
  EXPECT_EQ(rest.wall, 0.0);
}

TEST(StepTimes, OffWithoutAFileNameAndOneFileAProcess) {
  kalmo_test::TempDir dir;
  StepTimes off("", 0);
  { const StepTimes::Span span(off, StepPart::kStep); }
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(off.Write());
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("")));

  StepTimes first(dir.file("t"), 0);
  // Process 0 writes to the plain name, process 2 appends its number and writes t.2.
  StepTimes third(dir.file("t"), 2);
  EXPECT_TRUE(first.Write());
  EXPECT_TRUE(third.Write());
  EXPECT_EQ(ReadTimes(dir.file("t")).at("step").calls, 0);
  EXPECT_EQ(ReadTimes(dir.file("t.2")).at("step").calls, 0);

  StepTimes unwritable(dir.file("no/such/directory/t"), 0);
  EXPECT_FALSE(unwritable.Write());
}
