#include "surface/surfrout.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"

namespace {

SubModelArgs SurfaceRoutingArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = surfaceroutingclass::kModuleName;
  return own;
}

}  // namespace

surfaceroutingclass::surfaceroutingclass(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(SurfaceRoutingArgs(args)) {
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    *log << "file "
         << "surfrout"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Hydrologic response units have no neighbouring cells to route between.
    if (hruSwitch != 0) {
      active = 0;
      controlFile.Close();
      return;
    }
    RefuseUnavailableModule();
  });
}

void surfaceroutingclass::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  switch (phase) {
    case StepPhase::kBeginStep:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStep:
      return RunStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kEndStep:
      return RouteSubbasinFlows(d.hour, d.day, d.month, d.year);
    default:
      return;
  }
}

void surfaceroutingclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
