#include "vertical/irrigate.h"

#include "framework/error_word.h"
#include "framework/fatal_error.h"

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
    if (hruSwitch == 0) RefuseUnavailableModule();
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
  if (!fromRivers || !fromReservoirs)
    Fatal(*log, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled!",
          !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                      : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTargets(RoutingTargets* targets) {
  if (active == 0) return;
  if (!targets)
    Fatal(*log, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled! ",
          "\n(Adress of array routing-target is NULL)\n");
  routingTargets = targets;
}

void irrigationclass::SetAbfrelArray(AreaShares* shares) {
  if (active == 0) return;
  if (!shares)
    Fatal(*log, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled!",
          " \n(Adress of array abfrel is NULL)\n");
  abfrel = shares;
}

void irrigationclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
