#pragma once
// The dates of a file's records, one a model step: each record taken must
// be a calendar date one step after the record before it, so that a
// missing, repeated or swapped record, or a day such as 32 January, stops
// the run where it stands instead of shifting every later step.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/model_types.h"

class DiagnosticsLog;

// A record dated year, month and day 0 ends an input's data.
inline bool IsEndRecord(const ModelDate& date) {
  return date.year == 0 && date.month == 0 && date.day == 0;
}

class RecordDates {
 public:
  // The model step in minutes (0 while unknown: then only the calendar is
  // checked), and whether a record's hour stamp marks the end of its step,
  // so that the expected midnight reads as hour 24 of the day it ends.
  void SetStep(int stepMinutes, bool stampAtStepEnd) {
    stepMinutes_ = stepMinutes;
    stampAtStepEnd_ = stampAtStepEnd;
  }
  // The start record: the next record follows it.
  void Follow(const ModelDate& start);
  // After a rewind the start record comes again.
  void ExpectAgain(const ModelDate& start);
  // A record taken next: the file's records for owner, at unit ("line",
  // "record", "data row") position. When it is not the one expected, a
  // FATAL naming the file, where the record stands and the date expected.
  void Take(const ModelDate& date, DiagnosticsLog& log, std::string_view fileName,
            std::string_view owner, const char* unit, std::int64_t position);

 private:
  std::string Expected() const;
  // Hours of the next record's stamp: the hour its step lies in.
  std::int64_t NextHours() const;

  int stepMinutes_ = 0;
  bool stampAtStepEnd_ = false;
  // The record taken last, and whether the next one is that record again.
  ModelDate last_;
  bool known_ = false;
  bool again_ = false;
  // Where the last record's step starts: the hours of a record that began
  // its hour, and the minutes since then. Steps shorter than an hour share
  // its stamp, so only the minutes tell the second half hour from the next.
  std::int64_t hourHours_ = 0;
  std::int64_t minutesInHour_ = 0;
};
