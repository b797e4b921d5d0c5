// Construction of one model run: the registries, the set-up of the control
// file, the interpolators and the program's sub-models in their fixed order,
// each given what the driver sets once its hand-overs are connected.
#include "application/modell_application.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "application/run_arguments.h"
#include "application/special_output_class.h"
#include "application/unread_sections.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"
#include "framework/output_names.h"
#include "framework/parallel.h"
#include "framework/text_log.h"
#include "groundwater/gwflow.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "submodel_base/teilmod.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "unsatzon/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

namespace {

// Called once every grid and stack is registered: one file written by two
// of them would keep only the later write. Stacks that share a time stamp
// by the four characters it keeps are told, not refused: their names are
// the user's, but the stamp is how stacks are written.
void RefuseSharedOutputFiles(const GridEntry* entries, const std::string* outputDirectory,
                             DiagnosticsLog& log) {
  for (const OutputNameClash& clash : FindOutputNameClashes(entries, outputDirectory)) {
    const GridEntry& first = entries[clash.firstEntry];
    const GridEntry& second = entries[clash.secondEntry];
    if (clash.stackStamp) {
      log << "WARNING: " << first.internalName << " (" << first.fileName << ") and "
          << second.internalName << " (" << second.fileName << ") are written under one name "
          << clash.file
          << ": the later replaces the earlier; a stack's time stamp keeps the first four "
             "characters of its name"
          << "[end-entry]";
      continue;
    }
    Fatal(log, error_code::kControlFile, "output file ", clash.file, " is written by two grids, ",
          first.internalName, " (", first.fileName, ") and ", second.internalName, " (",
          second.fileName, "): give each grid's output a file name of its own");
  }
}

}  // namespace

ModellApplication::ModellApplication(DiagnosticsLog& diagnostics, const CommandLine& commandLine,
                                     const std::string& controlFile, std::istream* input,
                                     const RunProfile& runProfile)
    : handOvers_(diagnostics), profile(runProfile), menuInput(input ? input : &std::cin) {
  log = &diagnostics;
  name = "ModellApplication";
  coupling.log = log;
  controlFileName = controlFile;
  BeginSetUp();
  held_outputs::Hold();
  try {
    Construct(commandLine);
  } catch (const SetUpStopped&) {
    held_outputs::Drop();
    throw;
  } catch (int code) {
    held_outputs::Drop();
    const int thrown = NameMissingGrids(code);
    // The grid that found no entry is named by its registrar; who holds the
    // entries is known here.
    if (thrown == error_code::kNoFreeEntry && gridRegistry)
      if (const std::string full = FullTableText(gridRegistry->data()); !full.empty())
        *log << "FATAL: " << full << "[end-entry]";
    *log << "FATAL: exceptions in ModellApplication::init() caught!"
         << "[end-entry]";
    throw thrown;
  } catch (const std::bad_alloc&) {
    // An allocation of the set-up outside the modules' own reports.
    held_outputs::Drop();
    *log << "FATAL: memory allocation error in the set-up: "
         << HandledAllocationShortfall("the set-up", "") << ": " << kMemoryRemedies
         << "[end-entry]";
    *log << "FATAL: exceptions in ModellApplication::init() caught!"
         << "[end-entry]";
    throw error_code::kObjectAllocation;
  }
}

// Every object is finished and released by ClearMemory; what a failed or
// abandoned run still holds goes with the members.
ModellApplication::~ModellApplication() = default;

void ModellApplication::Check() const {
  if (errorWord != 0) throw errorWord;
  StopIfTerminatedDuringSetUp(*log);
}

void ModellApplication::OpenRunState(const std::string* stateFileName, int readMode) {
  runState.Open(*ini, stateFileName, readMode);
}

