// Construction of one model run: the registries, the set-up of the control
// file, the interpolators and every sub-model in their fixed order, and the
// wiring that hands one sub-model's arrays and grids to another.
#include "application/modell_application.h"

#include <iostream>
#include <string>

#include "application/declared_grids.h"
#include "application/defltuzr.h"
#include "application/run_arguments.h"
#include "application/special_output_class.h"
#include "application/teilmod.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/parallel.h"
#include "groundwater/gwflow.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "unsatzon/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

ModellApplication::ModellApplication(DiagnosticsLog& diagnostics, const CommandLine& commandLine,
                                     const std::string& controlFile, std::istream* input)
    : menuInput(input ? input : &std::cin) {
  log = &diagnostics;
  name = "ModellApplication";
  coupling.log = log;
  controlFileName = controlFile;
  try {
    Construct(commandLine);
  } catch (int) {
    *log << "FATAL: exceptions in ModellApplication::init() caught!"
         << "[end-entry]";
    throw;
  }
}

// Every object is finished and released by ClearMemory; what a failed or
// abandoned run still holds goes with the members.
ModellApplication::~ModellApplication() = default;

void ModellApplication::Check() const {
  if (errorWord != 0) throw errorWord;
}

void ModellApplication::Construct(const CommandLine& commandLine) {
  processNumber = Parallel::Rank();
  *log << "file "
       << "modapuzr"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  SetUpControlFileReader();
  CreateInterpolators();
  CreateTracerTable();
  dumpArguments = commandLine.dump;
  CreateSubModels();
  CheckDeclaredGrids(submodels, *log);
  ini->BindCouplingNames(statisticsRegistry->data(), kStatisticsCapacity);
  *log << "end of initialization reached..."
       << "[end-entry]";
  initComplete = 1;
}

void ModellApplication::SetUpControlFileReader() {
  gridRegistry = GridRegistry::Create(*log);
  statisticsRegistry = std::make_unique<StatisticsRegistry>();
  ini = std::make_unique<defaultini>(errorWord, log, controlFileName, statisticsRegistry->data(),
                                     kStatisticsCapacity, defaultini::kRichardsVariant,
                                     gridRegistry->data());
  Check();
  for (bool done = false; !done;) ini->InitStep(done);
  ini->CreateGridStatistics();
  ini->GetModelSettings(settings);
  ini->SetLogInterval(settings.outputInterval);
  ini->SetInitialised(1);
  ini->CreateHRUs(spinUpSwitch, doTemperaturePreSpinUp, repeatCnt, hruList);
}

ModelObjectArgs ModellApplication::ObjectArgs() const {
  ModelObjectArgs a = ObjectArgsOf(settings, log);
  a.hruSwitch = spinUpSwitch;
  a.hruList = &hruList;
  return a;
}

SubModelArgs ModellApplication::CommonArgs(const std::string& moduleName) const {
  return SubModelArgsOf(settings, ObjectArgs(), gridRegistry->data(), moduleName);
}

SubModelArgs ModellApplication::SoilZoneArgs(const std::string& moduleName) const {
  SubModelArgs a = CommonArgs(moduleName);
  a.zoneCodeMap = unsatzon->soilZoneCodeMap;
  a.zoneTable = unsatzon->soilZoneTable;
  a.nzones = unsatzon->soilZoneCount;
  a.maxZoneCode = unsatzon->soilLargestZoneCode;
  return a;
}

void ModellApplication::CreateInterpolators() {
  const int count = settings.meteoInputCount;
  interpolators.resize(static_cast<std::size_t>(count) + 1);
  for (int k = 1; k <= count; ++k) {
    const std::string& inputName = (*settings.meteoNames)[static_cast<std::size_t>(k)];
    const int entry = ini->FirstFreeGridEntry();
    if (entry == 0)
      Fatal(*log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000, ")!");
    const MeteoInterpolatorArgs a =
        InterpolatorArgsOf(settings, ObjectArgs(), gridRegistry->data(), statisticsRegistry->data(),
                           kStatisticsCapacity, k, entry);
    // The constructor throws its error code itself.
    auto& input = interpolators[static_cast<std::size_t>(k)];
    input = std::make_unique<meteointerpol>(errorWord, a);
    Check();
    input->SetRadiusWarning(settings.searchRadiusWarning);
    input->SetMinToIntEndHours(settings.minToIntEnd.hours);
    if (inputName.find("irrigation_amounts") != std::string::npos) input->SetRadiusWarning(0);
    input->SetInitialised(1);
  }
}

void ModellApplication::CreateTracerTable() {
  tracerTable = std::make_unique<tracer_ini_class>(errorWord, ObjectArgs(), tracerCount, tracers);
  Check();
  tracerTable->SetInitialised(1);
}

template <typename Model>
void ModellApplication::Adopt(std::unique_ptr<Model>& owner, std::unique_ptr<Model> made) {
  owner = std::move(made);
  Check();
  submodels.push_back(owner.get());
  Wire(*owner);
}

