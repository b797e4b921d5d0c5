#pragma once
// How much more memory a process may hold: every limit that bounds it, each
// against what the process holds of the kind that limit counts.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MemoryLimit {
  // What the limit is, as a user sets it ("the address-space limit of the
  // process (ulimit -v)").
  std::string what;
  std::uint64_t limit = 0;
  // What the process holds now of what the limit counts.
  std::uint64_t held = 0;

  std::uint64_t Room() const { return limit > held ? limit - held : 0; }
  // "(<limit>, of which it holds <held>)".
  std::string Holding() const;
  // "<what> leaves it <room> (<limit>, of which it holds <held>)".
  std::string Leaves() const;
};

// Bytes as a reader takes them in: whole MiB from 10 MiB on, else MiB to a
// tenth, KiB below one MiB, bytes below one KiB.
std::string MemorySize(double bytes);

// The limits of this process: its address space (ulimit -v) against its
// virtual size, its data (ulimit -d) against its data segment, the memory
// limit of its control group and the machine's memory and swap, both against
// its resident set. Only the limits that are set.
std::vector<MemoryLimit> MemoryLimits();

// The limit that leaves the least room.
MemoryLimit TightestMemoryLimit();

// What a user can do where memory falls short.
inline constexpr const char* kMemoryRemedies =
    "divide the basin among more processes or machines, switch modules off, or give the run more "
    "memory";

// Holds a little memory back from the start of the program: a failed
// allocation gives it back before it is reported, so that the report's own
// few allocations (its text, the limits it reads) find their room.
void KeepMemoryReserve();

// What a failed allocation's FATAL entry says after its words, before the
// remedies, as the set-up's estimate names a basin too large: who needed
// how much more (where that is known) and for what, and the room the
// tightest limit leaves the process ("[snow_model] needs 12 MiB more for a
// grid of ..., but the data limit of the process (ulimit -d) leaves it
// 3.1 MiB (2900 MiB, of which it holds 2897 MiB)").
std::string AllocationShortfall(const std::string& who, const std::string& what,
                                std::optional<std::uint64_t> bytes);

// A failed allocation that says what it was for and how much it asked, for
// a reader that has no log of its own: the object that reports the failure
// names this need in place of its own guess.
class AllocationNeed : public std::bad_alloc {
 public:
  AllocationNeed(std::string what, std::uint64_t bytes) : for_(std::move(what)), bytes_(bytes) {}
  const std::string& For() const { return for_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::string for_;
  std::uint64_t bytes_;
};

// The shortfall (AllocationShortfall) of the allocation failure being
// handled: its own need where it says one, else who needed more for what.
std::string HandledAllocationShortfall(const std::string& who, const std::string& what);

// The memory limit of the process's control group, of its memory controller
// (version 1) or of its unified hierarchy (version 2); the largest value
// where there is no such group or it sets no limit.
std::uint64_t ControlGroupLimit();