void ModellApplication::Construct(const CommandLine& commandLine) {
  processNumber = Parallel::Rank();
  SectionWatch watch;
  *log << "file " << profile.sourceUnit << ", compiled at " << __DATE__ << ", " << __TIME__
       << "[end-entry]";
  SetUpControlFileReader();
  CreateInterpolators();
  CreateTracerTable();
  dumpArguments = commandLine.dump;
  // Reported once per run, before the sub-models that take them are built.
  if (profile.dumpOptions) dumpOptions = ReportDumpOptions(dumpArguments, *log);
  profile.createSubModels(*this);
  if (Wiring()) WireAddedModules();
  ResolveCouplings();
  handOvers_.CheckComplete(couplings);
  RefuseSharedOutputFiles(gridRegistry->data(), settings.outputDirectory, *log);
  if (profile.externalCoupling)
    ini->BindCouplingNames(statisticsRegistry->data(), kStatisticsCapacity);
  sectionsSought_ = watch.Finish(settings.compiledName);
  WarnUnreadSections(
      *log, controlFileName, settings.compiledName, sectionsSought_,
      profile.readerVariant == defaultini::kTopmodelVariant ? kTopmodelProgram : kRichardsProgram,
      *settings.meteoNames);
  if (!profile.setUpEndEntry.empty()) LogEntry(profile.setUpEndEntry);
  HandModelStepToInputs();
  runState.Restore(*ini, DatedObjects());
  WarnOfAGapToTheState();
  // Whether every output can be opened, last: the run's own checks name
  // what the user must mend first. The text log, where it runs, is no
  // output's file either.
  held_outputs::Claim(TextLog::Name(processNumber), "the text log");
  ini->PlanRegisteredOutputs();
  // The log is checked with them: one that lost entries of the set-up stops
  // the run before it writes anything.
  log->CheckFileTogether();
  held_outputs::Check(*log);
  // Every check that can refuse the run has passed, and with the last
  // SIGTERM check every process knows whether the run writes.
  EndSetUp(*log);
  held_outputs::Release(*log);
  ini->HoldOwnRowsOfZoneRankingGrids();
  initComplete = 1;
}

void ModellApplication::HandModelStepToInputs() {
  const int stepMinutes = ModelStepMinutes();
  stepSpan = {stepMinutes, settings.minToIntEnd.minutes};
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->SetModelStep(stepMinutes);
}

void ModellApplication::WarnOfAGapToTheState() {
  const std::vector<double>* stored = runState.TakeStored(StateDate::kKind, StateDate::kName);
  if (!stored || processNumber != 0 || InputCount() == 0) return;
  // The first record of the model clock is the first step's date.
  TakeInputDate();
  const std::string gap = StateDate::Gap(*stored, date, stepSpan, runState.ReadPath());
  if (!gap.empty()) *log << "WARNING: " << gap << "[end-entry]";
}

void ModellApplication::SetUpControlFileReader() {
  gridRegistry = GridRegistry::Create(*log);
  statisticsRegistry = std::make_unique<StatisticsRegistry>();
  ini = Own(std::make_unique<defaultini>(errorWord, log, controlFileName,
                                         statisticsRegistry->data(), kStatisticsCapacity,
                                         profile.readerVariant, gridRegistry->data()),
            teardown_rank::kReader);
  Check();
  for (bool done = false; !done;) {
    ini->InitStep(done);
    StopIfTerminatedDuringSetUp(*log);
  }
  ini->CreateGridStatistics();
  ini->GetModelSettings(settings);
  ini->SetLogInterval(settings.outputInterval);
  ini->SetInitialised(1);
  if (profile.spinUp) ini->CreateHRUs(spinUpSwitch, doTemperaturePreSpinUp, repeatCnt, hruList);
}

ModelObjectArgs ModellApplication::ObjectArgs() const {
  ModelObjectArgs a = ObjectArgsOf(settings, log);
  a.hruSwitch = spinUpSwitch;
  a.hruList = &hruList;
  return a;
}

