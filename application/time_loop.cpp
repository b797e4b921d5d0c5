// The time loop of a model run: the steps with the program's phases, the
// Ctrl-C menu that all processes obey together, the spin-up passes and the
// temperature pre-spin-up.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <new>
#include <optional>
#include <string>

#include "application/defltuzr.h"
#include "application/modell_application.h"
#include "application/special_output_class.h"
#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"
#include "framework/parallel.h"
#include "framework/replacement_hold.h"
#include "framework/step_limits.h"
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

namespace {

constexpr int kDayMinutes = 1440;

}  // namespace

int ModellApplication::run() {
  try {
    return RunSteps();
  } catch (int code) {
    // The earlier end stays whole.
    endFiles.Discard();
    LogRunFailure(false);
    throw code;
  } catch (const std::bad_alloc&) {
    endFiles.Discard();
    LogRunFailure(true);
    throw error_code::kObjectAllocation;
  }
}

// Where memory has run short the entries may find no room: a fixed text then
// goes to stderr, and the failure leaves with its code all the same.
void ModellApplication::LogRunFailure(bool memory) noexcept {
  try {
    // An allocation of a step outside the modules' own reports.
    if (memory)
      *log << "FATAL: memory allocation error in the step of " << date.day << "." << date.month
           << "." << date.year << " " << date.hour
           << ". h: " << HandledAllocationShortfall("the run", "the step") << ": "
           << kMemoryRemedies << "[end-entry]";
    *log << "FATAL: Exception in Modellapplication::run() caught!"
         << "[end-entry]";
  } catch (...) {
    std::fputs(memory ? "FATAL: memory allocation error in a step (no room left for its entry)\n"
                      : "FATAL: the run failed (no room left for its entry)\n",
               stderr);
  }
}

int ModellApplication::RunSteps() {
  processNumber = Parallel::Rank();
  if (spinUpSwitch > 0) {
    if (doTemperaturePreSpinUp > 0) RunTemperaturePreSpinUp();
    // Choice 1 during the pre-spin-up ends the run there.
    if (repeatCnt <= 0 || interruptRequest == kEndAfterStep) {
      endOfRun = 1;
      return interruptRequest;
    }
  }
  for (int passNumber = 1;;) {
    RunStep();
    if (!endOfRun) continue;
    // After choice 1 no further pass starts: the run ends with this step.
    if (spinUpSwitch == 1 && repeatCnt > passNumber && interruptRequest != kEndAfterStep) {
      *log << "INFO: SpinUp reached end of defined time range for run #" << passNumber
           << ", resetting inputs and starting again now (repetition " << passNumber + 1 << " of "
           << repeatCnt << ")"
           << "[end-entry]";
      endOfRun = 0;
      endFiles.Place(*log);
      for (int k = 1; k <= InputCount(); ++k) {
        interpolators[static_cast<std::size_t>(k)]->Rewind();
        interpolators[static_cast<std::size_t>(k)]->ReadNextRecord();
      }
      for (teilmodellklasse* model : submodels) model->RewindInputs();
      ++passNumber;
      continue;
    }
    if (profile.lastStepInterruptIsOne && interruptRequest == 0) {
      // A Ctrl-C during the last step is not answered: the run says so; a
      // SIGTERM then cut nothing short (the program's entry says so).
      interruptRequest = TakeInterruptRequest();
      if (interruptRequest == kTerminationRequest) interruptRequest = 0;
    }
    return interruptRequest;
  }
}

void ModellApplication::TakeInputDate() {
  if (InputCount() == 0) {
    date = ModelDate{kNodataDate, kNodataDate, kNodataDate, kNodataDate};
    return;
  }
  date = ClockDate();
}

ModelDate ModellApplication::ClockDate() const {
  ModelDate record;
  interpolators[1]->GetDate(record.hour, record.day, record.month, record.year);
  // The clock's file may write a midnight either way; the step has one date.
  return calendar::StepDate(record, settings.minToIntEnd.minutes);
}

