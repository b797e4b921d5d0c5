#include "framework/free_cores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>

namespace free_cores {

namespace {

// Shorter spans read too few of the cores' ticks (a hundredth of a second
// each, with one's error at either end).
constexpr double kShortest = 0.1;

// The fields of the first line: user, nice, system, idle, iowait, irq,
// softirq, steal (then guest times, counted in user and nice already).
constexpr int kFields = 8;
constexpr int kIdle = 3;
constexpr int kWaitingForInput = 4;

double ProcessCpu() {
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Taken while the program's statics are set up, before main.
const std::optional<Sample> kAtStart = Now();

}  // namespace

std::optional<Sample> FromStat(std::string_view text, double ticksPerSecond) {
  constexpr std::string_view kAllCores = "cpu ";
  if (ticksPerSecond <= 0 || !text.starts_with(kAllCores)) return std::nullopt;
  const char* at = text.data() + kAllCores.size();
  const char* end = text.data() + std::min(text.find('\n'), text.size());
  std::array<unsigned long long, kFields> ticks{};
  int fields = 0;
  for (; fields < kFields; ++fields) {
    while (at < end && *at == ' ') ++at;
    const auto [next, error] = std::from_chars(at, end, ticks[static_cast<std::size_t>(fields)]);
    if (error != std::errc{}) break;
    at = next;
  }
  if (fields <= kIdle) return std::nullopt;
  Sample sample;
  for (int field = 0; field < fields; ++field) {
    const double seconds =
        static_cast<double>(ticks[static_cast<std::size_t>(field)]) / ticksPerSecond;
    (field == kIdle || field == kWaitingForInput ? sample.idle : sample.busy) += seconds;
  }
  return sample;
}

std::optional<Sample> Now() {
  const int file = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::array<char, 256> text{};
  const ssize_t length = read(file, text.data(), text.size());
  close(file);
  const long ticks = sysconf(_SC_CLK_TCK);
  if (length <= 0) return std::nullopt;
  std::optional<Sample> sample = FromStat(
      std::string_view(text.data(), static_cast<std::size_t>(length)), static_cast<double>(ticks));
  if (!sample) return std::nullopt;
  sample->own = ProcessCpu();
  sample->wall = WallNow();
  return sample;
}

const std::optional<Sample>& AtStart() { return kAtStart; }

std::optional<double> Between(const std::optional<Sample>& from, const std::optional<Sample>& to) {
  if (!from || !to) return std::nullopt;
  const double wall = to->wall - from->wall;
  if (wall < kShortest) return std::nullopt;
  return (to->idle - from->idle + to->own - from->own) / wall;
}

}  // namespace free_cores
