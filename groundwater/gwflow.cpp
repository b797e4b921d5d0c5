#include "groundwater/gwflow.h"

#include "framework/diagnostics_log.h"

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
  errorWord = 0;
  WatchFloatingPointErrors();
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
  errorWord = RefuseUnavailableModule();
}

void gwflowclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