void ModellApplication::RunStep() {
  const StepTimes::Span timed(stepTimes, StepPart::kStep);
  SynchroniseInterrupt();
  TakeInputDate();
  stateDate.Step(date, stepSpan);
  EndWithTheData();
  const bool coupled = profile.externalCoupling && ini->IsCouplingActive();
  if (coupled && coupling.StartOfStep(*ini, date) && ini->HasExternalGroundwaterTable())
    unsatzon->ApplyExternalGroundwaterTable(ini->GetExternalTimeStep());
  // The grids and stacks the step writes take their places at its end. Those
  // of the run's last step wait beside their files for the state files, to
  // take their names with them once the tables hold every row (end_files.h).
  ReplacementHold replacements;
  const bool endsRun = calendar::Key(date) >= ini->endDateKey;
  if (endsRun) endFiles.Hold();
  InterpolateInputs();
  profile.updateStandardGrids(*this);
  WriteInputs();
  RunSubModels();
  WriteStepOutput();
  ReadNextRecords();
  if (endOfRun) FlushTables();
  replacements.Release(*log);
  // Inputs whose data go on past the end date run on: the end files take
  // their names once the step's rows are written.
  if (endsRun && !endOfRun) {
    FlushTables();
    endFiles.Place(*log);
  }
  log->CheckFile();
  tableFlush.StepEnded(StepEndedDay());
  if (coupled) {
    // The end of a coupling period is known from the next record's date.
    TakeInputDate();
    coupling.EndOfStep(*ini, date, endOfRun != 0);
  }
}

void ModellApplication::InterpolateInputs() {
  const StepTimes::Span timed(stepTimes, StepPart::kInterpolation);
  for (int k = 1; k <= InputCount(); ++k) {
    meteointerpol& input = *interpolators[static_cast<std::size_t>(k)];
    if (FitsStepRegression(input.Method())) input.ComputeEDRRegression(0);
  }
  const bool superposing = superposition->IsActive() != 0;
  if (!superposing) precipitationCorrection->CorrectStationPrecipitation();
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->InterpolateTimeStep(date);
  superposition->RunStep(date.hour, date.day, date.month, date.year);
  if (superposing || precipitationCorrection->GridCorrection())
    precipitationCorrection->CorrectGridPrecipitation();
}

int ModellApplication::StepMinutes(const std::vector<teilmodellklasse*>& models,
                                   const teilmodellklasse& evapotranspiration) {
  if (evapotranspiration.IsActive() != 0) return evapotranspiration.GetTimeInterval();
  for (const teilmodellklasse* model : models)
    if (model->IsActive() != 0 && model->GetTimeInterval() > 0) return model->GetTimeInterval();
  // Every section gives the model's step, also that of a module turned off,
  // when it is a step the run can take; else the day.
  const int given = evapotranspiration.GetTimeInterval();
  return kStepMinutesCheck.Accepts(given) ? given : kDayMinutes;
}

int ModellApplication::ModelStepMinutes() const {
  return StepMinutes(submodels, *evapotranspiration);
}

void ModellApplication::WriteInputs() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->OutputResultGrid();
  superposition->WriteOutput();
}

void ModellApplication::RunPhase(StepPhase phase, int subStep) {
  const StepContext step{date, subStep};
  for (teilmodellklasse* model : submodels) model->RunPhase(phase, step);
}

bool ModellApplication::Runs(PhaseWhen when) const {
  switch (when) {
    case PhaseWhen::kInterceptionFirst:
      return interceptionFirst;
    case PhaseWhen::kSnowFirst:
      return !interceptionFirst;
    default:
      return true;
  }
}

int ModellApplication::SubStepCount() const { return unsatzon ? unsatzon->GetSubSteps() : 1; }

