#pragma once
// The regression file of an interpolator that takes its regression from a
// file: one record per step, the date and the eleven regression
// coefficients. A text file begins with a heading line whose bytes 1, 2, 4
// and 5 are 'j', 'r', 'm', 'o' and has one record per line; any other file
// holds binary records of 120 bytes (four 64-bit integers and eleven 64-bit
// floating-point numbers, little-endian). Records are read ahead 16384 at a
// time, and the file is open only while a block is read.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "meteo/line_reader.h"
#include "meteo/record_block_file.h"

class RegressionFile : public RecordBlockFile {
 public:
  static constexpr std::int64_t kBlockRecords = 16384;
  static constexpr std::size_t kBinaryRecordBytes = 120;

  // Coefficients 1..11: intercept and gradient below the lower inversion,
  // the lower inversion height, intercept and gradient between the
  // inversions, the upper inversion height, intercept and gradient above it,
  // and the trend constant, x and y coefficients.
  struct Record {
    ModelDate date;
    std::array<double, 12> coefficients{};
    // Where it stands: its line, or the number of a binary record.
    std::int64_t position = 0;
  };

  int textFlag = 0;

  // Finds the record of the start date and returns it (the years of at
  // most 999 counted from 1900).
  Record FindStartDate(const ReaderContext& context, const ModelDate& start);
  void SizeBlock();
  // The record at blockNext, dated as read.
  const Record& NextRecord() const { return block_[static_cast<std::size_t>(blockNext - 1)]; }
  // "line" or "record", what a record's position counts.
  const char* PositionUnit() const { return textFlag ? "line" : "record"; }
  void RewindToStart(const ModelDate& start) { RewindBlock(start); }

 private:
  void OpenForBlock(LineReader& reader, const ReaderContext& context) const override;
  RecordRead ReadBlockRecord(LineReader& reader, std::int64_t index, const ReaderContext& context,
                             bool defer) override {
    return ReadRecord(reader, block_[static_cast<std::size_t>(index)], context, defer);
  }
  const ModelDate& BlockDate(std::int64_t index) const override {
    return block_[static_cast<std::size_t>(index)].date;
  }
  // The next record from the reader's position; kEnd at the end of the
  // file. Lines that are no record stop the run with their number, or with
  // defer are kUnreadable (ReadBlockRecord).
  RecordRead ReadRecord(LineReader& reader, Record& record, const ReaderContext& context,
                        bool defer = false) const;

  std::vector<Record> block_;
};