SubModelArgs ModellApplication::CommonArgs(const std::string& moduleName) const {
  SubModelArgs a = SubModelArgsOf(settings, ObjectArgs(), gridRegistry->data(), moduleName);
  a.missingGrids = missingGrids_.get();
  a.dump = dumpOptions;
  return a;
}

SubModelArgs ModellApplication::SoilZoneArgs(const std::string& moduleName) {
  SubModelArgs a = CommonArgs(moduleName);
  const auto zones = HandToConstructor<SoilZones>("soil_zones");
  GridDomain& d = a.base.domain;
  d.zoneCodeMap = zones.codeMap;
  d.zoneTable = zones.table;
  d.nzones = zones.count;
  d.maxZoneCode = zones.largestCode;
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
    if (inputName.find("irrigation_amounts") != std::string::npos) input->SetRadiusWarning(0);
    input->SetInitialised(1);
  }
}

void ModellApplication::CreateTracerTable() {
  tracerTable =
      Own(std::make_unique<tracer_ini_class>(errorWord, ObjectArgs(), tracerCount, tracers),
          teardown_rank::kTracerTable);
  Check();
  tracerTable->SetInitialised(1);
}

void ModellApplication::CreateVerticalModels() {
  RegionalSuperpositionArgs s;
  s.base = CommonArgs(RegionalSuperposition::kModuleName);
  s.statisticsRegistry = statisticsRegistry->data();
  s.statisticsCapacity = kStatisticsCapacity;
  s.regionCount = settings.nregions;
  s.regionCodeMap = settings.regionCodeMap;
  // Its constructor throws: a grid it misses stops the set-up as the error
  // word of any other would, and the list goes on without it.
  std::unique_ptr<RegionalSuperposition> made;
  try {
    made = std::make_unique<RegionalSuperposition>(s);
  } catch (int code) {
    if (!StoppedBy(code)) throw;
  }
  if (made) Adopt(superposition, std::move(made), 100);
  CreatePrecipitationCorrection();
  Adopt(radiationCorrection, std::make_unique<expokorrklasse>(errorWord, CommonArgs("")), 90);
  Adopt(evapotranspiration,
        std::make_unique<verdunstungsmodellklasse>(errorWord, CommonArgs(""),
                                                   statisticsRegistry->data(), kStatisticsCapacity),
        80);
  SnowModelArgs snowArgs;
  snowArgs.base = CommonArgs("");
  snowArgs.statisticsRegistry = statisticsRegistry->data();
  snowArgs.statisticsCapacity = kStatisticsCapacity;
  // Snow writes the last block of the state file.
  Adopt(snow, std::make_unique<schneemodellklasse>(errorWord, snowArgs), 70);
  Adopt(interception,
        std::make_unique<interzeptionsmodellklasse>(
            errorWord, CommonArgs(""), statisticsRegistry->data(), kStatisticsCapacity),
        50);
}

void ModellApplication::WireAddedModules() {
  for (teilmodellklasse* model : added_) {
    const std::string store = "concstor_tracer_*_" + model->name;
    const bool carriesTracers =
        std::ranges::any_of(model->Declarations(), [&store](const GridDeclaration& d) {
          return d.use == GridDeclaration::kProvides && d.name == store;
        });
    // A module without tracer stores has its (empty) tracer set-up behind it.
    if (carriesTracers)
      SetUpTracers(*model, false);
    else
      handOvers_.TracersSetUp(*model);
    model->SetInitialised(1);
  }
}

bool ModellApplication::TakeMissingGrids() {
  if (errorWord == error_code::kRequiredGridMissing && missingGrids_->Count() > missingTaken_) {
    errorWord = 0;
    missingGrids_->Stop();
  }
  missingTaken_ = missingGrids_->Count();
  return missingGrids_->Stopped();
}