void ModellApplication::RunSubModels() {
  const std::vector<PhaseEntry>& phases = profile.phases;
  for (std::size_t i = 0; i < phases.size();) {
    if (phases[i].when != PhaseWhen::kEverySubStep) {
      if (Runs(phases[i].when)) RunPhase(phases[i].phase);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < phases.size() && phases[end].when == PhaseWhen::kEverySubStep) ++end;
    for (int k = 1; k <= SubStepCount(); ++k)
      for (std::size_t j = i; j < end; ++j) RunPhase(phases[j].phase, k);
    i = end;
  }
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
  // A run without inputs has one step per pass.
  bool ended = true, anyEnded = false;
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->ReadNextRecord();
  for (int k = 1; k <= InputCount(); ++k) {
    const bool inputEnded = interpolators[static_cast<std::size_t>(k)]->IsEndOfInput() != 0;
    anyEnded = anyEnded || inputEnded;
    ended = ended && inputEnded;
  }
  if (anyEnded && !ended) RefuseUnevenEnds();
  endOfRun = ended || interruptRequest == kEndAfterStep ? 1 : 0;
}

void ModellApplication::RefuseUnevenEnds() const {
  // The inputs that go on would meet a clock standing still.
  std::string ends, goesOn;
  for (int k = 1; k <= InputCount(); ++k) {
    const meteointerpol& input = *interpolators[static_cast<std::size_t>(k)];
    if (input.IsEndOfInput()) {
      ends += " " + input.name;
      continue;
    }
    ModelDate next;
    input.GetDate(next.hour, next.day, next.month, next.year);
    goesOn += "\n" + input.name + ": " + calendar::Text(next);
  }
  Fatal(*log, error_code::kRecordDate, "the data of", ends, " end with the step of ",
        calendar::Text(date), ", before the end of [model_time] (", calendar::Text(settings.end),
        "), but other inputs go on with their next record:", goesOn,
        "\nevery input needs its records up to the same last date");
}

void ModellApplication::EndWithTheData() {
  if (dataEndReported || InputCount() == 0) return;
  if (calendar::HoursOf(date) >= calendar::HoursOf(settings.end)) return;
  if (!interpolators[1]->DataEndWithCurrentRecord()) return;
  // Another input with records after this one is not cut short with the
  // clock: the step runs, and the next records refuse the uneven ends.
  for (int k = 2; k <= InputCount(); ++k)
    if (!interpolators[static_cast<std::size_t>(k)]->DataEndWithCurrentRecord()) return;
  // Known before the step, so that the step writes what is due at the end
  // of the run.
  dataEndReported = true;
  *log << "WARNING: the data of " << interpolators[1]->name << " end with " << calendar::Text(date)
       << ", before the end of [model_time] (" << calendar::Text(settings.end)
       << "): the run ends with that step and writes there what is due at its end"
       << "[end-entry]";
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->EndAtCurrentDate();
  for (modelobject* object : DatedObjects())
    object->SetEndDate(date.year, date.month, date.day, date.hour);
}

// --- Ctrl-C ------------------------------------------------------------------------

void ModellApplication::SynchroniseInterrupt() {
  // The handler only sets the process-wide word; it is taken here, once per
  // step, on every process.
  // The rows of the tables are due alike on every process: a day's end is,
  // and the wall time of any process counts.
  int words[2] = {TakeInterruptRequest(), tableFlush.Due(FlushClock::Now()) ? 1 : 0};
  Parallel::AllReduceMax(words, 2);
  if (words[1] != 0) FlushTables();
  const int request = words[0];
  if (request == kTerminationRequest) {
    // A batch system's time limit: no one is there to answer a menu.
    *log << "WARNING: SIGTERM received, the run ends after this step with all outputs written"
         << "[end-entry]";
    EndAfterCurrentStep();
    return;
  }
  // The request is the same on every process by now: without a menu there is
  // no answer to share, and a step waits for no other process here.
  const bool menuShown = request == 1;
  if (!menuShown) return;
  int answer = 0;
  if (processNumber == 0) answer = AskMenu();
  Parallel::AllReduceMax(&answer, 1);
  switch (answer) {
    case 0:
      ArmInterruptHandler();
      return;
    case 1:
      EndAfterCurrentStep();
      break;
    case 2:
      Kill();
    case 3:
      FlushBuffers();
      break;
    default:
      break;
  }
  ArmInterruptHandler();
}

int ModellApplication::AskMenu() {
  *log << profile.menuText << "[end-entry]";
  return profile.readAnswer(*menuInput);
}

