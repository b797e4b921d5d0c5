#include "framework/free_cores.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

// The first line of /proc/stat sums all cores' ticks by kind: iowait counts
// idle, steal busy, and the guest times (already in user and nice) not at
// all. Kernels before steal and iowait write fewer fields.
TEST(FreeCores, ReadsTheAllCoresLineOfTheStatistics) {
  struct Case {
    std::string_view text;
    double busy;
    double idle;
  };
  const Case cases[] = {
      {"cpu  100 20 30 400 50 6 7 8 900 90\ncpu0 1 2 3 4 5 6 7 8 9 10\n", 1.71, 4.5},
      {"cpu  100 20 30 400\n", 1.5, 4.0},
      {"cpu  100 20 30 400 50", 1.5, 4.5},
  };
  for (const Case& c : cases) {
    const std::optional<free_cores::Sample> sample = free_cores::FromStat(c.text, 100);
    ASSERT_TRUE(sample) << c.text;
    EXPECT_DOUBLE_EQ(sample->busy, c.busy) << c.text;
    EXPECT_DOUBLE_EQ(sample->idle, c.idle) << c.text;
  }
  for (const std::string_view text :
       {"", "cpu0 100 20 30 400\n", "intr 5 6 7 8\ncpu  100 20 30 400\n", "cpu  100 20 30\n",
        "cpu  100 20 x 400\n"})
    EXPECT_FALSE(free_cores::FromStat(text, 100)) << text;
  EXPECT_FALSE(free_cores::FromStat("cpu  100 20 30 400\n", 0));
}

TEST(FreeCores, ReadsThisMachine) {
  const std::optional<free_cores::Sample> now = free_cores::Now();
  ASSERT_TRUE(now);
  EXPECT_GT(now->busy + now->idle, 0);
  EXPECT_GT(now->own, 0);
  EXPECT_TRUE(free_cores::AtStart());
}

// The cores' idle time and the process's own, over the wall time: beside
// seven busy cores of eight, a process on one core has one free, and so
// does one whose four threads share a core.
TEST(FreeCores, CountsIdleCoresAndTheProcesssOwn) {
  const free_cores::Sample from{.busy = 50, .idle = 30, .own = 2, .wall = 1000};
  const auto after = [&](double busy, double idle, double own, double wall) {
    return free_cores::Between(from, free_cores::Sample{from.busy + busy, from.idle + idle,
                                                        from.own + own, from.wall + wall});
  };
  EXPECT_DOUBLE_EQ(*after(2.0, 0.0, 0.25, 0.25), 1.0);
  EXPECT_DOUBLE_EQ(*after(1.75, 0.25, 0.0, 0.25), 1.0);
  EXPECT_DOUBLE_EQ(*after(0.5, 1.5, 0.5, 0.25), 8.0);
  EXPECT_DOUBLE_EQ(*after(1.0, 1.0, 0.25, 0.25), 5.0);
  // Too short to tell by the cores' ticks, or unknown.
  EXPECT_FALSE(after(0.4, 0.0, 0.05, 0.05));
  EXPECT_FALSE(free_cores::Between(std::nullopt, from));
  EXPECT_FALSE(free_cores::Between(from, std::nullopt));
}

}  // namespace
