#include "framework/memory_room.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Memory held back for the report of a failed allocation. The small part,
// below malloc's threshold for a mapping of its own, stays in the heap when
// it is freed, for the report's own few allocations, and the process holds
// as much as before, so the room the report measures is the room the
// failed allocation met. The large part, a mapping of its own, goes back
// to the system once the room is measured: the entry and the end of the
// process (MPI's abort writes a text) need their room too.
constexpr std::size_t kHeapReserveBytes = std::size_t{64} << 10;
constexpr std::size_t kMappedReserveBytes = std::size_t{1} << 20;
void* g_heapReserve = nullptr;
void* g_mappedReserve = nullptr;

// A "Vm..." line of /proc/self/status, in bytes; 0 where there is none.
std::uint64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word != key) continue;
    std::uint64_t kib = 0;
    return status >> kib ? kib * 1024 : 0;
  }
  return 0;
}

std::uint64_t ResourceLimit(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNone;
  return limit.rlim_cur;
}

// A number of bytes a file holds, or kNone.
std::uint64_t BytesIn(const std::string& file) {
  std::ifstream in(file);
  std::uint64_t bytes = 0;
  return in >> bytes ? bytes : kNone;
}

// The tightest memory limit of the process's control group and what the
// group holds: every process in it, the page cache it uses included.
struct GroupMemory {
  std::uint64_t limit = kNone;
  std::uint64_t held = 0;
};

GroupMemory ControlGroupMemory() {
  GroupMemory group;
  auto take = [&group](const std::string& directory, const char* limitFile, const char* heldFile) {
    const std::uint64_t limit = BytesIn(directory + limitFile);
    if (limit >= group.limit) return;
    group.limit = limit;
    const std::uint64_t held = BytesIn(directory + heldFile);
    group.held = held == kNone ? 0 : held;
  };
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0)
      take("/sys/fs/cgroup" + line.substr(3), "/memory.max", "/memory.current");
    const std::size_t memory = line.find(":memory:");
    if (memory != std::string::npos)
      take("/sys/fs/cgroup/memory" + line.substr(memory + 8), "/memory.limit_in_bytes",
           "/memory.usage_in_bytes");
  }
  return group;
}

// A line of /proc/meminfo ("MemAvailable:"), in bytes; kNone where there is
// none.
std::uint64_t MachineBytes(std::istream& meminfo, const std::string& key) {
  meminfo.clear();
  meminfo.seekg(0);
  std::string word;
  while (meminfo >> word) {
    if (word != key) continue;
    std::uint64_t kib = 0;
    return meminfo >> kib ? kib * 1024 : kNone;
  }
  return kNone;
}

// The process's own limits (ulimit -v, ulimit -d).
void AddProcessLimits(std::vector<MemoryLimit>& limits) {
  if (const std::uint64_t l = ResourceLimit(RLIMIT_AS); l != kNone)
    limits.push_back(
        {"the address-space limit of the process (ulimit -v)", l, StatusBytes("VmSize:")});
  if (const std::uint64_t l = ResourceLimit(RLIMIT_DATA); l != kNone)
    limits.push_back({"the data limit of the process (ulimit -d)", l, StatusBytes("VmData:")});
}

// The limit of the list for which key is least; "no limit" for none.
template <typename Key>
MemoryLimit Least(const std::vector<MemoryLimit>& limits, Key key) {
  if (limits.empty()) return {"no limit", kNone, 0};
  return *std::min_element(
      limits.begin(), limits.end(),
      [&key](const MemoryLimit& a, const MemoryLimit& b) { return key(a) < key(b); });
}

std::uint64_t RoomOf(const MemoryLimit& limit) { return limit.Room(); }

constexpr const char* kMachine = "the machine's memory and swap";
constexpr const char* kGroup = "the memory limit of its control group";

}  // namespace

std::uint64_t ControlGroupLimit() { return ControlGroupMemory().limit; }

std::vector<MemoryLimit> MemoryLimits() {
  const std::uint64_t resident = StatusBytes("VmRSS:");
  std::vector<MemoryLimit> limits;
  AddProcessLimits(limits);
  // A group's limit above the machine's memory (none, as a rule) says nothing
  // more than the machine does.
  struct sysinfo machine;
  const std::uint64_t total =
      sysinfo(&machine) == 0
          ? (static_cast<std::uint64_t>(machine.totalram) + machine.totalswap) * machine.mem_unit
          : kNone;
  if (const std::uint64_t l = ControlGroupLimit(); l < total)
    limits.push_back({kGroup, l, resident});
  if (total != kNone) limits.push_back({kMachine, total, resident});
  return limits;
}