void ModellApplication::Kill() {
  *log << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
       << "[end-entry]";
  if (profile.killEndsQuietly) throw ProgramExit{kKilled};
  throw error_code::kKilledByMenu;
}

int ModellApplication::ReadDigitAnswer(std::istream& input) {
  char reply = '0';
  // No answer at all (a batch run without input) continues the run.
  if (!(input >> reply)) {
    input.clear();
    return 0;
  }
  return std::isdigit(static_cast<unsigned char>(reply)) ? reply - '0' : 0;
}

int ModellApplication::ReadWordAnswer(std::istream& input) {
  std::string word;
  // One word: leading white space skipped, at most kAnswerLength
  // characters kept; the rest of a longer word is left in the stream.
  input >> std::ws;
  for (int ch = input.peek();
       ch != std::char_traits<char>::eof() && !std::isspace(ch) && word.size() < kAnswerLength;
       ch = input.peek())
    word.push_back(static_cast<char>(input.get()));
  input.clear();
  const long value = std::strtol(word.c_str(), nullptr, 10);
  // Every value but a menu choice continues the run.
  return value >= 1 && value <= 3 ? static_cast<int>(value) : 0;
}

std::vector<modelobject*> ModellApplication::DatedObjects() const {
  std::vector<modelobject*> objects(submodels.begin(), submodels.end());
  objects.push_back(ini);
  return objects;
}

void ModellApplication::EndAfterCurrentStep() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->EndAtCurrentDate();
  TakeInputDate();
  for (modelobject* object : DatedObjects())
    object->SetEndDate(date.year, date.month, date.day, date.hour);
  interruptRequest = kEndAfterStep;
}

void ModellApplication::FlushBuffers() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->FlushStatistics();
  for (teilmodellklasse* model : submodels) model->FlushBuffers();
  ini->FlushGridStatistics();
  tableFlush.Flushed(FlushClock::Now());
}

void ModellApplication::FlushTables() {
  // Each write logs an entry, which at every day's end would bury the log;
  // they are dropped unless a write fails.
  DiagnosticsLog::Capture quiet(*log);
  try {
    for (int k = 1; k <= InputCount(); ++k)
      interpolators[static_cast<std::size_t>(k)]->FlushStatistics();
    for (teilmodellklasse* model : submodels) model->FlushTables();
    ini->FlushGridStatistics();
  } catch (int) {
    quiet.Replay();
    throw;
  }
  tableFlush.Flushed(FlushClock::Now());
}

bool ModellApplication::StepEndedDay() const {
  return InputCount() > 0 && calendar::EndsDay(date.hour, settings.minToIntEnd.minutes);
}

// --- temperature pre-spin-up ----------------------------------------------------------

void ModellApplication::RunTemperaturePreSpinUp() {
  processNumber = Parallel::Rank();
  if (InputCount() == 0 || interpolators[1]->name != "temperature") {
    Fatal(*log, error_code::kPreSpinUpTemperature,
          "temperature interpolation not found. This is required for pre-SpinUp! (no "
          "regions should be used for pre-SpinUp)");
  }
  meteointerpol& temperature = *interpolators[1];
  while (!endOfRun) {
    SynchroniseInterrupt();
    TakeInputDate();
    if (FitsStepRegression(temperature.Method())) temperature.ComputeEDRRegression(0);
    if (calendar::EndsDay(date.hour, settings.minToIntEnd.minutes))
      *log << "temperature pre-SpinUp " << date.day << "." << date.month << "." << date.year << " "
           << date.hour << ". h "
           << "[end-entry]";
    temperature.InterpolateTimeStep(date);
    temperature.OutputResultGrid();
    unsatzon->AccumulateDegreeDays(date.hour, date.day, date.month, date.year);
    temperature.ReadNextRecord();
    if (temperature.IsEndOfInput()) endOfRun = 1;
  }
  *log << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be "
          "set now."
       << "[end-entry]";
  unsatzon->SetPreSpinUpSoilTemperatures();
  endOfRun = 0;
  temperature.Rewind();
  temperature.ReadNextRecord();
}
