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

}  // namespace

std::uint64_t ControlGroupLimit() {
  std::uint64_t most = kNone;
  auto take = [&most](const std::string& file) {
    std::ifstream limit(file);
    std::uint64_t bytes = 0;
    if (limit >> bytes) most = std::min(most, bytes);
  };
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) take("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    const std::size_t memory = line.find(":memory:");
    if (memory != std::string::npos)
      take("/sys/fs/cgroup/memory" + line.substr(memory + 8) + "/memory.limit_in_bytes");
  }
  return most;
}

std::vector<MemoryLimit> MemoryLimits() {
  const std::uint64_t resident = StatusBytes("VmRSS:");
  std::vector<MemoryLimit> limits;
  if (const std::uint64_t l = ResourceLimit(RLIMIT_AS); l != kNone)
    limits.push_back(
        {"the address-space limit of the process (ulimit -v)", l, StatusBytes("VmSize:")});
  if (const std::uint64_t l = ResourceLimit(RLIMIT_DATA); l != kNone)
    limits.push_back({"the data limit of the process (ulimit -d)", l, StatusBytes("VmData:")});
  // A group's limit above the machine's memory (none, as a rule) says nothing
  // more than the machine does.
  struct sysinfo machine;
  const std::uint64_t total =
      sysinfo(&machine) == 0
          ? (static_cast<std::uint64_t>(machine.totalram) + machine.totalswap) * machine.mem_unit
          : kNone;
  if (const std::uint64_t l = ControlGroupLimit(); l < total)
    limits.push_back({"the memory limit of its control group", l, resident});
  if (total != kNone) limits.push_back({"the machine's memory and swap", total, resident});
  return limits;
}

MemoryLimit TightestMemoryLimit() {
  const std::vector<MemoryLimit> limits = MemoryLimits();
  if (limits.empty()) return {"no limit", kNone, 0};
  return *std::min_element(
      limits.begin(), limits.end(),
      [](const MemoryLimit& a, const MemoryLimit& b) { return a.Room() < b.Room(); });
}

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
  std::string text = "(";
  text += MemorySize(static_cast<double>(limit));
  text += ", of which it holds ";
  text += MemorySize(static_cast<double>(held));
  return text + ")";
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
  const MemoryLimit tightest = TightestMemoryLimit();
  std::free(g_mappedReserve);
  g_mappedReserve = nullptr;
  if (bytes)
    return who + " needs " + MemorySize(static_cast<double>(*bytes)) + " more for " + what +
           ", but " + tightest.Leaves();
  return who + " needs more for " + what + " than the " +
         MemorySize(static_cast<double>(tightest.Room())) + " that " + tightest.what +
         " leaves it " + tightest.Holding();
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
