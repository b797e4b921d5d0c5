#pragma once
// The settings of the coupling with another model that runs beside this one
// and exchanges grids and zone statistics with it through files.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/statistics_registry.h"

// A grid that the other model writes and this one reads at the start of a
// coupling period.
struct ExternalReadGrid {
  std::string fileName;
  std::string internalName;
  int fillCode = 0;    // 0 no filling, 1 nearest valid neighbour, 2 the value 0
  int renameCode = 0;  // 1 moved to a dated name, 0 deleted, else kept
  Grid boundGrid = nullptr;
};

// A grid written for the other model at the end of a period.
struct ExternalWriteGrid {
  std::string fileName;
  std::string internalName;
  std::string writeCode;
  Grid boundGrid = nullptr;
  // Rows 1..nrows for the codes that add every step; none otherwise.
  Grid accumulator = nullptr;
};

// A zone statistic written for the other model at the end of a period.
struct ExternalStatistic {
  std::string fileName;
  std::string statisticName;
  std::string writeCode;
  StatisticsEntry boundEntry;
  bool bound = false;
};

struct CouplingSettings {
  int couplingMode = 0;  // 1 on, 0 off, other values read and bound only
  std::string synchronisationFile;
  std::int64_t waitInterval = 100;  // processor-clock ticks between two looks
  char periodLetter = 'I';          // I step, H hour, D day, M month, Y year
  int externalTimeStep = 0;         // minutes
  std::vector<ExternalReadGrid> readGrids;
  std::vector<ExternalWriteGrid> writeGrids;
  std::vector<ExternalStatistic> statistics;
  std::string semaphoreFile;
  std::string semaphoreContent;
  int couplingStepCount = 0;
};

// What a write code asks for.
namespace coupling_codes {
inline bool IsSum(const std::string& code) { return code == "Sum"; }
inline bool IsMean(const std::string& code) { return code == "Mean"; }
inline bool IsSumTotal(const std::string& code) { return code.starts_with("SumTotal"); }
inline bool AddsEveryStep(const std::string& code) {
  return IsSum(code) || IsMean(code) || IsSumTotal(code);
}
inline bool DayCopy(const std::string& code) { return code.starts_with("SumTotal_D"); }
inline bool MonthCopy(const std::string& code) {
  return code.starts_with("SumTotal_M") || code.starts_with("SumTotal_DM");
}
inline bool YearCopy(const std::string& code) {
  return code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY";
}
}  // namespace coupling_codes
