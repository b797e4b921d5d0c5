#pragma once
// One model run of a control file, for every program: its construction and
// wiring, the time loop with the Ctrl-C menu and the spin-up passes, and its
// teardown. A program's sub-models and phases come with its RunProfile.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/coupling_graph.h"
#include "application/external_coupling.h"
#include "application/hand_over_wiring.h"
#include "application/model_settings.h"
#include "application/program_entry.h"
#include "application/run_profile.h"
#include "application/run_state_block.h"
#include "application/state_date.h"
#include "framework/end_files.h"
#include "framework/flush_clock.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/section_search.h"
#include "framework/statistics_registry.h"
#include "framework/step_times.h"
#include "framework/user_file_lines.h"
#include "submodel_base/dump_options.h"
#include "submodel_base/missing_grids.h"
#include "submodel_base/tracer_ini_class.h"

class defaultini;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class modelobject;
class teilmodellklasse;
struct SubModelArgs;
struct ModelObjectArgs;
enum class StepPhase;

class ModellApplication : public memory_handling, public ModelRun {
 public:
  // The value of interruptRequest after Ctrl-C choice 1: the run ends after
  // the current step with all its outputs.
  static constexpr int kEndAfterStep = 99;
  // Exit code of Ctrl-C choice 2: the program ends at once.
  static constexpr int kKilled = 98;
  static constexpr int kStatisticsCapacity = StatisticsRegistry::kCapacity;

  // Builds the run of controlFile with the sub-models of profile; every
  // failure is thrown as int after its FATAL entry. Menu answers are read
  // from menuInput (standard input when null).
  ModellApplication(DiagnosticsLog& log, const CommandLine& commandLine,
                    const std::string& controlFile, std::istream* menuInput,
                    const RunProfile& profile);
  ~ModellApplication() override;
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // The length of a model step in minutes: that of evapotranspiration when
  // it is on, else that of the first active sub-model, else the interval
  // its section gives (1440 when that is none).
  static int StepMinutes(const std::vector<teilmodellklasse*>& models,
                         const teilmodellklasse& evapotranspiration);

  // The menu answers: one character taken as a digit, or one word of at
  // most kAnswerLength characters taken by its leading digits (and sign).
  static int ReadDigitAnswer(std::istream& input);
  static constexpr std::size_t kAnswerLength = 300;
  static int ReadWordAnswer(std::istream& input);

  // Runs every step; returns 0, 99 after Ctrl-C choice 1, or 1 after a
  // Ctrl-C in the last step where the profile says so.
  int run() override;
  // Flushes, finishes (the state-file blocks) and releases everything.
  void ClearMemory() override;

  // The exchange with a coupled model.
  void WriteSemaphoreFile(const std::string& fileName, const std::string& content) {
    coupling.WriteSemaphoreFile(fileName, content);
  }
  virtual std::int64_t Delay(std::int64_t ticks) { return coupling.Delay(ticks); }
  virtual int WaitForFile(const std::string& path, std::int64_t ticks) {
    return coupling.WaitForFile(path, ticks);
  }

  // --- what a program's list and the step's grid updates see of the run ----
  int& ErrorWord() { return errorWord; }
  const ModelSettings& Settings() const { return settings; }
  // The date of the step being run.
  const ModelDate& StepDate() const { return date; }
  bool InterceptionFirst() const { return interceptionFirst; }
  int TracerCount() const { return tracerCount; }
  TracerTable& Tracers() { return tracers; }
  // For a program whose sub-models carry no tracers.
  void WithoutTracers() { tracerCount = 0; }
  StatisticsEntry* StatisticsTable() { return statisticsRegistry->data(); }
  defaultini& Reader() const { return *ini; }
  // The sub-models every program has; null where it has none.
  schneemodellklasse* Snow() const { return snow; }
  interzeptionsmodellklasse* Interception() const { return interception; }
  verdunstungsmodellklasse* Evapotranspiration() const { return evapotranspiration; }
  unsatzonmodellklasse* UnsaturatedZone() const { return unsatzon; }
  // The sub-models in list order.
  const std::vector<teilmodellklasse*>& SubModels() const { return submodels; }
  // What the sub-models hand each other, once all of them are built.
  const CouplingGraph& Couplings() const { return couplings; }
  // The control-file sections the set-up's readers sought on this process.
  const std::vector<SoughtSection>& SectionsSought() const { return sectionsSought_; }
  // What the set-up handed from one sub-model to another, in its order.
  using HandOver = HandOverWiring::HandOver;
  const std::vector<HandOver>& HandOvers() const { return handOvers_.HandOvers(); }