MemoryLimit LowestMemoryLimit() {
  return Least(MemoryLimits(), [](const MemoryLimit& l) { return l.limit; });
}

std::vector<MemoryLimit> MemoryRoomNow() {
  std::vector<MemoryLimit> limits;
  AddProcessLimits(limits);
  std::ifstream meminfo("/proc/meminfo");
  const std::uint64_t memory = MachineBytes(meminfo, "MemTotal:");
  const std::uint64_t swap = MachineBytes(meminfo, "SwapTotal:");
  const std::uint64_t available = MachineBytes(meminfo, "MemAvailable:");
  const std::uint64_t swapFree = MachineBytes(meminfo, "SwapFree:");
  const bool machineKnown =
      memory != kNone && swap != kNone && available != kNone && swapFree != kNone;
  const std::uint64_t total = machineKnown ? memory + swap : kNone;
  if (const GroupMemory group = ControlGroupMemory(); group.limit < total)
    limits.push_back({kGroup, group.limit, group.held, MemoryLimit::Holder::kGroup});
  if (machineKnown) {
    const std::uint64_t free = std::min(total, available + swapFree);
    limits.push_back({kMachine, total, total - free, MemoryLimit::Holder::kMachine});
  }
  return limits;
}

MemoryLimit TightestMemoryLimit() { return Least(MemoryLimits(), RoomOf); }

std::string MemorySize(double bytes) {
  constexpr double kKiB = 1024.0, kMiB = 1024.0 * kKiB;
  char text[48];
  if (bytes >= 10 * kMiB)
    std::snprintf(text, sizeof text, "%.0f MiB", bytes / kMiB);
  else if (bytes >= kMiB)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / kMiB);
  else if (bytes >= kKiB)
    std::snprintf(text, sizeof text, "%.0f KiB", bytes / kKiB);
  else
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  return text;
}

std::string MemoryLimit::Holding() const {
  const std::string size = MemorySize(static_cast<double>(held));
  std::string text = "(";
  text.append(MemorySize(static_cast<double>(limit))).append(", of which ");
  switch (holder) {
    case Holder::kProcess:
      return text.append("it holds ").append(size).append(")");
    case Holder::kGroup:
      return text.append("the group holds ").append(size).append(")");
    case Holder::kMachine:
      break;
  }
  return text.append(size).append(" are in use)");
}

std::string MemoryLimit::Leaves() const {
  return what + " leaves it " + MemorySize(static_cast<double>(Room())) + " " + Holding();
}

void KeepMemoryReserve() {
  if (!g_heapReserve) g_heapReserve = std::malloc(kHeapReserveBytes);
  if (!g_mappedReserve) g_mappedReserve = std::malloc(kMappedReserveBytes);
}

std::string AllocationShortfall(const std::string& who, const std::string& what,
                                std::optional<std::uint64_t> bytes) {
  std::free(g_heapReserve);
  g_heapReserve = nullptr;
  std::vector<MemoryLimit> room;
  if (bytes) room = MemoryRoomNow();
  std::free(g_mappedReserve);
  g_mappedReserve = nullptr;
  if (!bytes) {
    std::string text = who + " ran short of memory";
    if (!what.empty()) text.append(" for ").append(what);
    return text;
  }
  const std::string asked = MemorySize(static_cast<double>(*bytes));
  if (room.empty())
    return who + " asked for " + asked + " more for " + what + " and did not get it";
  const MemoryLimit tightest = Least(room, RoomOf);
  if (tightest.Room() < *bytes)
    return who + " needs " + asked + " more for " + what + ", but " + tightest.Leaves();
  return who + " asked for " + asked + " more for " + what + " and did not get it, although " +
         tightest.Leaves();
}

std::string HandledAllocationShortfall(const std::string& who, const std::string& what) {
  if (const std::exception_ptr handled = std::current_exception()) {
    try {
      std::rethrow_exception(handled);
    } catch (const AllocationNeed& need) {
      return AllocationShortfall(who, need.For(), need.Bytes());
    } catch (...) {
    }
  }
  return AllocationShortfall(who, what, std::nullopt);
}
