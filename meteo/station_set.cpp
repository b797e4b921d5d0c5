// The record-by-record reading of an interpolator's files.
#include "meteo/station_set.h"

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

// Must run before a file is opened, because the readers take their file names and the context from
// here. It also clears the end of input.
void StationSet::TakeSection(const ReaderContext& context) {
  context_ = context;
  for (int i = 0; i < settings_.StationFileCount(); ++i) {
    const StationFileLine& line = settings_.stationFiles[static_cast<std::size_t>(i)];
    // For method 9 the slot is the grid list, so its name and columns land there and not in
    // files_.
    StationFile& file = StationSlot(i);
    file.sectionLine = line.line;
    file.fileName = line.fileName;
    file.additionalColumns = line.additionalColumns;
  }
  regressionFile_.fileName = settings_.regressionFileName;
  // The marker is one below the negated setting: 9998 gives -9999. The setting is widened to 64
  // bits before the negation, so an extreme int cannot overflow.
  const std::int64_t missing = -std::int64_t{settings_.nodataInteger} - 1;
  // The cast gives the three pointers one common type, which the braced list needs; GridListFile
  // is handled here as a StationFile.
  for (StationFile* file : {&files_[0], &files_[1], static_cast<StationFile*>(&gridList_)})
    file->recordDate = ModelDate{missing, missing, missing, missing};
  recordDate_ = ModelDate{missing, missing, missing, missing};
  endOfInput_ = false;
}

// The step goes to all files whether or not the method uses them, so this call does not depend on
// the method. The regression file is no StationFile and is set on its own.
void StationSet::SetStep(int stepMinutes, bool stampAtStepEnd) {
  for (StationFile* file : {&files_[0], &files_[1], static_cast<StationFile*>(&gridList_)})
    file->dates.SetStep(stepMinutes, stampAtStepEnd);
  regressionFile_.dates.SetStep(stepMinutes, stampAtStepEnd);
}

// For method 9 the index k plays no part. Code that goes to files_ directly bypasses this choice
// and reaches only station files.
StationFile& StationSet::StationSlot(int k) {
  if (ReadsGridList(settings_.method)) return gridList_;
  return files_[static_cast<std::size_t>(k)];
}

// --- set-up ------------------------------------------------------------------------

void StationSet::OpenStationFiles(const ModelDate& start) {
  // For each file the description is read first, then the start record is sought and the block
  // sized. The comparison waits for k = 1, when both descriptions are known, and comes before the
  // second file's start date is sought.
  for (int k = 0; k < settings_.StationFileCount(); ++k) {
    ReadStationDescription(k);
    if (k == 1) CompareStationFiles();
    FindStartDate(k, start);
    files_[static_cast<std::size_t>(k)].SizeBlock();
  }
  // The first file sets the date of the input; NextStationRecords later holds the other file to
  // it.
  recordDate_ = files_[0].recordDate;
}

