/*
 * Sets up the runoff routing on process 0 from the control file and opens the ports through which
 * other sub-models exchange data with it. The constructor opens the ports first; a switched-on
 * routing then runs Construct, which reads settings, lakes and descriptions, checks the network
 * and prepares the statistics. Routing itself starts later, when the runoff arrives at its port.
 * The set-up steps share one control-file position and the per-subbasin arrays, so their order
 * matters.
 */
#include "routing/abfluss.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/value_meaning.h"
#include "routing/description_text.h"

namespace {

// Works on a copy, so the caller's arguments keep their own module name.
SubModelArgs RoutingArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = abflussmodellklasse::kModuleName;
  return own;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& errorWord, const SubModelArgs& args,
                                         const ModelDate& start, int tracerCount,
                                         TracerTable* tracers, StatisticsEntry* statisticsRegistry,
                                         int statisticsCapacity)
    : teilmodellklasse(RoutingArgs(args)),
      start(start),
      statisticsRegistry(statisticsRegistry),
      statisticsCapacity(statisticsCapacity) {
  // Tracers and ports are set on every process before the branch below, because the lake and state
  // hand-overs also reach processes where the routing is switched off.
  WatchFloatingPointErrors();
  SetTracers(tracerCount, tracers);
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [this] {
    // The routing computes on process 0 only; the other processes keep the
    // switch for the lake exchange.
    if (processNumber != 0) {
      // Must be saved before SwitchOff, which makes the module run as inactive; afterwards the
      // control file's value could not be told from active.
      routingConfigured = active;
      SwitchOff();
      return;
    }
    routingConfigured = 1;
    if (active == 0) return;
    Construct();
  });
}

void abflussmodellklasse::OpenPorts() {
  // The offers are callbacks rather than values, since the arrays behind them are allocated only
  // later, in Construct. A switched-off routing hands out null.
  Offer<double**>("max_irrigation", [this] { return GetMaxIrrigation(); });
  Offer<double**>("max_irrigation_from_reservoirs",
                  [this] { return GetMaxIrrigationFromReservoirs(); });
  Offer<RoutingTargets*>("routing_targets", [this] { return GetRoutingTargets(); });
  Offer<AreaShares*>("area_shares", [this] { return GetAreaShares(); });
  // Before the runoff, with which the routing starts from its stores or
  // routes its first discharges.
  Accept<int>("storage_read_mode", [this](int mode) {
    // A mode set by the lake section wins over the soil model's, whichever way the hand-over
    // arrives later.
    if (!lakesGaveReadGrids_) readGrids = mode;
  });
  // Every process links the lakes: those other than 0 exchange their lake
  // cells with it. The rest concerns process 0, where the routing runs.
  Accept<bool>("interception_first", [this](bool first) { InitLakeGrids(first); });
  Accept<ConstGrid>("surface_total_runoff|soil_total_runoff", [this](ConstGrid runoff) {
    if (active == 0) return;
    // SetInputDischarges allocates the flow arrays that InitRouting then links and fills, so the
    // two calls cannot be swapped.
    SetInputDischarges(runoff);
    InitRouting();
  });
  // The routing lowers the demand by what the reservoirs give, and writes
  // the river records.
  AcceptWritable<ZoneRecord*>("surface_water_demand",
                              [this](ZoneRecord* demand) { SetSurfaceWaterDemandTable(demand); });
  AcceptWritable<RiverflowEntry*>("riverflow_table",
                                  [this](RiverflowEntry* t) { SetRiverflowTable(t); });
  // Every process restores the lakes: their levels pass through process 0.
  Accept<StateFile>("state_file", [this](StateFile s) { ReadState(s.name, s.readMode); });
}

void abflussmodellklasse::Construct() {
  *log << "file "
       << "abfluss"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  useObserved = active == 2 ? 1 : 0;
  // Subbasins count from 1, so slot 0 is an extra one: 5 subbasins need 6 slots.
  const auto slots = static_cast<std::size_t>(nzones) + 1;
  abfrel.share.resize(slots);
  abfrel.factor.assign(slots, 1.0);
  for (std::size_t i = 0; i < slots; ++i) abfrel.share[i] = zoneTable[i].rel;
  targets.order.assign(1, 0);
  targets.downstream.assign(slots, 0);
  targets.descriptionIndex.assign(slots, 0);
  observedColumn.assign(slots, 0);
  ReadSettings();
  CountDescriptions();
  LogTotals();
  int tracerFailure = 0;
  InitTracers(tracerFailure, tracerCount, tracerTable, statisticsRegistry, statisticsCapacity);
  // The thrown number ends Construct at once and reaches the error word through the constructor's
  // CatchIntoErrorWord.
  if (tracerFailure != 0) throw tracerFailure;
  AllocateIrrigationArrays();
  ReadLakeSection("[lake_model]");
  MakePrecOnLakes();
  LinkLakeGrids();
  SkipToDescriptions();
  ReadDescriptions();
  CheckLoops();
  CheckDescriptionOrder();
  WarnUnroutedSubbasins();
  CheckResultFiles();
  // Each pass covers all descriptions before the next begins, so abstraction rules are read only
  // once every reservoir is initialised.
  for (auto& r : descriptions) r->InitReservoirs(controlFile);
  for (auto& r : descriptions) r->ReadAbstractionRules(controlFile);
  for (auto& r : descriptions) {
    r->SetSubbasinAreas();
    r->WriteWQTables();
    // Passing the previous result back in carries one running value across all descriptions.
    maxStorageElements = r->MaxStorageElements(maxStorageElements);
  }
  MakeRoutedStatistic();
  ReadDischargeUnit();
  static const char* const kTitles[] = {"routed discharge [mm per subbasin] ",
                                        "routed discharge [ m3 per sec ] "};
  // The range test guards the array index: 1 picks the m3 per sec title, while 2 or -1 gets the
  // unknown one.
  const std::string title = dischargeUnit == 0 || dischargeUnit == 1
                                ? kTitles[dischargeUnit]
                                : "routed discharge (unknown measure)";
  statisticsPosition =
      routedStatistic->WriteHeader(title, name, statisticsRegistry, statisticsCapacity);
  // If the file does not open, the comparison is dropped even with a module switch of 2. Otherwise
  // the descriptions keep pointers to these two members, which must outlive them.
  if (observed.Open(*log, settings.observedFile, start, observedColumn, nzones, GetTimeInterval(),
                    minToIntEnd == 0))
    for (auto& r : descriptions) r->SetObserved(&observed, &observedColumn);
  else
    useObserved = 0;
  controlFile.Close();
}

