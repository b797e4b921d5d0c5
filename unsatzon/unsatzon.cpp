#include "unsatzon/unsatzon.h"

#include "framework/diagnostics_log.h"

namespace {

SubModelArgs UnsatzonArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = unsatzonmodellklasse::kModuleName;
  return own;
}

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(int& errorWord, const SubModelArgs& args,
                                           const IrrigationTable* irrigation)
    : teilmodellklasse(UnsatzonArgs(args)),
      soilZoneCodeMap(args.zoneCodeMap),
      soilZoneTable(args.zoneTable),
      soilZoneCount(args.nzones),
      soilLargestZoneCode(args.maxZoneCode),
      irrigationTable(irrigation) {
  errorWord = 0;
  WatchFloatingPointErrors();
  if (active == 0) return;
  *log << "file "
       << "unsatzon"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  errorWord = RefuseUnavailableModule();
}

void unsatzonmodellklasse::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}

void unsatzonmodellklasse::AccumulateDegreeDays(std::int64_t, std::int64_t, std::int64_t,
                                                std::int64_t) {
  *log << "FATAL: heat transfer model not active in unsatzon_model. This is required for "
          "pre-SpinUp!"
       << "[end-entry]";
  throw 1040;
}

void unsatzonmodellklasse::FinishRun(bool) { Cleanup(); }
