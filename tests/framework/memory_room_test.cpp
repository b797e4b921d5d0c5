// The room a process has left: each limit against what the process holds of
// what the limit counts.
#include "framework/memory_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

// The data segment the kernel counts against ulimit -d, as it reports it.
std::uint64_t DataSegmentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  while (status >> key)
    if (key == "VmData:" && status >> kib) return kib << 10;
  return 0;
}

}  // namespace

TEST(MemoryRoom, EveryLimitCountsWhatItBoundsAndTheTightestLeavesTheLeastRoom) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  const std::vector<MemoryLimit> before = MemoryLimits();
  ASSERT_FALSE(before.empty());
  // The machine's memory always bounds the process, against its resident set.
  const auto machine = std::find_if(before.begin(), before.end(), [](const MemoryLimit& l) {
    return l.what == "the machine's memory and swap";
  });
  ASSERT_NE(machine, before.end());
  EXPECT_GT(machine->held, 0u);
  EXPECT_LT(machine->held, machine->limit);

  // A data limit counts the process's data segment. It is set above what the
  // process holds, which under AddressSanitizer's shadow is terabytes.
  const std::uint64_t data = DataSegmentBytes();
  ASSERT_GT(data, 0u);
  const std::uint64_t limit = data + (64ull << 30);
  const rlimit tight{static_cast<rlim_t>(limit), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &tight), 0);
  const std::vector<MemoryLimit> limited = MemoryLimits();
  const MemoryLimit tightest = TightestMemoryLimit();
  setrlimit(RLIMIT_DATA, &saved);
  const auto dataLimit = std::find_if(limited.begin(), limited.end(), [](const MemoryLimit& l) {
    return l.what == "the data limit of the process (ulimit -d)";
  });
  ASSERT_NE(dataLimit, limited.end());
  EXPECT_EQ(dataLimit->limit, limit);
  EXPECT_GT(dataLimit->held, 0u);
  EXPECT_LT(dataLimit->held, dataLimit->limit);
  for (const MemoryLimit& l : limited) EXPECT_LE(tightest.Room(), l.Room()) << l.what;
}
