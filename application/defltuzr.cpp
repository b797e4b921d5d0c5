#include "application/defltuzr.h"

#include "framework/diagnostics_log.h"

defaultini::defaultini(int& errorWord, DiagnosticsLog* diagnostics,
                       const std::string& path, StatisticsEntry* statistics,
                       int statisticsEntries, int variant, GridEntry* gridRegistry)
    : modelobject([&] {
        ModelObjectArgs args;
        args.log = diagnostics;
        args.controlFilePath = path;
        args.asciiGrids = false;
        args.doubleGrids = false;
        return args;
      }()) {
  errorWord = 0;
  try {
    *log << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__
         << "[end-entry]";
    name = "defaults";
    soilModelVariant = variant;
    grids = gridRegistry;
    statisticsRegistry = statistics;
    statisticsCapacity = statisticsEntries;
  } catch (int code) {
    errorWord = code;
  } catch (...) {
    errorWord = 103;
  }
}