  // --- for a program's createSubModels ---------------------------------------
  // Takes over a newly built sub-model with its teardown rank, checks the
  // error word, lists it, connects the hand-overs it now completes
  // (HandOverWiring::Join) and gives it what the driver itself sets. A
  // sub-model that neither Wire nor the program (wiredByProgram) knows gets
  // its tracers once the list is complete (WireAddedModules). Once a
  // sub-model has stopped at a missing grid, the rest are built unwired,
  // only to find theirs.
  template <typename Model>
  void Adopt(Model*& view, std::unique_ptr<Model> made, int rank, bool wiredByProgram = false) {
    view = Own(std::move(made), rank);
    submodels.push_back(view);
    const bool stopped = TakeMissingGrids();
    Check();
    if (!stopped && !WireBuilt(*view) && !wiredByProgram) added_.push_back(view);
  }
  // Adopts a sub-model into the driver's own view of it, through which Wire
  // and the steps reach it (the soil model's dump options and spin-up, the
  // special output's files); a program that wires the sub-model itself
  // adopts it into a view of its own instead.
  template <typename Model>
  Model* AdoptKnown(std::unique_ptr<Model> made, int rank) {
    Model*& view = KnownView(static_cast<Model*>(nullptr));
    Adopt(view, std::move(made), rank);
    return view;
  }
  // False once a sub-model has stopped at a missing grid.
  bool Wiring() const { return !missingGrids_->Stopped(); }
  // A program's wiring of its own sub-models: skipped once the set-up has
  // stopped, and a grid it misses stops the set-up as one the list's
  // wiring misses.
  template <typename Body>
  void WireByProgram(Body&& body) {
    if (!Wiring()) return;
    try {
      body();
    } catch (int code) {
      if (!StoppedBy(code)) throw;
    }
  }
  // Keeps the hand-over of name from the listed sub-model user.
  void WithholdHandOver(std::string_view name, const teilmodellklasse& user) {
    handOvers_.Withhold(name, user);
  }
  // Gives the sub-model the run's tracers, then connects the hand-overs
  // that waited for them; markInitialised when that completes its set-up.
  void SetUpTracers(teilmodellklasse& model, bool markInitialised);
  // Regional superposition, the corrections, evapotranspiration, snow and
  // interception: the sub-models every program starts with.
  void CreateVerticalModels();
  ModelObjectArgs ObjectArgs() const;
  SubModelArgs CommonArgs(const std::string& moduleName) const;
  // What the constructor of the sub-model built next takes from one built
  // before: the offer of the one that declares name provided. The next
  // sub-model must declare it; adopting it counts the hand-over.
  template <typename T>
  T HandToConstructor(std::string_view name) {
    return handOvers_.ForConstructor<T>(name, submodels);
  }
  // The common arguments with the soil model's zones ("soil_zones").
  SubModelArgs SoilZoneArgs(const std::string& moduleName);
  // Throws a non-zero error word.
  void Check() const;
  // As soon as the soil model gives the state file's name and read mode:
  // the [run_state] block checked before any other block is read.
  void OpenRunState(const std::string* stateFileName, int readMode);
  // The run's model step in minutes, as StepMinutes finds it among its
  // sub-models: the date checks of the inputs and the daily updates of the
  // grids and the vegetation take it.
  int ModelStepMinutes() const;

 protected:
  // The sub-models' share of a step: the profile's phase list.
  virtual void RunSubModels();

 private:
  static constexpr std::int64_t kNodataDate = -9999;

  // --- state of the run ----------------------------------------------------
  // The control file's lines, for the places its readers name: read once
  // for the whole run, however many values name theirs.
  KeptUserFileLines userFileLines_;
  int initComplete = 0;
  // 0, or 99 once Ctrl-C choice 1 was taken. The signal handler only sets
  // the process-wide word, which the loop takes once per step.
  int interruptRequest = 0;
  std::int16_t endOfRun = 0;
  ModelDate date{kNodataDate, kNodataDate, kNodataDate, kNodataDate};
  std::string controlFileName;

