// The record-by-record reading of an interpolator's files, which also makes
// the first interpolator the model clock.
#include "meteo/meteoint.h"

void meteointerpol::GetDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                            std::int64_t& year) const {
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

void meteointerpol::ReadNextRecord() {
  stations_.ReadNextRecord(endDateKey);
  TakeRecordDate();
}

void meteointerpol::EndAtCurrentDate() {
  SetEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
}

void meteointerpol::Rewind() {
  stations_.Rewind(startDate);
  TakeRecordDate();
}