void ModellApplication::CreateSubModels() {
  RegionalSuperpositionArgs s;
  s.base = CommonArgs(RegionalSuperposition::kModuleName);
  s.statisticsRegistry = statisticsRegistry->data();
  s.statisticsCapacity = kStatisticsCapacity;
  s.regionCount = settings.nregions;
  s.regionCodeMap = settings.regionCodeMap;
  Adopt(superposition, std::make_unique<RegionalSuperposition>(s));
  CreatePrecipitationCorrection();
  Adopt(radiationCorrection, std::make_unique<expokorrklasse>(errorWord, CommonArgs("")));
  Adopt(evapotranspiration,
        std::make_unique<verdunstungsmodellklasse>(
            errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity));
  SnowModelArgs snowArgs;
  snowArgs.base = CommonArgs("");
  snowArgs.statisticsRegistry = statisticsRegistry->data();
  snowArgs.statisticsCapacity = kStatisticsCapacity;
  Adopt(snow, std::make_unique<schneemodellklasse>(errorWord, snowArgs));
  Adopt(interception,
        std::make_unique<interzeptionsmodellklasse>(
            errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity));
  Adopt(siltingUp, std::make_unique<siltingupclass>(
                       errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity));

  subStepCount = ini->ReadSubSteps();
  SubModelArgs withSubSteps = CommonArgs("");
  withSubSteps.subStepCount = subStepCount;
  UnsatzonArgs unsatzonArgs;
  unsatzonArgs.base = withSubSteps;
  unsatzonArgs.statisticsRegistry = statisticsRegistry->data();
  unsatzonArgs.statisticsCapacity = kStatisticsCapacity;
  Adopt(unsatzon,
        std::make_unique<unsatzonmodellklasse>(errorWord, unsatzonArgs, settings.irrigationTable));
  Adopt(surfaceRouting, std::make_unique<surfaceroutingclass>(
                            errorWord, SurfaceRoutingArgs{withSubSteps, statisticsRegistry->data(),
                                                          kStatisticsCapacity}));
  Adopt(irrigation,
        std::make_unique<irrigationclass>(errorWord, SoilZoneArgs(""), settings.irrigationTable,
                                          statisticsRegistry->data(), kStatisticsCapacity));
  SubModelArgs groundwaterArgs = SoilZoneArgs("");
  groundwaterArgs.subStepCount = subStepCount;
  Adopt(groundwater,
        std::make_unique<gwflowclass>(errorWord, groundwaterArgs, settings.irrigationTable));

  SubModelArgs routingArgs = SoilZoneArgs("");
  // Routing counts its time from the model start.
  routingArgs.end = settings.start;
  Adopt(routing,
        std::make_unique<abflussmodellklasse>(errorWord, routingArgs, settings.start, tracerCount,
                                              &tracers, unsatzon->GetStorageReadMode(),
                                              statisticsRegistry->data(), kStatisticsCapacity));
  SubModelArgs outputArgs = CommonArgs("");
  outputArgs.subStepCount = subStepCount;
  Adopt(specialOutput, std::make_unique<SpecialOutputClass>(errorWord, outputArgs));
}

void ModellApplication::CreatePrecipitationCorrection() {
  std::vector<meteointerpol*> inputs(interpolators.size(), nullptr);
  for (int k = 1; k <= InputCount(); ++k)
    inputs[static_cast<std::size_t>(k)] = interpolators[static_cast<std::size_t>(k)].get();
  const PrecipitationCorrectionArgs p =
      PrecipitationCorrectionArgsOf(settings, ObjectArgs(), gridRegistry->data(), inputs);
  precipitationCorrection = std::make_unique<precicorrclass>(errorWord, p);
  Check();
  precipitationCorrection->SetMaximumElevation(ini->GetMaxElevation());
  precipitationCorrection->SetInitialised(1);
}

