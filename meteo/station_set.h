#pragma once
// The files an interpolator reads its records from: one or two station files
// (the grid list for method 9) and the regression file of methods 2 and 3.
// It finds the run's start date in each, hands out one record per step,
// checks that the files agree on the date, and holds the input's current
// record date and its end of input. The regression records' coefficients go
// to the input's regression.

#include <array>
#include <cstdint>
#include <string>

#include "framework/model_types.h"
#include "meteo/elevation_regression.h"
#include "meteo/grid_list_file.h"
#include "meteo/line_reader.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"

class StationSet {
 public:
  StationSet(const MeteoInputSettings& settings, ElevationRegression& regression)
      : settings_(settings), regression_(regression) {}

  // --- set-up, in this order -----------------------------------------------
  // After the section: the names and additional columns of its file lines;
  // every date stands at the missing-value marker until a record is read.
  // context names the input in the readers' messages.
  void TakeSection(const ReaderContext& context);
  // The station files' descriptions (the two files of methods 6 and 8 must
  // describe the same stations), start records and blocks.
  void OpenStationFiles(const ModelDate& start);
  void OpenRegressionFile(const ModelDate& start);
  void OpenGridList(const ModelDate& start);
  // The model step the records follow each other by (0: not known), and
  // whether their hour stamps mark the end of their step.
  void SetStep(int stepMinutes, bool stampAtStepEnd);

  // --- records -----------------------------------------------------------------
  // The date of the record the input holds.
  const ModelDate& RecordDate() const { return recordDate_; }
  bool EndOfInput() const { return endOfInput_; }
  // Advances every file by one record; endKey is the calendar::Key of the
  // run's end, at or after which the input ends.
  void ReadNextRecord(std::int64_t endKey);
  // Back to the start date; the next advance reads the start record again.
  void Rewind(const ModelDate& start);
  // Whether a file of the input has no record after the current one.
  bool DataEndWithCurrentRecord();
  // The grid list closes at the end of the run.
  void CloseList() { gridList_.CloseList(context_); }

  // Whether the first file's current record has valid values and all of
  // them are the same; then common is that value.
  bool TakeCommonValue(double& common);
  // Method 9: the grid file of the current entry, the last one read for
  // "-9999"; null when there is none yet.
  const std::string* StepGridFileName();

  // --- the files ---------------------------------------------------------------
  const std::array<StationFile, 2>& Files() const { return files_; }
  const StationFile& File(int k) const { return files_[static_cast<std::size_t>(k)]; }
  const GridListFile& GridList() const { return gridList_; }
  const RegressionFile& RegressionRecords() const { return regressionFile_; }
  // The current values of station file k, 1..n, which the precipitation
  // correction scales in place before the step.
  double* Values(int k) { return files_[static_cast<std::size_t>(k)].values.data(); }

 private:
  // The file behind station slot k: the grid list for method 9.
  StationFile& StationSlot(int k);
  void CompareStationFiles() const;
  void ReadStationDescription(int k) { StationSlot(k).ReadDescription(context_); }
  void FindStartDate(int k, const ModelDate& start) {
    files_[static_cast<std::size_t>(k)].FindStartDate(context_, start);
  }
  void FindRegressionStartDate(const ModelDate& start);
  void ReadStationBlock(int k);
  void ReadRegressionBlock();
  void NextStationRecord(int k, std::int64_t endKey);
  void NextGridListEntry(std::int64_t endKey);
  void NextRegressionRecord(std::int64_t endKey);
  // The station files' records; they must all stand at the first file's date.
  void NextStationRecords(std::int64_t endKey);

  const MeteoInputSettings& settings_;
  ElevationRegression& regression_;
  ReaderContext context_;
  std::array<StationFile, 2> files_;
  GridListFile gridList_;
  RegressionFile regressionFile_;
  ModelDate recordDate_;
  bool endOfInput_ = false;
};
