// Set-up of one TOPMODEL run: the registries, the control-file reader, the
// interpolators and the sub-models in their order, each wired as soon as
// what it needs exists.
#include "topmodel/topmodel_application.h"

#include <iostream>

#include "application/defltuzr.h"
#include "application/run_arguments.h"
#include "application/special_output_class.h"
#include "application/teilmod.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"

namespace topmodel {

// Without a stream the menu input falls back to std::cin. Construct does the whole set-up, and
// only an int thrown from it gets the log entry below; an exception of another type leaves without
// it.
ModellApplication::ModellApplication(DiagnosticsLog& diagnostics, const std::string& controlFile,
                                     std::istream* input)
    : menuInput(input ? input : &std::cin) {
  log = &diagnostics;
  name = "ModellApplication";
  controlFileName = controlFile;
  try {
    Construct();
  } catch (int) {
    *log << "FATAL: exceptions in ModellApplication::init() caught!"
         << "[end-entry]";
    // Rethrown, so the caller gets no half-built object. The destructor does not run in that case,
    // but the members already built are still destroyed.
    throw;
  }
}

// ClearMemory finishes and releases every object; what a failed run still
// holds goes with the members.
ModellApplication::~ModellApplication() = default;

// The constructors of the sub-models and helpers report failure through errorWord. Call this right
// after building one, before its first use; the int thrown here ends in the constructor's catch.
void ModellApplication::Check() const {
  if (errorWord != 0) throw errorWord;
}

// The order of these calls is a chain of dependencies: the reader fills settings, from which the
// argument sets are made; the corrections take pointers to the interpolators; the soil model needs
// interceptionFirst from the vertical models; and the routing takes its subbasins from the soil
// model.
void ModellApplication::Construct() {
  *log << "file "
       << "modappli"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  interruptRequest = 0;
  endOfRun = 0;
  SetUpControlFileReader();
  CreateInterpolators();
  CreateTracerTable();
  CreateCorrections();
  CreateVerticalModels();
  CreateSoilModel();
  CreateRouting();
  Adopt(specialOutput, std::make_unique<SpecialOutputClass>(errorWord, CommonArgs("")));
  initialised = 1;
}

void ModellApplication::SetUpControlFileReader() {
  // Both registries have to exist before the reader, which is handed their data pointers; the
  // later models receive the same ones.
  gridRegistry = GridRegistry::Create(*log);
  statisticsRegistry = std::make_unique<StatisticsRegistry>();
  ini = std::make_unique<defaultini>(errorWord, log, controlFileName, statisticsRegistry->data(),
                                     kStatisticsCapacity, defaultini::kTopmodelVariant,
                                     gridRegistry->data());
  Check();
  // The reader works in steps and sets done itself, so the number of passes is not known here. The
  // settings are fetched only after the last one.
  for (bool done = false; !done;) ini->InitStep(done);
  ini->CreateGridStatistics();
  ini->GetModelSettings(settings);
  ini->SetLogInterval(settings.outputInterval);
  ini->SetInitialised(1);
}

ModelObjectArgs ModellApplication::ObjectArgs() const { return ObjectArgsOf(settings, log); }

SubModelArgs ModellApplication::CommonArgs(const std::string& moduleName) const {
  return SubModelArgsOf(settings, ObjectArgs(), gridRegistry->data(), moduleName);
}

void ModellApplication::CreateInterpolators() {
  const int count = settings.meteoInputCount;
  // Inputs count from 1, so slot 0 stays null: three inputs make four slots, with 1 to 3 filled.
  interpolators.resize(static_cast<std::size_t>(count) + 1);
  for (int k = 1; k <= count; ++k) {
    // Asked anew in each pass, so that every interpolator gets an entry that is free at its turn;
    // 0 means that none is left.
    const int entry = ini->FirstFreeGridEntry();
    if (entry == 0)
      Fatal(*log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000, ")!\n");
    auto& input = interpolators[static_cast<std::size_t>(k)];
    input = std::make_unique<meteointerpol>(
        errorWord, InterpolatorArgsOf(settings, ObjectArgs(), gridRegistry->data(),
                                      statisticsRegistry->data(), kStatisticsCapacity, k, entry));
    Check();
    input->SetRadiusWarning(settings.searchRadiusWarning);
    input->SetMinToIntEndHours(settings.minToIntEnd.hours);
    input->SetInitialised(1);
  }
}

// Has to run before the soil model and the routing are set up, as both pass tracerCount and
// tracers on. They then see a count of 0, whatever the table's constructor left there.
void ModellApplication::CreateTracerTable() {
  tracerTable = std::make_unique<tracer_ini_class>(errorWord, ObjectArgs(), tracerCount, tracers);
  Check();
  // No sub-model of this build carries tracers.
  tracerCount = 0;
  tracerTable->SetInitialised(1);
}

template <typename Model>
void ModellApplication::Adopt(std::unique_ptr<Model>& owner, std::unique_ptr<Model> made) {
  // The new object is stored before the check, so a failed one is owned but never listed. The
  // submodels list holds plain pointers in the order of adoption; the owner must keep the object
  // as long as the list is used.
  owner = std::move(made);
  Check();
  submodels.push_back(owner.get());
}

void ModellApplication::CreateCorrections() {
  RegionalSuperpositionArgs s;
  s.base = CommonArgs(RegionalSuperposition::kModuleName);
  s.statisticsRegistry = statisticsRegistry->data();
  s.statisticsCapacity = kStatisticsCapacity;
  s.regionCount = settings.nregions;
  s.regionCodeMap = settings.regionCodeMap;
  // Regional superposition throws its own errors.
  superposition = std::make_unique<RegionalSuperposition>(s);
  submodels.push_back(superposition.get());

  // Plain pointers without ownership, numbered like interpolators, with slot 0 left null.
  std::vector<meteointerpol*> inputs(interpolators.size(), nullptr);
  for (int k = 1; k <= InputCount(); ++k)
    inputs[static_cast<std::size_t>(k)] = interpolators[static_cast<std::size_t>(k)].get();
  // Kept by its own member and not entered in submodels, unlike the two corrections around it.
  precipitationCorrection = std::make_unique<precicorrclass>(
      errorWord,
      PrecipitationCorrectionArgsOf(settings, ObjectArgs(), gridRegistry->data(), inputs));
  Check();
  precipitationCorrection->SetMaximumElevation(ini->GetMaxElevation());
  precipitationCorrection->SetInitialised(1);

  Adopt(radiationCorrection, std::make_unique<expokorrklasse>(errorWord, CommonArgs("")));
  radiationCorrection->SetInitialised(1);
}

// Evapotranspiration is built before snow but needs snow's storage grid and method. They are
// handed over once snow exists, and only then is evapotranspiration marked as initialised.
void ModellApplication::CreateVerticalModels() {
  Adopt(evapotranspiration,
        std::make_unique<verdunstungsmodellklasse>(
            errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity));
  evapotranspiration->LinkSoilMoistureGrids();
  evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());