bool ModellApplication::WireBuilt(teilmodellklasse& built) {
  try {
    // The soil model names the state file: its processes' files are checked
    // as one state before any module that takes the name reads its block.
    if (&built == unsatzon)
      OpenRunState(unsatzon->GetStateFileName(), unsatzon->GetStorageReadMode());
    handOvers_.Join(built);
    return Wire(built);
  } catch (int code) {
    if (!StoppedBy(code)) throw;
    return true;
  }
}

bool ModellApplication::StoppedBy(int code) {
  errorWord = code;
  TakeMissingGrids();
  return errorWord == 0;
}

int ModellApplication::NameMissingGrids(int code) {
  if (missingGrids_->Count() == 0 || couplingsChecked_) return code;
  try {
    ResolveCouplings();
  } catch (int named) {
    return named;
  }
  return code;
}

void ModellApplication::ResolveCouplings() {
  couplingsChecked_ = true;
  std::vector<StepPhase> order;
  for (const PhaseEntry& entry : profile.phases)
    if (Runs(entry.when) && std::ranges::find(order, entry.phase) == order.end())
      order.push_back(entry.phase);
  order.push_back(StepPhase::kOutput);
  couplings = CouplingGraph::Resolve(submodels, order, *log, missingGrids_->List());
  missingGrids_->EndSetUp();
}

void ModellApplication::CreatePrecipitationCorrection() {
  std::vector<meteointerpol*> inputs(interpolators.size(), nullptr);
  for (int k = 1; k <= InputCount(); ++k)
    inputs[static_cast<std::size_t>(k)] = interpolators[static_cast<std::size_t>(k)].get();
  const PrecipitationCorrectionArgs p =
      PrecipitationCorrectionArgsOf(settings, ObjectArgs(), gridRegistry->data(), inputs);
  precipitationCorrection =
      Own(std::make_unique<precicorrclass>(errorWord, p), teardown_rank::kPrecipitationCorrection);
  Check();
  precipitationCorrection->SetMaximumElevation(ini->GetMaxElevation());
  precipitationCorrection->SetInitialised(1);
}

bool ModellApplication::Wire(const teilmodellklasse& built) {
  const auto is = [&built](const teilmodellklasse* view) { return &built == view; };
  const teilmodellklasse* const known[] = {superposition,
                                           radiationCorrection,
                                           evapotranspiration,
                                           snow,
                                           interception,
                                           siltingUp,
                                           unsatzon,
                                           surfaceRouting,
                                           irrigation,
                                           groundwater,
                                           routing,
                                           specialOutput};
  if (is(superposition)) {
    // The mix leaves an interpolated input out where it has no value.
    for (int k = 1; k <= InputCount(); ++k) {
      meteointerpol& input = *interpolators[static_cast<std::size_t>(k)];
      if (superposition->Mixes(input.ResultEntry()))
        superposition->TakeCellsWithoutValue(input.ResultEntry(), input.CellsWithoutValue());
    }
  } else if (is(radiationCorrection)) {
    radiationCorrection->SetInitialised(1);
  } else if (is(evapotranspiration)) {
    evapotranspiration->SetInitialised(1);
  } else if (is(snow)) {
    if (snow->IsActive() > 0) snow->SetInitialised(1);
  } else if (is(interception)) {
    // The phases of the step follow it too.
    interceptionFirst = interception->InterceptionFirst();
  } else if (is(unsatzon)) {
    unsatzon->ComputeMaxPumping();
  } else if (is(irrigation)) {
    irrigation->SetInitialised(1);
  } else if (is(groundwater)) {
    groundwater->SetInitialised(1);
  } else if (is(routing)) {
    if (routing->IsActive() != 0) routing->SetInitialised(1);
  }
  return std::ranges::any_of(known, is);
}

void ModellApplication::SetUpTracers(teilmodellklasse& model, bool markInitialised) {
  model.InitTracers(errorWord, tracerCount, &tracers, statisticsRegistry->data(),
                    kStatisticsCapacity);
  Check();
  handOvers_.TracersSetUp(model);
  if (markInitialised) model.SetInitialised(1);
}
