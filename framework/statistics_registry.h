#pragma once
// The application's table of zone statistics, through which the external
// coupling reads the latest per-zone values of every table by its label.

#include <cstdint>
#include <string>
#include <vector>

// One table's entry. The date and the number of values are those of the
// moment the table entered itself; the pointers share the table's own arrays
// (1-based per column), whose contents the table keeps current.
struct StatisticsEntry {
  std::int64_t year = 0, month = 0, day = 0, hour = 0;
  int valueCount = 0;
  double* currentValues = nullptr;
  // Zeroed by the table; the coupling keeps its per-column sums here.
  double* columnSums = nullptr;
  double* shares = nullptr;
  const std::string* label = nullptr;
  std::uint64_t* zoneCodes = nullptr;
  // The last value is the total of all zones; the routing's tables have
  // none, every value there is a zone's.
  bool totalColumn = true;

  bool InUse() const { return currentValues != nullptr; }
};

// 201 zeroed entries of which the first kCapacity are used; constructors
// receive data() and kCapacity.
class StatisticsRegistry {
 public:
  static constexpr int kEntries = 201;
  static constexpr int kCapacity = 200;

  StatisticsRegistry() : entries_(kEntries) {}
  StatisticsEntry* data() { return entries_.data(); }
  StatisticsEntry& operator[](int i) { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<StatisticsEntry> entries_;
};

// Position of the first entry below capacity that is not in use; -1 when
// there is none (or no registry).
int FirstFreeStatisticsEntry(const StatisticsEntry* registry, int capacity);
