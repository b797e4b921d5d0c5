#include "unsatzon/unsatzon.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"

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
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    *log << "file "
         << "unsatzon"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RefuseUnavailableModule();
  });
}

void unsatzonmodellklasse::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}

void unsatzonmodellklasse::AccumulateDegreeDays(std::int64_t, std::int64_t, std::int64_t,
                                                std::int64_t) {
  Fatal(*log, error_code::kPreSpinUpHeatTransfer,
        "heat transfer model not active in unsatzon_model. This is required for "
        "pre-SpinUp!");
}

void unsatzonmodellklasse::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  switch (phase) {
    case StepPhase::kBeginStep:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStep:
      return RunStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kEndStep:
      ComputeMaxPumping();
      return EndStep(d.hour, d.day, d.month, d.year);
    default:
      return;
  }
}
