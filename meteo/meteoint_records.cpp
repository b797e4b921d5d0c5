// The record-by-record reading of an interpolator's files, which also makes
// the first interpolator the model clock.
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "meteo/meteoint.h"

namespace {

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

}  // namespace

void meteointerpol::GetDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                            std::int64_t& year) const {
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

void meteointerpol::ReadStationBlock(int k) {
  if (!stationFiles[static_cast<std::size_t>(k)].ReadBlock(Context())) endOfInput = 1;
}

void meteointerpol::ReadRegressionBlock(int) {
  if (!regressionFile.ReadBlock(Context())) endOfInput = 1;
}

void meteointerpol::NextStationRecord(int k) {
  StationFile& file = stationFiles[static_cast<std::size_t>(k)];
  if (DateKey(file.recordDate) >= endDateKey) {
    endOfInput = 1;
    return;
  }
  if (file.blockNext > file.blockCount) {
    ReadStationBlock(k);
    if (endOfInput) return;
  }
  if (file.TakeRecord(Context())) endOfInput = 1;
}

void meteointerpol::NextGridListEntry() {
  if (DateKey(gridList.recordDate) >= endDateKey) {
    endOfInput = 1;
    gridList.CloseList(Context());
    return;
  }
  if (endOfInput) return;
  if (!gridList.NextEntry(Context())) endOfInput = 1;
}

void meteointerpol::NextRegressionRecord(int j) {
  if (settings_.method == InterpolationMethod::kRegressionFile &&
      DateKey(currentDate) >= endDateKey) {
    endOfInput = 1;
    return;
  }
  if (endOfInput) return;
  if (regressionFile.blockNext > regressionFile.blockCount) {
    ReadRegressionBlock(j);
    if (endOfInput) return;
  }
  RegressionFile::Record record = regressionFile.NextRecord();
  currentDate = record.date;
  if (record.date.year == 0 && record.date.month == 0 && record.date.day == 0) {
    endOfInput = 1;
    return;
  }
  if (currentDate.year <= 999) currentDate.year += 1900;
  regression_.Take(record);
  ++regressionFile.blockNext;
}

void meteointerpol::ReadNextRecord() {
  const InterpolationMethod m = settings_.method;
  const int stationFileCount = settings_.StationFileCount();
  if (UsesStationFiles(m)) {
    for (int k = 0; k < stationFileCount; ++k) {
      NextStationRecord(k);
      if (k == 0) currentDate = stationFiles[0].recordDate;
    }
    // At the end of the input the files need not agree: one may end with
    // its end record while the other simply ends.
    bool agree = true;
    for (int k = 0; k < stationFileCount; ++k)
      agree = agree && SameDate(stationFiles[static_cast<std::size_t>(k)].recordDate, currentDate);
    if (!agree && !endOfInput) {
      *log << "FATAL: error reading date from stationfiles:"
           << "[end-entry]";
      for (int k = 0; k < stationFileCount; ++k) {
        const StationFile& file = stationFiles[static_cast<std::size_t>(k)];
        *log << "file " << file.fileName << ": YYYY=" << file.recordDate.year
             << ", MM=" << file.recordDate.month << ", DD=" << file.recordDate.day
             << ", HH=" << file.recordDate.hour << "[end-entry]";
      }
      *log << "[end-entry]";
      throw error_code::kInputData;
    }
  }
  if (UsesRegressionFile(m) && !endOfInput) {
    const ModelDate stationDate = currentDate;
    NextRegressionRecord(1);
    if (m == InterpolationMethod::kIdwWithRegressionFile && !endOfInput &&
        !SameDate(currentDate, stationDate)) {
      const std::string rule(77, '-');
      Fatal(*log, error_code::kRecordDate, rule, "\nerror in date column of ", name,
            " for IDW*Regress \n\nDate from station/regress file ", stationFiles[0].fileName, ":\n",
            stationDate.day, ".", stationDate.month, ".", stationDate.year, " ", stationDate.hour,
            " h\n\nbut date from regres file ", regressionFile.fileName, ":\n", currentDate.day,
            ".", currentDate.month, ".", currentDate.year, " ", currentDate.hour, " h\n\n", rule,
            "\n");
    }
  }
  if (ReadsGridList(m)) {
    NextGridListEntry();
    currentDate = gridList.recordDate;
  }
}

void meteointerpol::EndAtCurrentDate() {
  SetEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
}

void meteointerpol::Rewind() {
  endOfInput = 0;
  const InterpolationMethod m = settings_.method;
  if (UsesStationFiles(m))
    for (int k = 0; k < settings_.StationFileCount(); ++k)
      stationFiles[static_cast<std::size_t>(k)].RewindToStart(startDate);
  if (UsesRegressionFile(m)) {
    regressionFile.RewindToStart();
    currentDate = startDate;
  }
  if (ReadsGridList(m)) gridList.RewindList(startDate, Context());
}
