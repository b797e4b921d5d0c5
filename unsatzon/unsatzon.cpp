/*
 * Sets up the soil model, connects it to the other models through ports and passes the phases of a
 * time step on to its step methods. The constructor opens the ports first and then, for an active
 * model only, runs the set-up, which ranks the subbasins, reads the control file, links the grids
 * and creates the start state. The zone members are shared by these stages: they begin as the
 * domain's zones and are replaced by the ranked subbasins before any section is read.
 */
#include "unsatzon/unsatzon.h"

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/step_limits.h"
#include "framework/value_check.h"
#include "submodel_base/soil_model_zones.h"

namespace {

// The base class is constructed from these arguments, so the module name has to be in them
// beforehand; it goes into a copy and the caller's arguments stay as they are.
SubModelArgs OwnArgs(const UnsatzonArgs& args) {
  SubModelArgs own = args.base;
  own.moduleName = unsatzonmodellklasse::kModuleName;
  return own;
}

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(int& errorWord, const UnsatzonArgs& args,
                                           const IrrigationTable* irrigation)
    : teilmodellklasse(OwnArgs(args)),
      soilZoneCodeMap(args.base.base.domain.zoneCodeMap),
      soilZoneTable(args.base.base.domain.zoneTable),
      soilZoneCount(args.base.base.domain.nzones),
      soilLargestZoneCode(args.base.base.domain.maxZoneCode),
      irrigationTable(irrigation),
      statisticsRegistry(args.statisticsRegistry),
      statisticsCapacity(args.statisticsCapacity) {
  WatchFloatingPointErrors();
  dumps.SetOptions(args.base.dump);
  OpenPorts();
  // An inactive model leaves here without a set-up, though its ports are already open.
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    SetUp();
  });
}

// Runs before SetUp has filled the members. The getters therefore read them through this when they
// are called, and the runoff arrays and the pond are given as null while the model is inactive.
void unsatzonmodellklasse::OpenPorts() {
  // The runoff arrays and the river records are made at the tracer set-up.
  constexpr PortReadiness kAfterTracers = PortReadiness::kAfterTracers;
  Offer<double**>(
      "soil_total_runoff", [this] { return active != 0 ? runoff.TotalRunoff() : nullptr; },
      kAfterTracers);
  Offer<double**>(
      "soil_baseflow", [this] { return active != 0 ? runoff.Baseflow() : nullptr; }, kAfterTracers);
  // Glacier water per subbasin (mm per step, 1..count) that the total runoff
  // takes every step; the snow model's glacier reservoirs write it.
  Offer<double*>(
      "glacier_outflow", [this] { return active != 0 ? runoff.GlacierOutflow() : nullptr; },
      kAfterTracers);
  // The pond evapotranspiration and snow find on lake cells.
  Offer<Grid>("ponding_storage", [this] { return active != 0 ? ponding : nullptr; });
  // Per-subbasin recession constants in minutes.
  Offer<const double*>("direct_runoff_recession",
                       [this] { return OnOrNull(settings.subbasins.kelsqd); });
  Offer<const double*>("interflow_recession",
                       [this] { return OnOrNull(settings.subbasins.kelsqi); });
  // Zeroed at the tracer set-up when groundwater flow is on; null otherwise.
  Offer<RiverflowEntry*>(
      "riverflow_table", [this] { return riverflow; }, kAfterTracers);
  Offer<const SoilTypeTable*>(
      "snow_type_table", [this] { return snowPack.Active() ? &snowPack.SnowTypes() : nullptr; });
  Offer<StateFile>("state_file", [this] {
    return StateFile{GetStateFileName(), GetStorageReadMode()};
  });
  Offer<bool>("heat_transfer", [this] { return soilHeat.Active(); });
  Offer<bool>("layered_snow", [this] { return snowPack.Active(); });
  Offer<double>("fresh_snow_temperature_offset",
                [this] { return snowPack.Settings().dTOffsetFreshSnow; });
  Offer<SubStepTiming>("soil_sub_steps", [this] {
    return SubStepTiming{GetTimeInterval(), GetSubSteps()};
  });
  // The zones of the soil model, which irrigation, groundwater flow and
  // routing share with it.
  Offer<SoilZones>("soil_zones", [this] {
    // Gives the zones as they stand at the call: the domain's before RankSubbasins, the ranked
    // subbasins after it.
    return SoilZones{soilZoneTable, soilZoneCodeMap, soilZoneCount, soilLargestZoneCode};
  });
  Offer<int>("storage_read_mode", [this] { return GetStorageReadMode(); });
  Accept<bool>("interception_first", [this](bool first) { SelectWaterInputGrid(first); });
  Accept<bool>("groundwater_flow_active", [this](bool on) { groundwaterFlowActive = on ? 1 : 0; });
  Accept<bool>("surface_routing_active", [this](bool on) { surfaceRoutingActive = on; });
}

