#pragma once
// The lines of one point file of the control cell, kept in a buffer of up
// to 2 MiB and appended to the file when the buffer is full and at flushes,
// so that the time loop touches the file system once per thousands of
// sub-steps. The buffer grows by doubling with the records held, so a short
// run holds little; once grown, appending allocates nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"

class DiagnosticsLog;

class PointBuffer {
 public:
  static constexpr std::uint64_t kBufferBytes = 2097152;
  static constexpr std::uint64_t kRecordBytes = 32;  // the date

  // Records of slots values each, of which first..last are written;
  // logBytes is the record size the flush reports.
  PointBuffer(std::string fileName, int slots, int first, int last, std::uint64_t logBytes);
  // Records that fit into the buffer bytes, at least one.
  static std::uint64_t Capacity(int slots);

  // A new record of the date; its slots follow, zero-filled.
  double* Append(const ModelDate& date);
  bool Full() const { return count_ >= capacity_; }
  // Writes the records (SIGINT ignored meanwhile) and empties the buffer;
  // nothing without records. A file that cannot be opened is 65 and keeps
  // the records.
  void Flush(DiagnosticsLog& log);

  std::uint64_t Count() const { return count_; }
  std::uint64_t CapacityRecords() const { return capacity_; }
  const std::string& FileName() const { return fileName_; }

 private:
  void Grow();

  std::string fileName_;
  std::size_t slots_;
  int first_, last_;
  std::uint64_t logBytes_;
  std::uint64_t capacity_;
  std::uint64_t count_ = 0;
  // Records fit dates_.size() / 4 of them; grown up to capacity_.
  std::vector<std::int64_t> dates_;
  std::vector<double> values_;
};
