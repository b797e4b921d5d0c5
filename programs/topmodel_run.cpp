// The TOPMODEL program's sub-models in their order, each wired as soon as
// what it needs exists, and the phases of its step.
#include "programs/topmodel_run.h"

#include "application/defltuzr.h"
#include "application/modell_application.h"
#include "application/special_output_class.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"
#include "vertical/etpetr.h"
#include "vertical/interzep.h"

namespace topmodel {

namespace {

// Routing (10) starts the state file, the soil model (20) and snow (70)
// append their blocks.
constexpr int kRoutingRank = 10;
constexpr int kSoilRank = 20;
constexpr int kSpecialOutputRank = 140;

void CreateRouting(ModellApplication& run) {
  // The routing works on the soil model's subbasins.
  SubModelArgs routingArgs = run.SoilZoneArgs("");
  // Routing counts its time from the model start.
  routingArgs.end = run.Settings().start;
  abflussmodellklasse* routing = nullptr;
  // Adopting it connects its hand-overs: the read mode, the lakes, the
  // soil's runoff with which it starts, and its state.
  run.Adopt(routing,
            std::make_unique<abflussmodellklasse>(
                run.ErrorWord(), routingArgs, run.Settings().start, run.TracerCount(),
                &run.Tracers(), run.StatisticsTable(), ModellApplication::kStatisticsCapacity),
            kRoutingRank, true);
  run.WireByProgram([&] {
    if (routing->IsActive() != 0) routing->SetInitialised(1);
  });
}

void WireSoilModel(ModellApplication& run, infiltrationsmodellklasse& soil) {
  run.OpenRunState(soil.GetStateFileName(), soil.GetStorageReadMode());
  // Once it has its tracers, snow takes the soil's state file.
  run.SetUpTracers(*run.Snow(), false);
  run.SetUpTracers(*run.Interception(), true);
  run.SetUpTracers(soil, true);
}

void CreateTopmodelModels(ModellApplication& run) {
  // No sub-model of this build carries tracers.
  run.WithoutTracers();
  run.CreateVerticalModels();
  // The program's state file holds the routing's, the soil model's and
  // snow's blocks: interception starts empty every run.
  run.WithholdHandOver("state_file", *run.Interception());
  run.WireByProgram([&run] { run.Evapotranspiration()->LinkSoilMoistureGrids(); });

  StatisticsEntry* const registry = run.StatisticsTable();
  constexpr int capacity = ModellApplication::kStatisticsCapacity;
  infiltrationsmodellklasse* soil = nullptr;
  run.Adopt(soil,
            std::make_unique<infiltrationsmodellklasse>(
                run.ErrorWord(), SoilModelArgs{run.CommonArgs(""), registry, capacity}),
            kSoilRank, true);
  run.WireByProgram([&] { WireSoilModel(run, *soil); });
  CreateRouting(run);
  SpecialOutputClass* specialOutput = nullptr;
  run.Adopt(specialOutput,
            std::make_unique<SpecialOutputClass>(run.ErrorWord(), run.CommonArgs("")),
            kSpecialOutputRank, true);
}

void UpdateStandardGrids(ModellApplication& run) {
  const ModelDate& d = run.StepDate();
  const int stepMinutes = run.ModelStepMinutes();
  defaultini& ini = run.Reader();
  ini.UpdatePeriodicGrids(d.hour, d.day, d.month, d.year, stepMinutes);
  // The soil model's stores follow a changing root depth.
  ini.UpdateLanduseParametersTopmodel(d.hour, d.day, d.month, d.year, stepMinutes);
}

}  // namespace

const RunProfile& TopmodelRun() {
  static const RunProfile topmodel = [] {
    RunProfile p;
    p.sourceUnit = "modappli";
    p.readerVariant = defaultini::kTopmodelVariant;
    p.createSubModels = CreateTopmodelModels;
    using enum StepPhase;
    using When = PhaseWhen;
    // Snow's step ends (kEndStep) right after it begins: the soil takes the
    // snow cover's outflow of this step. Then the soil step, the real
    // evapotranspiration drawn from the soil store and the routing of the
    // soil's runoff.
    p.phases = {{kRadiation},
                {kPotentialEvapotranspiration},
                {kSnowEvaporation},
                {kInterception, When::kInterceptionFirst},
                {kSnow},
                {kEndStep},
                {kInterception, When::kSnowFirst},
                {kBeginStep},
                {kEndStepAfterSurface}};
    p.updateStandardGrids = UpdateStandardGrids;
    p.menuText =
        "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
        "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
        "buffers and go on with simulation\n\nchoose one of the above options: ";
    p.readAnswer = ModellApplication::ReadWordAnswer;
    p.killEndsQuietly = false;
    p.lastStepInterruptIsOne = true;
    p.endEntries = {"end of simulation reached successfully!", "free memory ..."};
    p.inputsFreed = "meteointerpolators are freed...";
    p.registryFreed = "o.k.";
    p.removingModules = "now removing modules...o.k.\n\nthe end.";
    return p;
  }();
  return topmodel;
}

std::unique_ptr<ModelRun> MakeTopmodelRun(DiagnosticsLog& log, const CommandLine& commandLine,
                                          const std::string& controlFile) {
  return std::make_unique<ModellApplication>(log, commandLine, controlFile, nullptr, TopmodelRun());
}

}  // namespace topmodel