void ModellApplication::Wire(const teilmodellklasse& built) {
  const auto is = [&built](const auto& owner) { return &built == owner.get(); };
  if (is(radiationCorrection)) {
    radiationCorrection->SetInitialised(1);
  } else if (is(evapotranspiration)) {
    evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());
  } else if (is(snow)) {
    snow->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());
    evapotranspiration->SetSolidSnowStorageGrid(snow->GetSolidSnowStorageGrid());
    evapotranspiration->SetSnowMethod(snow->GetActiveMethod());
    evapotranspiration->SetInitialised(1);
  } else if (is(interception)) {
    const bool interceptionActive = interception->IsActive() > 0;
    interceptionMethod = interceptionActive ? interception->GetMethod() : 0;
    interceptionFirst = interceptionActive && interceptionMethod >= 11;
    snow->SelectPrecipitationGrid(interceptionFirst);
  } else if (is(siltingUp)) {
    siltingUp->SelectInputWater(interceptionFirst);
  } else if (is(unsatzon)) {
    unsatzon->ComputeMaxPumping();
    unsatzon->SelectWaterInputGrid(interceptionFirst);
    // Reported here, once per run, as the soil model takes them.
    dumpOptions = ReportDumpOptions(dumpArguments, *log);
    unsatzon->SetDumpOptions(dumpOptions);
    evapotranspiration->ReadLakeSection("[lake_model]");
    snow->ReadLakeSection("[lake_model]");
    snow->SetHeatTransferActive(unsatzon->IsHeatTransferActive());
    snow->AttachSnowLayerStacks(unsatzon->IsLayeredSnowActive(), unsatzon->GetSnowTypeTable(),
                                unsatzon->GetFreshSnowTemperatureOffset());
    snow->SetDumpOptions(dumpOptions.dumpMode, dumpOptions.closeAfterDump,
                         dumpOptions.repairAfterDump, dumpOptions.maxDumpFiles);
  } else if (is(surfaceRouting)) {
    surfaceRouting->SetDumpOptions(dumpOptions);
  } else if (is(groundwater)) {
    evapotranspiration->SetSubSteps(subStepCount);
    unsatzon->SetGroundwaterFlowActive(groundwater->IsActive() > 0 ? 1 : 0);
    InitAllTracers();
  } else if (is(routing)) {
    WireRouting();
    irrigation->SetRiverflowTable(unsatzon->GetRiverflowTable());
    irrigation->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
    irrigation->LinkSoilTracerStorage();
    irrigation->SetMaxIrrigationArrays(routing->GetMaxIrrigation(),
                                       routing->GetMaxIrrigationFromReservoirs());
    irrigation->SetRoutingTargets(routing->GetRoutingTargets());
    irrigation->SetAbfrelArray(routing->GetAreaShares());
    irrigation->SetInitialised(1);
    groundwater->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
    groundwater->SetInitialised(1);
    if (snow->IsActive() <= 0) return;
    snow->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
    const std::string* stateFile = unsatzon->GetStateFileName();
    snow->ReadSnowState(stateFile ? *stateFile : std::string(), unsatzon->GetStorageReadMode());
    snow->SetInitialised(1);
  }
}

void ModellApplication::InitAllTracers() {
  StatisticsEntry* const registry = statisticsRegistry->data();
  auto initTracers = [&](teilmodellklasse& model, bool markInitialised) {
    model.InitTracers(errorWord, tracerCount, &tracers, registry, kStatisticsCapacity);
    Check();
    if (markInitialised) model.SetInitialised(1);
  };
  initTracers(*irrigation, false);
  initTracers(*snow, false);
  initTracers(*interception, true);
  initTracers(*siltingUp, true);
  initTracers(*groundwater, false);
  initTracers(*unsatzon, true);
  initTracers(*surfaceRouting, true);
}

void ModellApplication::WireRouting() {
  if (surfaceRouting->IsActive() > 0) {
    surfaceRouting->SetBaseflow(unsatzon->GetBaseflow());
    surfaceRouting->SetDirectFlowRecession(unsatzon->GetDirectRunoffRecession());
    surfaceRouting->SetInterflowRecession(unsatzon->GetInterflowRecession());
    surfaceRouting->SetGlacierOutflow(unsatzon->GetGlacierOutflow());
    surfaceRouting->ReadState(unsatzon->GetStateFileName(), unsatzon->GetStorageReadMode());
    unsatzon->SetSurfaceRoutingActive(true);
  }
  const bool routingActive = routing->IsActive() > 0;
  if (routingActive)
    routing->SetInputDischarges(surfaceRouting->IsActive() > 0 ? surfaceRouting->GetTotalRunoff()
                                                               : unsatzon->GetTotalRunoff());
  routing->InitLakeGrids(interceptionFirst);
  if (!routingActive) return;
  routing->InitRouting();
  routing->SetSurfaceWaterDemandTable(irrigation->GetSurfaceWaterDemandTable());
  groundwater->SetRiverflowTable(unsatzon->GetRiverflowTable());
  routing->SetRiverflowTable(unsatzon->GetRiverflowTable());
  routing->ReadState(unsatzon->GetStateFileName(), unsatzon->GetStorageReadMode());
  routing->SetInitialised(1);
}

std::vector<modelobject*> ModellApplication::FinishOrder() const {
  // The state writers come first, in the order of their blocks in the state
  // file: routing, unsatzon, surface routing (silting-up, which keeps no
  // state, finishes before surface routing), and snow's block last. The
  // order of the others is the one the run's log has always shown.
  return {routing.get(),
          unsatzon.get(),
          siltingUp.get(),
          surfaceRouting.get(),
          interception.get(),
          irrigation.get(),
          snow.get(),
          evapotranspiration.get(),
          radiationCorrection.get(),
          superposition.get(),
          precipitationCorrection.get(),
          groundwater.get(),
          tracerTable.get(),
          specialOutput.get(),
          ini.get()};
}

std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, const CommandLine& commandLine,
                                                const std::string& controlFile) {
  return std::make_unique<ModellApplication>(log, commandLine, controlFile);
}
