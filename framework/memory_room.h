#pragma once
// How much more memory a process may hold: every limit that bounds it, each
// against what the process holds of the kind that limit counts.

#include <cstdint>
#include <string>
#include <vector>

struct MemoryLimit {
  // What the limit is, as a user sets it ("the address-space limit of the
  // process (ulimit -v)").
  std::string what;
  std::uint64_t limit = 0;
  // What the process holds now of what the limit counts.
  std::uint64_t held = 0;

  std::uint64_t Room() const { return limit > held ? limit - held : 0; }
};

// The limits of this process: its address space (ulimit -v) against its
// virtual size, its data (ulimit -d) against its data segment, the memory
// limit of its control group and the machine's memory and swap, both against
// its resident set. Only the limits that are set.
std::vector<MemoryLimit> MemoryLimits();

// The limit that leaves the least room.
MemoryLimit TightestMemoryLimit();

// The memory limit of the process's control group, of its memory controller
// (version 1) or of its unified hierarchy (version 2); the largest value
// where there is no such group or it sets no limit.
std::uint64_t ControlGroupLimit();
