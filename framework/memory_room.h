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
  // Who holds what the limit counts: the process, its control group (every
  // process in it), or everything that runs on the machine.
  enum class Holder { kProcess, kGroup, kMachine };
  // What the limit is, as a user sets it ("the address-space limit of the
  // process (ulimit -v)").
  std::string what;
  std::uint64_t limit = 0;
  // What is held now of what the limit counts.
  std::uint64_t held = 0;
  Holder holder = Holder::kProcess;

  std::uint64_t Room() const { return limit > held ? limit - held : 0; }
  // "(<limit>, of which it holds <held>)", "... the group holds <held>)" or
  // "... <held> are in use)".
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

// The lowest limit: the most this process can ever hold, whatever it holds
// now ("no limit" and the largest value where none is known).
MemoryLimit LowestMemoryLimit();

// The room the process has now, where an allocation failed: its limits as
// above, but its control group against what every process in the group
// holds and the machine against what is free on it (memory available
// without swapping, and free swap). What other processes hold counts here,
// where it does not for what a process may ever hold.
std::vector<MemoryLimit> MemoryRoomNow();

// What a user can do where memory falls short.
inline constexpr const char* kMemoryRemedies =
    "divide the basin among more processes or machines, switch modules off, or give the run more "
    "memory";

// Holds a little memory back from the start of the program: a failed
// allocation gives it back before it is reported, so that the report's own
// few allocations (its text, the limits it reads) find their room.
void KeepMemoryReserve();

// What a failed allocation's FATAL entry says after its words, before the
// remedies: who ran short of memory for what, and where how much it asked
// is known, that need and the room now left by the tightest limit ("[snow_model]
// needs 12 MiB more for a grid of ..., but the data limit of the process
// (ulimit -d) leaves it 3.1 MiB (2900 MiB, of which it holds 2897 MiB)"; a
// need within the room "asked for ... and did not get it, although ...").
// Without the need no figure is given: the room alone would be read as what
// was missing. An empty what names nothing it was for.
std::string AllocationShortfall(const std::string& who, const std::string& what,
                                std::optional<std::uint64_t> bytes);

// A failed allocation that says what it was for and, where known, how much
// it asked, for a reader that has no log of its own: the object that
// reports the failure names this need in place of its own words.
class AllocationNeed : public std::bad_alloc {
 public:
  AllocationNeed(std::string what, std::optional<std::uint64_t> bytes)
      : for_(std::move(what)), bytes_(bytes) {}
  const std::string& For() const { return for_; }
  std::optional<std::uint64_t> Bytes() const { return bytes_; }

 private:
  std::string for_;
  std::optional<std::uint64_t> bytes_;
};

// Runs body, in which memory that runs short is named as a need of what
// (the file a reader takes in), without a figure; a need named inside it
// stands.
template <typename Body>
decltype(auto) NamingMemoryUse(const std::string& what, Body&& body) {
  try {
    return body();
  } catch (const AllocationNeed&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw AllocationNeed(what, std::nullopt);
  }
}

// The shortfall (AllocationShortfall) of the allocation failure being
// handled: its own need where it says one, else who ran short for what.
std::string HandledAllocationShortfall(const std::string& who, const std::string& what);

// The memory limit of the process's control group, of its memory controller
// (version 1) or of its unified hierarchy (version 2); the largest value
// where there is no such group or it sets no limit.
std::uint64_t ControlGroupLimit();