  SnowModelArgs snowArgs;
  snowArgs.base = CommonArgs("");
  snowArgs.statisticsRegistry = statisticsRegistry->data();
  snowArgs.statisticsCapacity = kStatisticsCapacity;
  Adopt(snow, std::make_unique<schneemodellklasse>(errorWord, snowArgs));
  snow->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());
  evapotranspiration->SetSolidSnowStorageGrid(snow->GetSolidSnowStorageGrid());
  evapotranspiration->SetSnowMethod(snow->GetActiveMethod());
  evapotranspiration->SetInitialised(1);

  Adopt(interception,
        std::make_unique<interzeptionsmodellklasse>(
            errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity));
  const bool interceptionActive = interception->IsActive() > 0;
  // Method 0 stands for inactive interception, which also keeps interceptionFirst false. Method 10
  // gives false as well, method 11 true.
  interceptionMethod = interceptionActive ? interception->GetMethod() : 0;
  // Interception methods 11 and above catch the precipitation before the
  // snow cover gets it.
  interceptionFirst = interceptionActive && interceptionMethod > 10;
  snow->SelectPrecipitationGrid(interceptionFirst);
}

void ModellApplication::CreateSoilModel() {
  const SoilModelArgs args{CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity};
  Adopt(soil, std::make_unique<infiltrationsmodellklasse>(errorWord, args));
  // Uses the same flag as SelectPrecipitationGrid on the snow model, so that both follow one order
  // of interception and snow. The flag is set in CreateVerticalModels, which must have run.
  soil->SelectInputWater(interceptionFirst ? 1 : 0);

  StatisticsEntry* const registry = statisticsRegistry->data();
  // The casts give the braced list one common element type, which the loop needs.
  for (teilmodellklasse* model : {static_cast<teilmodellklasse*>(snow.get()),
                                  static_cast<teilmodellklasse*>(interception.get()),
                                  static_cast<teilmodellklasse*>(soil.get())}) {
    model->InitTracers(errorWord, tracerCount, &tracers, registry, kStatisticsCapacity);
    Check();
    // Snow is marked later, in CreateRouting, after it has received the runoff and glacier arrays
    // and read its state.
    if (model != snow.get()) model->SetInitialised(1);
  }
  evapotranspiration->ReadLakeSection("[lake_model]");
  snow->ReadLakeSection("[lake_model]");
}

void ModellApplication::CreateRouting() {
  SubModelArgs routingArgs = CommonArgs("");
  const bool soilActive = soil->IsActive() != 0;
  // The routing works on the soil model's subbasins; without them it stays
  // off.
  routingArgs.zoneCodeMap = soilActive ? &soil->SubbasinCodeMap() : nullptr;
  routingArgs.zoneTable = soilActive ? soil->SubbasinTable() : nullptr;
  routingArgs.nzones = soil->SubbasinCount();
  routingArgs.maxZoneCode = soil->LargestSubbasinCode();
  // Routing counts its time from the model start.
  routingArgs.end = settings.start;
  const int readMode = soil->GetStorageReadMode();
  Adopt(routing, std::make_unique<abflussmodellklasse>(
                     errorWord, routingArgs, settings.start, tracerCount, &tracers, readMode,
                     statisticsRegistry->data(), kStatisticsCapacity));
  routing->InitLakeGrids(interceptionFirst);
  // May be null: the snow branch below turns that into an empty name, while the routing gets the
  // pointer as it is.
  const std::string* stateFile = soil->GetStateFileName();
  if (routing->IsActive() > 0) {
    routing->SetInputDischarges(soil->GetTotalRunoff());
    routing->InitRouting();
    routing->SetRiverflowTable(nullptr);
    routing->ReadState(stateFile, readMode);
    routing->SetInitialised(1);
  }
  // An inactive snow model gets no SetInitialised(1) at all, since CreateSoilModel passes it over
  // too.
  if (snow->IsActive() > 0) {
    snow->SetTotalRunoffArray(soil->GetTotalRunoff());
    snow->SetGlacierOutflowArray(soil->GetGlacierOutflow());
    snow->ReadSnowState(stateFile ? *stateFile : std::string(), readMode);
    snow->SetInitialised(1);
  }
}

// The command line is unnamed because nothing here reads it; the run is set up from the control
// file.
std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, const CommandLine&,
                                                const std::string& controlFile) {
  return std::make_unique<ModellApplication>(log, controlFile);
}

}  // namespace topmodel
