#pragma once
// The schedule text of an irrigation entry of method 2: one or more schemes
//   "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"
//   "starting from MM DD with XX mm AA times every ZZ days"
// each read from its own text with its keywords as whole words, turned into
// dated events (month and day, no year).

#include <cstdint>
#include <string>

#include "tables/irrigation_record.h"

class DiagnosticsLog;

class IrrigationSchedule {
 public:
  // daysPerMonth: entries 1..12, February as in the run's end year; owner
  // names the entry in the WARNING of a date outside the calendar.
  IrrigationSchedule(const int (&daysPerMonth)[13], DiagnosticsLog& log,
                     std::string owner = "an irrigation entry");

  // Replaces the events of record by those of text. False on a schedule
  // error, which the caller raises (the only entry logged here is that of a
  // scheme without "to" and "times" after its first amount).
  bool Parse(const std::string& text, IrrigationRecord& record);

 private:
  // Day of the year 1..yearLength of a date, and back (wrapping round).
  std::int64_t DayOfYear(int month, int day) const;
  void AddEvent(IrrigationRecord& record, std::int64_t dayOfYear, double amount) const;
  // Month 1..12 and day 1..its length; a date moved into the calendar logs
  // a WARNING.
  void Clamp(int& month, int& day) const;
  // A scheme's keywords are whole words before stop, where the next scheme begins.
  bool ParseToScheme(const std::string& text, std::size_t to, std::size_t stop, int m1, int d1,
                     double first, IrrigationRecord& record, std::size_t& end);
  bool ParseTimesScheme(const std::string& text, std::size_t with, std::size_t stop, int m1, int d1,
                        double amount, IrrigationRecord& record, std::size_t& end);

  int monthLength_[13];
  std::int64_t yearLength_ = 0;
  DiagnosticsLog& log_;
  std::string owner_;
};