// The order of the calls matters, since later ones use what earlier ones leave in the members. The
// settings, for instance, decide whether the snow pack is set up from a stored state, and the
// vegetation layer count must be final before the point files are created.
void unsatzonmodellklasse::SetUp() {
  *log << "file "
       << "unsatzon"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  FindExchangeGrids();
  if (multilayerLanduseTable && !multilayerLanduseTable->empty())
    for (const MultilayerLanduseRecord& r : *multilayerLanduseTable)
      vegetationLayers = std::max(vegetationLayers, r.layerCount);
  // Has to come before ReadSections, which builds its subbasin index from the zone members
  // replaced here.
  RankSubbasins();
  ReadSections();
  LinkGrids();
  // Before the stored state, whose members hold their masters' water.
  LinkHruGrids();
  statistics.CreateFirst(soilZoneTable, soilZoneCount);
  CheckSoilLayers();
  CreateInitialState();
  RegisterOutputGrids();
  statistics.CreateLate(drainageDepth != nullptr, maxPonding != nullptr);
  InitLakeCells("[lake_model]");
  points.CreateFiles(maxSoilLayers, vegetationLayers);
  BuildConfigTag();
  if (soilHeat.Active()) soilHeat.CompleteSoilThermalValues(soilTypeRecords);
  ShareGlaciers();
  LogStartWater();
  snowPack.SetUp(soilHeat.Settings(), settings.ReadsStoredState(), geodeticHeads);
}

// The list of owned arrays is cleared once they are freed, so a repeated call does not free them
// twice. The base class cleans up last.
void unsatzonmodellklasse::Cleanup() {
  FreeTracers();
  statistics.Finish();
  for (const OwnedArray& a : owned) FreeOwned(a);
  owned.clear();
  modelobject::Cleanup();
}

void unsatzonmodellklasse::RankSubbasins() {
  int count = 0, largest = 0;
  SoilModelZoneRanking(*this).Rank(subbasinGrid, subbasinZones, subbasinCodeMap, count, largest);
  soilZoneCodeMap = &subbasinCodeMap;
  // Points into subbasinZones, so that vector must not grow or be reassigned afterwards without
  // setting this pointer again.
  soilZoneTable = subbasinZones.data();
  soilZoneCount = count;
  soilLargestZoneCode = largest;
}

// Expects the control file to be open on entry. It is closed and opened again between the readers,
// so that each one searches from the start of the file whatever the order of the sections; it is
// closed again at the end.
void unsatzonmodellklasse::ReadSections() {
  const SubbasinIndex subbasins{soilZoneCount, soilLargestZoneCode, soilZoneTable, soilZoneCodeMap};
  settings = ReadUnsatzonSettings(*this, subbasins);
  CheckDynamicSubSteps();
  controlFile.Close();
  ReopenControlFile();
  soilHeat.ReadSettings();
  controlFile.Close();
  ReopenControlFile();
  // Must follow the assignment of settings above, which replaces the whole structure and would
  // wipe out the tuning.
  settings.tuning = ReadUnsatzonTuning(*this);
  controlFile.Close();
  ReadPermafrost();
}

