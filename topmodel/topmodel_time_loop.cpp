// The time loop of a TOPMODEL run: the inputs, the sub-models' phases in
// this build's order, the step's output, and the Ctrl-C menu at the top of
// a step.
#include <cctype>
#include <cstdlib>
#include <istream>
#include <string>

#include "application/defltuzr.h"
#include "application/special_output_class.h"
#include "application/teilmod.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/interrupt_signals.h"
#include "meteo/interpolation_method.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"
#include "topmodel/topmodel_application.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"

namespace topmodel {

namespace {

constexpr int kDayMinutes = 1440;

}  // namespace

int ModellApplication::run() {
  try {
    while (endOfRun == 0) RunStep();
    // A Ctrl-C during the last step is not answered: the run says so.
    if (interruptRequest == 0) interruptRequest = TakeInterruptRequest();
    // A SIGTERM during the last step found the run ending with every output.
    if (interruptRequest == kTerminationRequest) interruptRequest = kEndAfterStep;
    return interruptRequest;
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::run() caught!"
         << "[end-entry]";
    throw;
  }
}

void ModellApplication::RunStep() {
  if (interruptRequest == 0) {
    const int request = TakeInterruptRequest();
    if (request == 1) AnswerInterrupt();
    // A batch system's time limit: no one is there to answer a menu.
    if (request == kTerminationRequest) EndAfterCurrentStep();
  }
  TakeInputDate();
  InterpolateInputs();
  UpdateStandardGrids();
  WriteInputs();
  RunSubModels();
  WriteStepOutput();
  ReadNextRecords();
}

void ModellApplication::TakeInputDate() {
  if (InputCount() == 0) {
    date = ModelDate{kNodataDate, kNodataDate, kNodataDate, kNodataDate};
    return;
  }
  interpolators[1]->GetDate(date.hour, date.day, date.month, date.year);
}

void ModellApplication::InterpolateInputs() {
  for (int k = 1; k <= InputCount(); ++k) {
    meteointerpol& input = *interpolators[static_cast<std::size_t>(k)];
    if (FitsStepRegression(input.Method())) input.ComputeEDRRegression(0);
  }
  const bool superposing = superposition->IsActive() != 0;
  if (!superposing) precipitationCorrection->CorrectStationPrecipitation();
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->InterpolateTimeStep(date);
  superposition->RunStep(date.hour, date.day, date.month, date.year);
  if (superposing || precipitationCorrection->gridCorrection)
    precipitationCorrection->CorrectGridPrecipitation();
}

void ModellApplication::UpdateStandardGrids() {
  const int stepMinutes =
      evapotranspiration->IsActive() != 0 ? evapotranspiration->GetTimeInterval() : kDayMinutes;
  ini->UpdatePeriodicGrids(date.hour, date.day, date.month, date.year, stepMinutes);
  // The soil model's stores follow a changing root depth.
  const auto soilGrid = [this](const char* gridName) {
    const int entry = ini->FindGrid(gridName);
    return entry > 0 ? (*gridRegistry)[entry].grid : nullptr;
  };
  ini->UpdateLanduseParametersTopmodel(
      date.hour, date.day, date.month, date.year, stepMinutes, soilGrid("soil_storage_old"),
      soilGrid("saturated_soil_partition"), soilGrid("inaktive_field_capacity"),
      soilGrid("inaktive_soil_moisture"));
}

void ModellApplication::WriteInputs() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->OutputResultGrid();
  superposition->WriteOutput();
}

void ModellApplication::RunPhase(StepPhase phase) {
  const StepContext step{date, 0};
  for (teilmodellklasse* model : submodels) model->RunPhase(phase, step);
}

void ModellApplication::RunSubModels() {
  RunPhase(StepPhase::kRadiation);
  RunPhase(StepPhase::kPotentialEvapotranspiration);
  RunPhase(StepPhase::kSnowEvaporation);
  // Snow's step ends (kEndStep) right after it begins: the soil takes the
  // snow cover's outflow of this step.
  if (interceptionFirst) {
    RunPhase(StepPhase::kInterception);
    RunPhase(StepPhase::kSnow);
    RunPhase(StepPhase::kEndStep);
  } else {
    RunPhase(StepPhase::kSnow);
    RunPhase(StepPhase::kEndStep);
    RunPhase(StepPhase::kInterception);
  }
  // The soil step, then the real evapotranspiration drawn from the soil
  // store and the routing of the soil's runoff.
  RunPhase(StepPhase::kBeginStep);
  RunPhase(StepPhase::kEndStepAfterSurface);
}

void ModellApplication::WriteStepOutput() {
  const ModelDate& d = date;
  ini->OutputStandardGrids(d.hour, d.day, d.month, d.year);
  ini->OutputVariableGrids(d.hour, d.day, d.month, d.year);
  ini->ResetGridStatistics();
  ini->AccumulateGridStatistics();
  ini->WriteGridStatistics(d.hour, d.day, d.month, d.year);
  RunPhase(StepPhase::kOutput);
}

void ModellApplication::ReadNextRecords() {
  if (InputCount() < 1) {
    endOfRun = 1;
    return;
  }
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->ReadNextRecord();
  endOfRun = 1;
  for (int k = 1; k <= InputCount(); ++k)
    if (!interpolators[static_cast<std::size_t>(k)]->IsEndOfInput()) endOfRun = 0;
  if (interruptRequest == kEndAfterStep) endOfRun = 1;
}

// --- Ctrl-C ------------------------------------------------------------------------

int ModellApplication::ReadAnswer(std::istream& input) {
  char word[kAnswerLength + 1] = {};
  std::size_t length = 0;
  // One word: leading white space skipped, at most kAnswerLength
  // characters kept; the rest of a longer word is left in the stream.
  input >> std::ws;
  for (int ch = input.peek();
       ch != std::char_traits<char>::eof() && !std::isspace(ch) && length < kAnswerLength;
       ch = input.peek())
    word[length++] = static_cast<char>(input.get());
  input.clear();
  const long value = std::strtol(word, nullptr, 10);
  // Every value but a menu choice continues the run.
  return value >= 1 && value <= 3 ? static_cast<int>(value) : 0;
}

void ModellApplication::AnswerInterrupt() {
  interruptRequest = 0;
  *log << "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
          "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
          "buffers and go on with simulation\n\nchoose one of the above options: "
       << "[end-entry]";
  switch (ReadAnswer(*menuInput)) {
    case 1:
      EndAfterCurrentStep();
      break;
    case 2:
      *log << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
           << "[end-entry]";
      throw error_code::kKilledByMenu;
    case 3:
      FlushMenu();
      break;
    default:
      break;
  }
  ArmInterruptHandler();
}

void ModellApplication::EndAfterCurrentStep() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->EndAtCurrentDate();
  TakeInputDate();
  for (modelobject* object :
       {static_cast<modelobject*>(radiationCorrection.get()),
        static_cast<modelobject*>(superposition.get()),
        static_cast<modelobject*>(evapotranspiration.get()), static_cast<modelobject*>(snow.get()),
        static_cast<modelobject*>(interception.get()), static_cast<modelobject*>(soil.get()),
        static_cast<modelobject*>(routing.get()), static_cast<modelobject*>(ini.get()),
        static_cast<modelobject*>(specialOutput.get())})
    object->SetEndDate(date.year, date.month, date.day, date.hour);
  interruptRequest = kEndAfterStep;
}

void ModellApplication::FlushMenu() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->FlushStatistics();
  for (teilmodellklasse* model : submodels) model->FlushBuffers();
  ini->FlushGridStatistics();
}

}  // namespace topmodel
