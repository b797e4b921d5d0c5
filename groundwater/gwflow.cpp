#include "groundwater/gwflow.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"

namespace {

SubModelArgs GroundwaterArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = gwflowclass::kModuleName;
  return own;
}

}  // namespace

gwflowclass::gwflowclass(int& errorWord, const SubModelArgs& args,
                         const IrrigationTable* irrigation)
    : teilmodellklasse(GroundwaterArgs(args)), irrigationTable(irrigation) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    // Hydrologic response units have no lateral neighbours to exchange
    // groundwater with.
    if (hruSwitch != 0) {
      active = 0;
      controlFile.Close();
      return;
    }
    *log << "file "
         << "gwflow"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RefuseUnavailableModule();
  });
}

void gwflowclass::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  switch (phase) {
    case StepPhase::kBeginStepAfterSurface:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStepAfterSurface:
      return RunStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kEndStepAfterSurface:
      return WriteStepOutput(d.hour, d.day, d.month, d.year);
    default:
      return;
  }
}

void gwflowclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
