#include "routing/abfluss.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"

namespace {

SubModelArgs RoutingArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = abflussmodellklasse::kModuleName;
  return own;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& errorWord, const SubModelArgs& args, const ModelDate&,
                                         int, TracerTable*, int storageReadMode)
    : teilmodellklasse(RoutingArgs(args)), readGrids(storageReadMode) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    // The routing computes on process 0 only; the other processes keep the
    // switch for the lake exchange.
    if (processNumber != 0) {
      routingConfigured = active;
      active = 0;
      controlFile.Close();
      return;
    }
    routingConfigured = 1;
    if (active == 0) return;
    *log << "file "
         << "abfluss"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RefuseUnavailableModule();
  });
}

void abflussmodellklasse::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}

void abflussmodellklasse::InitLakeGrids(bool) {
  if (routingConfigured <= 0) return;
  if (processNumber != 0) ReadLakeSection("[lake_model]");
  if (lakeSwitch == 0) return;
  // The lake cells would wait for process 0's routing, which this version
  // cannot run.
  RefuseUnavailableModule();
}

void abflussmodellklasse::ReadLakeSection(const std::string& section) {
  if (FindGrid("lake_codes") == 0) {
    *log << "INFO: no LAKE-grid was found in " << name << "\n"
         << "Lake modelling is switched off for " << name << ".\n"
         << "[end-entry]";
    return;
  }
  if (!controlFile.IsOpen() && !controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection(section, true);
  ReadParameterLine(controlFile, lakeSwitch, "flow control parameter for ");
  if (hruSwitch != 0) {
    lakeSwitch = 0;
    readGrids = 0;
  } else if (lakeSwitch == 0) {
    readGrids = 0;
  } else {
    for (int line = 2; line <= 4; ++line) controlFile.ReadRestOfLine();
    ReadParameterLine(controlFile, readGrids, "readgrids for ");
  }
  controlFile.Close();
}

void abflussmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                  std::int64_t year) {
  currentDate = ModelDate{hour, day, month, year};
}
