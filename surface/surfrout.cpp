#include "surface/surfrout.h"

#include "framework/diagnostics_log.h"

namespace {

SubModelArgs SurfaceRoutingArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = surfaceroutingclass::kModuleName;
  return own;
}

}  // namespace

surfaceroutingclass::surfaceroutingclass(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(SurfaceRoutingArgs(args)) {
  errorWord = 0;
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
  errorWord = RefuseUnavailableModule();
}

void surfaceroutingclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}

void surfaceroutingclass::FinishRun(bool) { Cleanup(); }