void unsatzonmodellklasse::CheckDynamicSubSteps() const {
  // The fixed solver does not use the minimum time step, and a sub-step count below 1 would spoil
  // the division below. An interval of 60 minutes in 4 sub-steps makes a module sub-step of 900 s.
  if (settings.solverMethod <= UnsatzonSettings::kFixedSubSteps || subStepCount < 1) return;
  // The dynamic solver splits a module sub-step into at most this many
  // water sub-steps, each of them a pass over the whole column.
  const double moduleSeconds = 60 * timeInterval / subStepCount;
  const std::string expected = "a number >= " + ValueText(ShortestSubStepSeconds(moduleSeconds)) +
                               ": the module sub-step of " + ValueText(moduleSeconds) +
                               " s split into at most 1e9 water sub-steps";
  // The bound depends on the module sub-step, so the check can only be made here, after the
  // settings are read, and not while the line itself is being read.
  RequireValue(
      *log, settings.minimumStepSeconds,
      ValueCheck::AtLeast(ShortestSubStepSeconds(moduleSeconds)).Expecting(expected),
      [&] {
        return ControlFileValuePlace({controlFilePath, settings.minimumStepLine}, "[" + name + "]");
      },
      "minimum dynamic time step in secounds");
}

void unsatzonmodellklasse::ReopenControlFile() {
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
}

// Does nothing unless the heat model is off and all three permafrost grids are declared; the thaw
// depth grid and the reduced conductivity then keep their previous values. The control file must
// be closed on entry, as it is opened here.
void unsatzonmodellklasse::ReadPermafrost() {
  // With the heat model the soil's own temperatures decide the thaw depth.
  if (soilHeat.Settings().heatTransferSwitch != 0 || !FindDeclared("PermafrostThawDepth") ||
      !FindDeclared("SnowFreeDaysGrid") || !FindDeclared("ThawCoeffPermaFrost"))
    return;
  permafrostThawDepth = LinkedIfPresent("PermafrostThawDepth");
  ReopenControlFile();
  SeekSection("[permafrost]", true);
  // Receive the entries ahead of the reduced k_sat, which this model reads past but does not keep.
  // Dropping one of these reads would put the following ones out of step with the section's lines.
  int unusedSwitch = 0, unusedCode = 0;
  double unusedValue = 0;
  std::string unusedName;
  // The lines of the snow's permafrost, named as the snow names them.
  ReadParameterLine(controlFile, unusedSwitch, "Permafrost-Method for ");
  ReadParameterLine(controlFile, unusedValue, "Min_Snow_Age_Refreeze for ");
  ReadParameterLine(controlFile, unusedValue, "Max_SWE_SnowFree for ");
  ReadParameterPair(controlFile, unusedName, unusedCode, "name of thaw depth statistics file ");
  // The only value of the section that is kept; a negative conductivity is rejected.
  ReadParameterLine(controlFile, settings.reducedKsat, "reduced k_sat (in m/s)",
                    ValueCheck::AtLeast(0));
  controlFile.Close();
}

// Phases other than these three are accepted and ignored, so the caller need not know which ones
// the model uses.
void unsatzonmodellklasse::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  switch (phase) {
    case StepPhase::kBeginStep:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStep:
      return RunStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kEndStep:
      // Comes before EndStep, so the pumping limits are computed from the state the last sub-step
      // left.
      ComputeMaxPumping();
      return EndStep(d.hour, d.day, d.month, d.year);
    default:
      return;
  }
}

// Needs the settings and the linked grids, so it runs late in SetUp. It appends to configTag, and
// a second call would repeat the parts. With surface interaction 2 and drainage on, but no other
// option, it adds "+srf2,+dr,".
void unsatzonmodellklasse::BuildConfigTag() {
  const UnsatzonSettings& s = settings;
  if (flowTimes) configTag += "+ft,";
  if (irrigationTable) configTag += "+ir,";
  if (s.surfaceInteraction == 1) configTag += "+srf1";
  if (s.surfaceInteraction > 1) configTag += "+srf2,";
  if (s.drainageSwitch == 1) configTag += "+dr,";
  if (s.claySwitch == 1) configTag += "+cl,";
  if (s.pondSwitch == 1) configTag += "+po,";
}