  ModelSettings settings;
  int spinUpSwitch = 0;
  int doTemperaturePreSpinUp = 0;
  int repeatCnt = 0;
  std::vector<HRURecord> hruList;

  std::unique_ptr<GridRegistry> gridRegistry;
  std::unique_ptr<StatisticsRegistry> statisticsRegistry;

  int errorWord = 0;
  bool interceptionFirst = false;
  int tracerCount = 0;
  TracerTable tracers;
  // The dump options of the command line, reported before the sub-models
  // that take them with their settings are built.
  DumpArguments dumpArguments;
  DumpOptions dumpOptions;
  ExternalCoupling coupling;
  StepTimes stepTimes = StepTimes::FromEnvironment();
  FlushClock tableFlush{FlushClock::Now()};

  // --- the model objects ---------------------------------------------------
  // Every object below is owned by the run, ranked for the teardown; these
  // are views of it, null where the program has no such sub-model.
  defaultini* ini = nullptr;
  // Positions 1..number of inputs; position 0 stays empty. Input 1 is the
  // model clock.
  std::vector<std::unique_ptr<meteointerpol>> interpolators;
  tracer_ini_class* tracerTable = nullptr;
  RegionalSuperposition* superposition = nullptr;
  precicorrclass* precipitationCorrection = nullptr;
  expokorrklasse* radiationCorrection = nullptr;
  verdunstungsmodellklasse* evapotranspiration = nullptr;
  schneemodellklasse* snow = nullptr;
  interzeptionsmodellklasse* interception = nullptr;
  siltingupclass* siltingUp = nullptr;
  unsatzonmodellklasse* unsatzon = nullptr;
  surfaceroutingclass* surfaceRouting = nullptr;
  irrigationclass* irrigation = nullptr;
  gwflowclass* groundwater = nullptr;
  abflussmodellklasse* routing = nullptr;
  SpecialOutputClass* specialOutput = nullptr;
  // The views above that a program's list adopts into (AdoptKnown).
  siltingupclass*& KnownView(siltingupclass*) { return siltingUp; }
  unsatzonmodellklasse*& KnownView(unsatzonmodellklasse*) { return unsatzon; }
  surfaceroutingclass*& KnownView(surfaceroutingclass*) { return surfaceRouting; }
  irrigationclass*& KnownView(irrigationclass*) { return irrigation; }
  gwflowclass*& KnownView(gwflowclass*) { return groundwater; }
  abflussmodellklasse*& KnownView(abflussmodellklasse*) { return routing; }
  SpecialOutputClass*& KnownView(SpecialOutputClass*) { return specialOutput; }
  // The sub-models in the order of their construction; every phase of a
  // step and the flushing go over it. The precipitation correction is a
  // model object of the inputs, not a sub-model: it is called explicitly,
  // as are the interpolators and the reader.
  std::vector<teilmodellklasse*> submodels;
  CouplingGraph couplings;
  std::vector<SoughtSection> sectionsSought_;
  HandOverWiring handOvers_;
  // The sub-models wired from their declarations.
  std::vector<teilmodellklasse*> added_;
  // The required grids the sub-models missed, and how many of them the
  // set-up has taken note of; whether the couplings have been checked.
  std::unique_ptr<MissingGrids> missingGrids_ = std::make_unique<MissingGrids>();
  std::size_t missingTaken_ = 0;
  bool couplingsChecked_ = false;

  struct RankedObject {
    int rank;
    std::unique_ptr<modelobject> object;
  };
  template <typename Object>
  Object* Own(std::unique_ptr<Object> made, int rank) {
    Object* view = made.get();
    owned.push_back({rank, std::move(made)});
    return view;
  }

