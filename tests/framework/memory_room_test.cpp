// The room a process has left: each limit against what the process holds of
// what the limit counts.
#include "framework/memory_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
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

namespace {

// A line of /proc/meminfo in bytes, read here as the kernel reports it.
std::uint64_t MeminfoBytes(const std::string& key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string word;
  std::uint64_t kib = 0;
  while (meminfo >> word)
    if (word == key && meminfo >> kib) return kib << 10;
  return 0;
}

}  // namespace

// Where an allocation failed, the room is what is free now: the machine
// against everything that runs on it (memory available without swapping,
// and free swap), not against this process alone. Before, the machine's
// whole memory and swap less this process's own pages was named as the
// room left, 24 GiB on a machine whose other jobs held most of it.
TEST(MemoryRoom, TheRoomNowIsWhatTheMachineHasFree) {
  const std::uint64_t freeBefore = MeminfoBytes("MemAvailable:") + MeminfoBytes("SwapFree:");
  const std::vector<MemoryLimit> now = MemoryRoomNow();
  const std::uint64_t freeAfter = MeminfoBytes("MemAvailable:") + MeminfoBytes("SwapFree:");
  const auto machine = std::find_if(now.begin(), now.end(), [](const MemoryLimit& l) {
    return l.what == "the machine's memory and swap";
  });
  ASSERT_NE(machine, now.end());
  EXPECT_EQ(machine->limit, MeminfoBytes("MemTotal:") + MeminfoBytes("SwapTotal:"));
  // What others allocate between the reads moves it, by far less than this.
  constexpr std::uint64_t kDrift = std::uint64_t{256} << 20;
  EXPECT_GE(machine->Room() + kDrift, std::min(freeBefore, freeAfter));
  EXPECT_LE(machine->Room(), std::max(freeBefore, freeAfter) + kDrift);
  EXPECT_NE(machine->Holding().find(" are in use)"), std::string::npos) << machine->Holding();
}

// A failed allocation's words: the need and the room where the need is
// known, the room named as leaving too little only where it does, and no
// figure where the need is not known (the room alone was read as what was
// missing: "needs more for its arrays than the 24081 MiB that the machine's
// memory and swap leaves it", for an allocation of a few KiB).
TEST(MemoryRoom, AShortfallGivesFiguresOnlyWithItsNeed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  const rlimit tight{static_cast<rlim_t>(DataSegmentBytes() + (std::uint64_t{64} << 20)),
                     saved.rlim_max};
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::string words;
  };
  const Case cases[] = {
      {std::uint64_t{1} << 30,
       "probe needs 1024 MiB more for a grid, but the data limit of the process (ulimit -d) "
       "leaves it "},
      {std::uint64_t{4} << 10,
       "probe asked for 4 KiB more for a grid and did not get it, although the data limit of the "
       "process (ulimit -d) leaves it "},
      {std::nullopt, "probe ran short of memory for a grid"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &tight), 0);
    const std::string text = AllocationShortfall("probe", "a grid", c.bytes);
    setrlimit(RLIMIT_DATA, &saved);
    EXPECT_TRUE(text.starts_with(c.words)) << text;
    if (!c.bytes) {
      EXPECT_EQ(text, c.words);
    }
  }
  KeepMemoryReserve();
}