// Process 0 gathers the lakes' input into it; the others hold their own rows.
void abflussmodellklasse::MakePrecOnLakes() {
  precOnLakes = MakeLakeExchangeGrid("PrecOnLakes", precOnLakesIndex);
}

void abflussmodellklasse::MakeRoutedStatistic() {
  int failure = 0;
  // Copies slots 0 to nzones. The statistic gets the raw pointers of this vector and of
  // abfrel.share, so neither may be resized afterwards.
  routedZones.assign(zoneTable, zoneTable + nzones + 1);
  routedStatistic = std::make_unique<routstatistic>(
      failure, log, statisticsRegistry, statisticsCapacity, nullptr, 1, 1, routedZones.data(),
      abfrel.share.data(), nzones, settings.qstatCode, 5, settings.qstatFile, outputDirectory,
      listedZoneCount, listedZones);
  if (failure != 0) throw failure;
}

void abflussmodellklasse::ReadDischargeUnit() {
  SeekSection("[output_interval]", true);
  // Skips the section's first two values to reach the third. If that is no integer, the unit stays
  // at its default 0, mm per subbasin and step.
  controlFile.ReadRestOfLine();
  controlFile.ReadRestOfLine();
  int unit = 0;
  if (controlFile.ReadInt(unit)) dischargeUnit = unit;
  if (dischargeUnit != 0 && dischargeUnit != 1)
    WarnValueMeaning(*log, "discharge unit (third value of [output_interval])", name, dischargeUnit,
                     "0 (mm per subbasin and step) or 1 (m3/s)",
                     "the routed discharge is written in mm per subbasin and step, titled "
                     "\"routed discharge (unknown measure)\"");
  controlFile.ReadRestOfLine();
}

void abflussmodellklasse::AllocateIrrigationArrays() {
  const std::vector<double> zeros(static_cast<std::size_t>(nzones) + 1, 0.0);
  // One row per tracer plus one: 2 tracers and 3 subbasins give 3 rows of 4 zeros.
  maxirrig.assign(static_cast<std::size_t>(tracerCount) + 1, zeros);
  maxirrigFromReservoirs = maxirrig;
  for (std::size_t t = 0; t < maxirrig.size(); ++t) {
    // The row pointers serve callers that expect double**; resizing a row later would leave them
    // dangling.
    maxirrigRows.push_back(maxirrig[t].data());
    fromReservoirsRows.push_back(maxirrigFromReservoirs[t].data());
  }
  ownDemand = zeros;
  owedIrrigation = zeros;
}

int abflussmodellklasse::CountSubstring(const std::string& text, const std::string& pattern) const {
  return CountOccurrences(text, pattern);
}

int CountPatternOccurrences(const abflussmodellklasse& object, const std::string& text,
                            const std::string& pattern) {
  return object.CountSubstring(text, pattern);
}

// Without a lake grid it returns before touching the control file or the read mode, so the
// handed-over mode still applies.
void abflussmodellklasse::ReadLakeSection(const std::string& section) {
  if (!FindDeclared("lake_codes")) {
    *log << "INFO: no LAKE-grid was found in " << name << "\n"
         << "Lake modelling is switched off for " << name << ".\n"
         << "[end-entry]";
    return;
  }
  if (!controlFile.IsOpen() && !controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  // Taken before the jump to the lake section, so that the routing can resume its own section at
  // the end.
  const std::size_t resume = controlFile.Tell();
  SeekSection(section, true);
  ReadParameterLine(controlFile, lakeSwitch, "flow control parameter for ");
  // Set ahead of the branches, so a 0 chosen below also keeps the handed-over mode out.
  lakesGaveReadGrids_ = true;
  if (hruSwitch != 0) {
    lakeSwitch = 0;
    readGrids = 0;
  } else if (lakeSwitch == 0) {
    readGrids = 0;
  } else {
    for (int line = 2; line <= 4; ++line) controlFile.ReadRestOfLine();
    ReadParameterLine(controlFile, readGrids, "readgrids for ");
  }
  // A switched-on routing reads on in its own section.
  if (active == 0)
    controlFile.Close();
  else
    controlFile.Seek(resume);
}
