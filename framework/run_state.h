#pragma once
// The [run_state] block that ends every process's state file: what a step
// leaves for the next outside the sub-models' own blocks and state grids
// (the open windows of the statistics tables and of the grids' daily,
// monthly and yearly aggregates, what a sub-model counts over a day), so
// that a warm start at any hour continues the run bit for bit. It opens
// with the number of processes and of this process's cells that wrote it,
// which a warm start must match; named parts follow, each with the count of
// its numbers, so that a reader passes over a part it has no use for and an
// owner without a stored part starts anew.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace run_state {

inline constexpr const char* kHead = "[run_state]";

// Kinds of parts.
inline constexpr const char* kTable = "table";
inline constexpr const char* kGrid = "grid";
inline constexpr const char* kModule = "module";
// A grid or stack file the run left beside the state files, by its name
// without folder: its fingerprint (hash in two 32-bit halves, size).
inline constexpr const char* kFile = "file";

// One part: its kind, the name of its owner (a table's file name as the
// control file gives it, a grid's internal name, a sub-model's name; without
// blanks) and its numbers.
struct Part {
  std::string kind;
  std::string name;
  std::vector<double> numbers;
};

struct Block {
  int processes = 0;
  std::int64_t cells = 0;
  std::vector<Part> parts;

  // The numbers of the first part of that kind and name not taken before,
  // taken now; null when there is none.
  const std::vector<double>* Take(const std::string& kind, const std::string& name);

 private:
  std::vector<bool> taken_;
};

// The block with its head and a closing empty line; every number as
// "%.17g", so that it reads back as the same double.
void Write(std::FILE* file, const Block& block);

// Reads the block that follows its head line. False when it is cut short
// or holds something else than its layout: problem then says what.
bool Read(std::FILE* file, Block& block, std::string& problem);

}  // namespace run_state