void StationSet::CompareStationFiles() const {
  const StationFile& first = files_[0];
  const StationFile& second = files_[1];
  DiagnosticsLog& log = *context_.log;
  // The counts are compared first because the loop below uses the first file's count to index the
  // arrays of both.
  if (second.stationCount != first.stationCount)
    Fatal(log, error_code::kInputData, "\n------- Error 73 in Interpolation input data ---------\n",
          "meteorological station files ", second.fileName, " \nand ", first.fileName,
          " contain a different number of stations \n(", second.stationCount, " and ",
          first.stationCount, ", resp.)\n",
          "these data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  for (int i = 1; i <= first.stationCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    // The comparison is exact, with no tolerance: 512.0 and 512.01 count as different stations.
    // Stations are matched by position, so the same stations in another order fail too.
    if (first.altitude[s] == second.altitude[s] && first.x[s] == second.x[s] &&
        first.y[s] == second.y[s])
      continue;
    Fatal(log, error_code::kInputData, "\n------- Error 73 in Interpolation input data ---------\n",
          "Altitude and/or coordinates of station ", i,
          " are different in\nmeteorological station files ", second.fileName,
          "\nH: ", second.altitude[s], ",\tX: ", second.x[s], "\tY: ", second.y[s], "\nand\n",
          first.fileName, "\nH: ", first.altitude[s], ",\tX: ", first.x[s], "\tY: ", first.y[s],
          "\n", "These data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
}

void StationSet::OpenRegressionFile(const ModelDate& start) {
  FindRegressionStartDate(start);
  regressionFile_.SizeBlock();
}

// The start record supplies both the date of the input and the first coefficients, so the
// regression is filled before the first call of ReadNextRecord.
void StationSet::FindRegressionStartDate(const ModelDate& start) {
  const RegressionFile::Record record = regressionFile_.FindStartDate(context_, start);
  recordDate_ = record.date;
  regression_.Take(record);
}

void StationSet::OpenGridList(const ModelDate& start) {
  // Slot 0 leads to the grid list only when the method reads one, so this function is meant for
  // that method alone.
  ReadStationDescription(0);
  gridList_.FindListStartDate(context_, start);
  gridList_.allEqual = 0;
  recordDate_ = gridList_.recordDate;
}

// --- records -----------------------------------------------------------------------

void StationSet::ReadStationBlock(int k) {
  if (!files_[static_cast<std::size_t>(k)].ReadBlock(context_)) endOfInput_ = true;
}

void StationSet::ReadRegressionBlock() {
  if (!regressionFile_.ReadBlock(context_)) endOfInput_ = true;
}

void StationSet::NextStationRecord(int k, std::int64_t endKey) {
  StationFile& file = files_[static_cast<std::size_t>(k)];
  // The test looks at the record already held, before reading on. A record dated exactly at the
  // end of the run is therefore still handed out, and the next call ends the input.
  if (calendar::Key(file.recordDate) >= endKey) {
    endOfInput_ = true;
    return;
  }
  // The block is used up once blockNext has passed blockCount. If the refill fails there is no
  // record to take, hence the return before TakeRecord.
  if (file.blockNext > file.blockCount) {
    ReadStationBlock(k);
    if (endOfInput_) return;
  }
  if (file.TakeRecord(context_)) endOfInput_ = true;
}

void StationSet::NextGridListEntry(std::int64_t endKey) {
  // This test stands before the one on endOfInput_, so the list is closed at the end of the run
  // even if its entries ran out earlier.
  if (calendar::Key(gridList_.recordDate) >= endKey) {
    endOfInput_ = true;
    gridList_.CloseList(context_);
    return;
  }
  if (endOfInput_) return;
  if (!gridList_.NextEntry(context_)) endOfInput_ = true;
}

void StationSet::NextRegressionRecord(std::int64_t endKey) {
  // With station files (method 3) they decide the end.
  if (settings_.method == InterpolationMethod::kRegressionFile &&
      calendar::Key(recordDate_) >= endKey) {
    endOfInput_ = true;
    return;
  }
  if (endOfInput_) return;
  if (regressionFile_.blockNext > regressionFile_.blockCount) {
    ReadRegressionBlock();
    if (endOfInput_) return;
  }
  const RegressionFile::Record& record = regressionFile_.NextRecord();
  recordDate_ = record.date;
  // An end record leaves before its coefficients are taken and before blockNext moves, so the
  // regression keeps those of the last real record.
  if (IsEndRecord(record.date)) {
    endOfInput_ = true;
    return;
  }
  // Short years count from 1900: 97 becomes 1997. This has to precede dates.Take, which gets the
  // full year, and to follow the end-record test, since a negative marker would also pass the
  // comparison.
  if (recordDate_.year <= 999) recordDate_.year += 1900;
  regressionFile_.dates.Take(recordDate_, context_.Entry(), regressionFile_.fileName,
                             context_.inputName, regressionFile_.PositionUnit(), record.position);
  regression_.Take(record);
  // The index moves only after the record has been used, because record refers to the entry it was
  // taken from.
  ++regressionFile_.blockNext;
}

void StationSet::NextStationRecords(std::int64_t endKey) {
  const int count = settings_.StationFileCount();
  for (int k = 0; k < count; ++k) {
    NextStationRecord(k, endKey);
    // The date is set as soon as the first file has advanced, so the check below compares each
    // file with the new date and not with that of the previous step.
    if (k == 0) recordDate_ = files_[0].recordDate;
  }
  // At the end of the input the files need not agree: one may end with
  // its end record while the other simply ends.
  bool agree = true;
  for (int k = 0; k < count; ++k)
    agree =
        agree && calendar::SameHour(files_[static_cast<std::size_t>(k)].recordDate, recordDate_);
  // Outside the end of input a difference in date is fatal: the dates of the files are logged
  // together, then the error code is thrown.
  if (agree || endOfInput_) return;
  DiagnosticsLog& log = *context_.log;
  log << "FATAL: error reading date from stationfiles:"
      << "[end-entry]";
  for (int k = 0; k < count; ++k) {
    const StationFile& file = files_[static_cast<std::size_t>(k)];
    log << "file " << file.fileName << ": YYYY=" << file.recordDate.year
        << ", MM=" << file.recordDate.month << ", DD=" << file.recordDate.day
        << ", HH=" << file.recordDate.hour << "[end-entry]";
  }
  log << "[end-entry]";
  throw error_code::kInputData;
}

// The station files go first, because their date and end of input decide whether and how the
// regression file advances. For method 3 both must then stand at the same hour.
void StationSet::ReadNextRecord(std::int64_t endKey) {
  const InterpolationMethod m = settings_.method;
  if (UsesStationFiles(m)) NextStationRecords(endKey);
  if (UsesRegressionFile(m) && !endOfInput_) {
    // A copy is needed, since NextRegressionRecord overwrites recordDate_ with its own date.
    const ModelDate stationDate = recordDate_;
    NextRegressionRecord(endKey);
    if (m == InterpolationMethod::kIdwWithRegressionFile && !endOfInput_ &&
        !calendar::SameHour(recordDate_, stationDate)) {
      const std::string rule(77, '-');
      const ModelDate& r = recordDate_;
      Fatal(*context_.log, error_code::kRecordDate, rule, "\nerror in date column of ",
            context_.inputName, " for IDW*Regress \n\nDate from station/regress file ",
            files_[0].fileName, ":\n", stationDate.day, ".", stationDate.month, ".",
            stationDate.year, " ", stationDate.hour, " h\n\nbut date from regres file ",
            regressionFile_.fileName, ":\n", r.day, ".", r.month, ".", r.year, " ", r.hour,
            " h\n\n", rule, "\n");
    }
  }
  if (ReadsGridList(m)) {
    NextGridListEntry(endKey);
    recordDate_ = gridList_.recordDate;
  }
}

void StationSet::Rewind(const ModelDate& start) {
  // While this flag is set, the regression and grid list readers return without reading, so a
  // second run would get no records.
  endOfInput_ = false;
  const InterpolationMethod m = settings_.method;
  if (UsesStationFiles(m))
    for (int k = 0; k < settings_.StationFileCount(); ++k)
      files_[static_cast<std::size_t>(k)].RewindToStart(start);
  if (UsesRegressionFile(m)) {
    regressionFile_.RewindToStart(start);
    // In method 2 the end test uses recordDate_. Left at the old run's last date, it would end the
    // input at the next advance.
    recordDate_ = start;
  }
  if (ReadsGridList(m)) gridList_.RewindList(start, context_);
}

bool StationSet::DataEndWithCurrentRecord() {
  const InterpolationMethod m = settings_.method;
  // One file without a further record is enough, since the files advance together and the first to
  // run out ends the input.
  if (UsesStationFiles(m))
    for (int k = 0; k < settings_.StationFileCount(); ++k)
      if (!files_[static_cast<std::size_t>(k)].HasNextRecord(context_)) return true;
  if (UsesRegressionFile(m) && !regressionFile_.HasNextRecord(context_)) return true;
  return ReadsGridList(m) && !gridList_.HasNextEntry(context_);
}

// --- the step ----------------------------------------------------------------------

bool StationSet::TakeCommonValue(double& common) {
  // Decided from the values as they stand now (a correction may have changed
  // them since reading).
  StationFile& f = files_[0];
  // The smallest value that counts as measured; anything below it is treated as missing and
  // skipped in the loop.
  const double valid = -settings_.stationNodata;
  int first = 0;
  bool equal = true;
  // The loop stops at the first value that differs from the first valid one. The values 3,
  // missing, 3 give the common value 3, while 3, 4, 3 stop at the second station.
  for (int i = 1; i <= f.stationCount && equal; ++i) {
    if (f.values[i] < valid) continue;
    if (first == 0)
      first = i;
    else
      equal = f.values[i] == f.values[first];
  }
  f.allEqual = equal ? 1 : 0;
  // A step without any value is interpolated like any other, so that each
  // method finds what it can (method 3 its regression) and the others the
  // missing-value marker. The values stay as read: a missing station does
  // not take the common value.
  if (!equal || first == 0) return false;
  common = f.values[first];
  return true;
}

// The name "-9999" means that the entry brings no new grid. After the entries a, -9999, b the
// steps use a, a and b. The returned pointer refers to a member of gridList_, so its text changes
// when the list moves on.
const std::string* StationSet::StepGridFileName() {
  if (gridList_.gridFileName != "-9999") {
    gridList_.lastGridFileName = gridList_.gridFileName;
    return &gridList_.gridFileName;
  }
  if (gridList_.lastGridFileName.empty()) return nullptr;
  return &gridList_.lastGridFileName;
}
