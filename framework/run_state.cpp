#include "framework/run_state.h"

#include <cinttypes>

#include "framework/state_file.h"

namespace run_state {

namespace {

constexpr std::size_t kNumbersPerLine = 8;
// Longest kind or name a part may carry (the state file's line limit).
constexpr int kLongestWord = 1200;

bool ReadWord(std::FILE* file, std::string& word) {
  char text[kLongestWord + 1];
  if (std::fscanf(file, "%1200s", text) != 1) return false;
  word = text;
  return true;
}

}  // namespace

const std::vector<double>* Block::Take(const std::string& kind, const std::string& name) {
  taken_.resize(parts.size(), false);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (taken_[i] || parts[i].kind != kind || parts[i].name != name) continue;
    taken_[i] = true;
    return &parts[i].numbers;
  }
  return nullptr;
}

void Write(std::FILE* file, const Block& block) {
  std::fprintf(file, "%s\n%d (number of processes)\n%" PRId64 " (valid cells of this process)\n",
               kHead, block.processes, block.cells);
  std::fprintf(file, "%zu (parts)\n", block.parts.size());
  for (const Part& part : block.parts) {
    std::fprintf(file, "%s %s %zu (kind, name and count of the numbers that follow)\n",
                 part.kind.c_str(), part.name.c_str(), part.numbers.size());
    for (std::size_t i = 0; i < part.numbers.size(); ++i)
      state_file::PrintExact(
          file, part.numbers[i],
          (i + 1) % kNumbersPerLine == 0 || i + 1 == part.numbers.size() ? "\n" : " ");
  }
  std::fputs("\n", file);
}

namespace {

// A count of what follows: a whole number of 0 or more.
bool ReadCount(std::FILE* file, std::size_t& count) {
  std::int64_t value = 0;
  if (!state_file::ReadWhole(file, value) || value < 0) return false;
  count = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

bool Read(std::FILE* file, Block& block, std::string& problem) {
  std::int64_t cells = 0;
  std::size_t count = 0;
  if (!state_file::ReadInteger(file, block.processes)) {
    problem = "number of processes";
    return false;
  }
  state_file::SkipLine(file);
  if (!state_file::ReadWhole(file, cells)) {
    problem = "valid cells of this process";
    return false;
  }
  block.cells = cells;
  state_file::SkipLine(file);
  if (!ReadCount(file, count)) {
    problem = "number of parts";
    return false;
  }
  state_file::SkipLine(file);
  // Grown as the parts come: a damaged count ends at the file's end, not in
  // one huge allocation.
  block.parts.clear();
  for (std::size_t k = 0; k < count; ++k) {
    Part& part = block.parts.emplace_back();
    std::size_t numbers = 0;
    if (!ReadWord(file, part.kind) || !ReadWord(file, part.name) || !ReadCount(file, numbers)) {
      problem = "head of a part";
      return false;
    }
    state_file::SkipLine(file);
    // A sum that went wrong in the run is carried as it stands: nan and
    // inf read back as they were written.
    for (std::size_t i = 0; i < numbers; ++i) {
      double value = 0;
      if (!state_file::ReadWritten(file, value)) {
        problem = "numbers of " + part.kind + " " + part.name;
        return false;
      }
      part.numbers.push_back(value);
    }
    // A number beyond the count, wherever it stands, moved the later ones.
    if (numbers > 0 && !state_file::RestOfLineIsBlank(file)) {
      problem = "numbers of " + part.kind + " " + part.name + " (more than its " +
                std::to_string(numbers) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace run_state
