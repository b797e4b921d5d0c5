// The Richards programs' sub-models in their order, each wired as soon as
// it is built, and the phases of their step.
#include "programs/richards_run.h"

#include "application/defltuzr.h"
#include "application/modell_application.h"
#include "application/special_output_class.h"
#include "groundwater/gwflow.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "unsatzon/unsatzon.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

namespace richards {

namespace {

// The sub-models that carry the run's tracers, in the order of their
// registry entries.
struct TracerCarriers {
  // The pointers do not own their models: ownership goes to the run through AdoptKnown, which
  // hands back the pointer kept here.
  irrigationclass* irrigation;
  siltingupclass* siltingUp;
  gwflowclass* groundwater;
  unsatzonmodellklasse* unsatzon;
  surfaceroutingclass* surfaceRouting;
};

// Each carrier pointer is dereferenced, so this may run only after the five models are adopted.
// Snow and interception come from the run itself and must exist by then too. The order of the
// calls sets the order of the registry entries.
void InitAllTracers(ModellApplication& run, const TracerCarriers& c) {
  run.SetUpTracers(*c.irrigation, false);
  run.SetUpTracers(*run.Snow(), false);
  run.SetUpTracers(*run.Interception(), true);
  run.SetUpTracers(*c.siltingUp, true);
  run.SetUpTracers(*c.groundwater, false);
  run.SetUpTracers(*c.unsatzon, true);
  run.SetUpTracers(*c.surfaceRouting, true);
}

void UpdateStandardGrids(ModellApplication& run) {
  // Both updates get the same step date and length, so periodic grids and land use parameters
  // refer to the same moment.
  const ModelDate& d = run.StepDate();
  const int stepMinutes = run.ModelStepMinutes();
  defaultini& ini = run.Reader();
  ini.UpdatePeriodicGrids(d.hour, d.day, d.month, d.year, stepMinutes);
  ini.UpdateLanduseParameters(d.hour, d.day, d.month, d.year, stepMinutes);
}

}  // namespace

void CreateRichardsModels(ModellApplication& run) {
  // The state writers come first in the teardown, in the order of their
  // blocks in the state file: routing (10), unsatzon (20), surface routing
  // (40; silting-up, which keeps no state, before it), interception (50),
  // irrigation (60) and snow last (70).
  int& errorWord = run.ErrorWord();
  // The number given to AdoptKnown with each model sets its place in the teardown, independently
  // of the order in which the models are built here.
  const ModelSettings& settings = run.Settings();
  StatisticsEntry* const statistics = run.StatisticsTable();
  constexpr int capacity = ModellApplication::kStatisticsCapacity;
  // Comes first because the tracer setup below asks the run for its snow and interception models.
  run.CreateVerticalModels();
  // The braces set the pointers to null until each model is adopted.
  TracerCarriers carriers{};
  carriers.siltingUp = run.AdoptKnown(
      std::make_unique<siltingupclass>(errorWord, run.CommonArgs(""), statistics, capacity), 30);

  defaultini& ini = run.Reader();
  // Read once and handed on to the models that work in sub-steps, so that they share one count.
  // The reader's line for it is copied only after this call.
  const int subStepCount = ini.ReadSubSteps();
  SubModelArgs withSubSteps = run.CommonArgs("");
  withSubSteps.subStepCount = subStepCount;
  withSubSteps.subStepCountLine = ini.subStepCountLine;
  UnsatzonArgs unsatzonArgs;
  unsatzonArgs.base = withSubSteps;
  unsatzonArgs.statisticsRegistry = statistics;
  unsatzonArgs.statisticsCapacity = capacity;
  carriers.unsatzon = run.AdoptKnown(
      std::make_unique<unsatzonmodellklasse>(errorWord, unsatzonArgs, settings.irrigationTable),
      20);
  carriers.surfaceRouting =
      run.AdoptKnown(std::make_unique<surfaceroutingclass>(
                         errorWord, SurfaceRoutingArgs{withSubSteps, statistics, capacity}),
                     40);
  carriers.irrigation = run.AdoptKnown(
      std::make_unique<irrigationclass>(errorWord, run.SoilZoneArgs(""), settings.irrigationTable,
                                        statistics, capacity),
      60);
  // Starts from the soil zone arguments instead of withSubSteps, so the sub-step count has to be
  // set again.
  SubModelArgs groundwaterArgs = run.SoilZoneArgs("");
  groundwaterArgs.subStepCount = subStepCount;
  carriers.groundwater = run.AdoptKnown(
      std::make_unique<gwflowclass>(errorWord, groundwaterArgs, settings.irrigationTable), 120);
  // The last of the modules that carry tracers is built: their tracer grids
  // follow in one run of entries, before the routing's grids.
  run.WireByProgram([&] { InitAllTracers(run, carriers); });

  SubModelArgs routingArgs = run.SoilZoneArgs("");
  // Routing counts its time from the model start.
  routingArgs.end = settings.start;
  // Built after the tracer wiring, so that its own grids follow those of the tracers; it receives
  // the run's tracer count and a pointer to the run's tracer table.
  run.AdoptKnown(std::make_unique<abflussmodellklasse>(errorWord, routingArgs, settings.start,
                                                       run.TracerCount(), &run.Tracers(),
                                                       statistics, capacity),
                 10);
  // The special output needs no tracers or statistics; it gets the common arguments and the
  // sub-step count, and its number places it last in the teardown.
  SubModelArgs outputArgs = run.CommonArgs("");
  outputArgs.subStepCount = subStepCount;
  run.AdoptKnown(std::make_unique<SpecialOutputClass>(errorWord, outputArgs), 140);
}

// Built once on the first call and shared by the runs of all control files, so nothing specific to
// one run belongs in it.
const RunProfile& RichardsRun() {
  static const RunProfile richards = [] {
    RunProfile p;
    p.sourceUnit = "modapuzr";
    p.readerVariant = defaultini::kRichardsVariant;
    p.spinUp = true;
    p.externalCoupling = true;
    p.dumpOptions = true;
    // Stored as a function for the shared driver to call; the sub-models do not exist yet when the
    // profile is built.
    p.createSubModels = CreateRichardsModels;
    using enum StepPhase;
    using When = PhaseWhen;
    // The list order is the order within a step. Interception stands on both sides of snow under
    // opposite conditions, so the chosen setting decides which of the two entries applies. The
    // sub-step entries are marked to repeat, between the phases that begin and end the step.
    p.phases = {{kRadiation},
                {kPotentialEvapotranspiration},
                {kIrrigation},
                {kSnowEvaporation},
                {kInterception, When::kInterceptionFirst},
                {kSnow},
                {kInterception, When::kSnowFirst},
                {kSiltingUp},
                {kBeginStep},
                {kBeginStepAfterSurface},
                {kSubStep, When::kEverySubStep},
                {kSubStepAfterSurface, When::kEverySubStep},
                {kEndStep},
                {kEndStepAfterSurface}};
    p.updateStandardGrids = UpdateStandardGrids;
    p.menuText =
        "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
        "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
        "buffers and go on\n\nchoose one of the above options: ";
    // Reads the reply to the menu text above, whose options are the digits 0 to 3; the two have to
    // be changed together.
    p.readAnswer = ModellApplication::ReadDigitAnswer;
    p.endEntries = {"reached end of simulation sucessfully"};
    p.setUpEndEntry = "end of initialization reached...";
    p.registryFreed = "o.k.\n";
    p.removingModules = "deleting modules...";
    return p;
  }();
  return richards;
}

std::unique_ptr<ModelRun> MakeRichardsRun(DiagnosticsLog& log, const CommandLine& commandLine,
                                          const std::string& controlFile) {
  // The profile is a static object, so it outlives the application built with it here. The caller
  // owns the returned run.
  return std::make_unique<ModellApplication>(log, commandLine, controlFile, nullptr, RichardsRun());
}

}  // namespace richards
