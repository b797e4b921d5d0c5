#pragma once
// The heads around one control cell at every sub-step, buffered in memory
// and appended to a text file when the buffer is full and at flushes.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"

class DiagnosticsLog;

class ControlPointBuffer {
 public:
  static constexpr std::int64_t kBufferBytes = 2097152;
  static constexpr double kBeyondGrid = -8888;

  // Six values per layer a record; the capacity fills the buffer bytes.
  ControlPointBuffer(std::string fileName, int layers);
  static std::int64_t Capacity(int layers);

  // Creates the file with its header; a file that cannot be made is 62.
  void CreateFile(DiagnosticsLog& log, int row, int column) const;
  // Starts a record of the date; the layers' six values follow with Value.
  // Returns true when the buffer is full.
  void Begin(const ModelDate& date);
  void Value(double v) { values_.push_back(v); }
  bool Full() const { return count_ >= capacity_; }
  // Appends the records; a file that cannot be opened is 65 and the records
  // stay buffered.
  void Append(DiagnosticsLog& log);
  std::int64_t Buffered() const { return count_; }
  std::int64_t CapacityRecords() const { return capacity_; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  int layers_;
  std::int64_t capacity_;
  std::int64_t count_ = 0;
  std::vector<std::int64_t> dates_;
  std::vector<double> values_;
};
