#pragma once
// How many cores the rest of the machine leaves this process: the cores'
// idle time plus the process's own processor time, over a stretch of wall
// time. Other users' jobs may run each in a session of its own, and where
// the kernel shares the cores between sessions first, a process beside as
// many busy jobs as cores gets about one core's worth for all its threads,
// while its calling thread alone hardly waits for a core.

#include <optional>
#include <string_view>

namespace free_cores {

// The machine's and the process's processor times at one moment, seconds.
struct Sample {
  // All cores' time: busy (time taken from a virtual machine counts busy)
  // and idle.
  double busy = 0;
  double idle = 0;
  double own = 0;
  double wall = 0;
};

// The busy and idle seconds of all cores from the text of /proc/stat,
// whose first line sums them in ticks of 1 / ticksPerSecond; nullopt where
// that line is not there.
std::optional<Sample> FromStat(std::string_view text, double ticksPerSecond);

// Now; nullopt where the system does not say.
std::optional<Sample> Now();

// As the program started, before its set-up.
const std::optional<Sample>& AtStart();

// The cores free for this process, on average, from one sample to a later
// one; nullopt where either is missing or they are too close to tell.
std::optional<double> Between(const std::optional<Sample>& from, const std::optional<Sample>& to);

}  // namespace free_cores
