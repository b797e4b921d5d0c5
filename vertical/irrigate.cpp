#include "vertical/irrigate.h"

#include "framework/diagnostics_log.h"
#include "vertical/submodel_support.h"

namespace {

SubModelArgs IrrigationArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = irrigationclass::kModuleName;
  return own;
}

}  // namespace

irrigationclass::irrigationclass(int& errorWord, const SubModelArgs& args, const IrrigationTable*)
    : teilmodellklasse(IrrigationArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    if (hruSwitch == 0) throw RefuseUnavailableModule();
    // Switched on among hydrologic response units: inactive, and nothing
    // of the section is read.
    controlFile.Close();
  });
}

void irrigationclass::SetTotalRunoffArray(double** runoff) {
  if (active != 0) totalRunoff = runoff;
}

void irrigationclass::SetRiverflowTable(RiverflowEntry* table) {
  if (active != 0) riverflowTable = table;
}

void irrigationclass::SetMaxIrrigationArrays(double** fromRivers, double** fromReservoirs) {
  if (active == 0) return;
  if (!fromRivers || !fromReservoirs) {
    *log << "FATAL: if irrigation is modelled, also routing has to be modelled!"
         << (!fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                         : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n")
         << "[end-entry]";
    throw kRoutingMissing;
  }
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTargets(RoutingTargets* targets) {
  if (active == 0) return;
  if (!targets) {
    *log << "FATAL: if irrigation is modelled, also routing has to be modelled! "
         << "\n(Adress of array routing-target is NULL)\n"
         << "[end-entry]";
    throw kRoutingMissing;
  }
  routingTargets = targets;
}

void irrigationclass::SetAbfrelArray(AreaShares* shares) {
  if (active == 0) return;
  if (!shares) {
    *log << "FATAL: if irrigation is modelled, also routing has to be modelled!"
         << " \n(Adress of array abfrel is NULL)\n"
         << "[end-entry]";
    throw kRoutingMissing;
  }
  abfrel = shares;
}

void irrigationclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