  // --- construction --------------------------------------------------------
  void Construct(const CommandLine& commandLine);
  void SetUpControlFileReader();
  void CreateInterpolators();
  void CreateTracerTable();
  void CreatePrecipitationCorrection();
  // What the driver itself gives the sub-model built, once its hand-overs
  // are connected: the order of the phases, the soil's pumping limits and
  // the marks of a finished set-up, in construction order (a program with
  // sub-models of its own does this itself); it changes no other module.
  // False for a sub-model it does not know.
  bool Wire(const teilmodellklasse& built);
  // Its hand-overs connected (HandOverWiring::Join), then Wire, except
  // that a grid either misses stops the set-up like one a constructor
  // misses.
  bool WireBuilt(teilmodellklasse& built);
  // A sub-model that stopped at a missing grid (error word 33, a miss
  // recorded since the last call) stops the set-up and clears the word;
  // true once the set-up has stopped.
  bool TakeMissingGrids();
  // A code thrown while the list is built: true when it was a missing grid,
  // which stops the set-up (the error word cleared); else it stays in the
  // error word.
  bool StoppedBy(int code);
  // After a construction that threw: the run's missing grids, if any, in
  // the one entry of the coupling check, which gives the code to throw.
  int NameMissingGrids(int code);
  // The sub-models that the program's wiring does not know, in list
  // order: their tracers set up when they declare a tracer store
  // ("concstor_tracer_*_" and their name), then marked initialised.
  void WireAddedModules();
  // Resolves the couplings the listed sub-models declare against the phase
  // order of this run's steps (throws 33 naming every fault) and logs them.
  void ResolveCouplings();
  int InputCount() const { return static_cast<int>(interpolators.size()) - 1; }

  // --- time loop -----------------------------------------------------------
  void RunStep();
  // The station corrections, every input's grid and the corrections of the
  // grids.
  void InterpolateInputs();
  void WriteInputs();
  // One phase over every sub-model of the list.
  void RunPhase(StepPhase phase, int subStep = 0);
  bool Runs(PhaseWhen when) const;
  int SubStepCount() const;
  void WriteStepOutput();
  // Advances every input; sets endOfRun when all of them have ended.
  void ReadNextRecords();
  // Some inputs ended and others did not: the inputs that ended and the
  // dates the others stand at.
  [[noreturn]] void RefuseUnevenEnds() const;
  // When the clock's data end with this step, before the end of
  // [model_time]: one WARNING, and every input and object ends with it.
  void EndWithTheData();
  // Every input's records follow each other by the model's step.
  void HandModelStepToInputs();
  // A warm start whose first step is not the one after the state's: one
  // WARNING on process 0.
  void WarnOfAGapToTheState();
  void RunTemperaturePreSpinUp();
  // The step's date: the model clock's record date, a midnight in the form
  // of the steps' days (calendar::StepDate).
  void TakeInputDate();
  ModelDate ClockDate() const;
  // Once per step on every process: a Ctrl-C of any process brings up the
  // menu on process 0, and every process obeys its answer.
  void SynchroniseInterrupt();
  int AskMenu();
  // Ctrl-C choice 2.
  [[noreturn]] void Kill();
  void EndAfterCurrentStep();
  // The buffers of every input, sub-model and the reader's statistics, for
  // Ctrl-C choice 3 and at the end of a run (each writes its own files).
  void FlushBuffers();
  // The rows of every table and point file, at a day's end of model time or
  // after some seconds of wall time, without log entries unless one fails.
  void FlushTables();
  // The steps of every pass; the run's exit code.
  int RunSteps();
  // Whether the step just run was the last of its day (calendar::EndsDay),
  // as the day's grids and sums count it.
  bool StepEndedDay() const;
  // The sub-models with their own end-of-run date, and the reader.
  std::vector<modelobject*> DatedObjects() const;

  // --- teardown -------------------------------------------------------------
  void MarkNotInitialised();
  // The flush of the run's end; the code of the first part that failed on
  // this process, 0 when none did.
  int FlushBuffersAtTheEnd();
  // Returns the code of the first part of the end that failed (failure, a
  // part before it), of a state block that could not be written, or 0.
  int FinishObjects(int failure);
  void ReleaseGridRegistry();
  void ReleaseObjects();
  void LogEntry(const std::string& text);
  // The FATAL entries of a failed end, the memory's first where given;
  // throws nothing.
  void LogEndFailure(const char* memoryEntry) noexcept;
  // The FATAL entries of a failed step (memory: an allocation of the step
  // outside the modules' own reports); throws nothing.
  void LogRunFailure(bool memory) noexcept;

  const RunProfile& profile;
  RunStateBlock runState;
  // The model's step, and where the last step run lies, which the state
  // files keep.
  StepSpan stepSpan;
  StateDate stateDate;
  // The grids and stacks of the last step, which take their names with the
  // state files.
  EndFiles endFiles;
  std::vector<RankedObject> owned;
  std::istream* menuInput = nullptr;
  int processNumber = 0;
  bool dataEndReported = false;
};
