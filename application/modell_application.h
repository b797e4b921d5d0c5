#pragma once
// One model run of a control file: its construction and wiring, the time
// loop with the Ctrl-C menu and the spin-up passes, and its teardown.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "application/dump_options.h"
#include "application/external_coupling.h"
#include "application/model_settings.h"
#include "application/program_entry.h"
#include "application/tracer_ini_class.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/statistics_registry.h"
#include "framework/step_times.h"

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

  // Builds the run of controlFile; every failure is thrown as int after its
  // FATAL entry. Menu answers are read from menuInput (standard input when
  // null).
  ModellApplication(DiagnosticsLog& log, const CommandLine& commandLine,
                    const std::string& controlFile, std::istream* menuInput = nullptr);
  ~ModellApplication() override;
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // The length of a model step in minutes: that of evapotranspiration when
  // it is on, else that of the first active sub-model, else the interval
  // its section gives (1440 when that is none).
  static int StepMinutes(const std::vector<teilmodellklasse*>& models,
                         const teilmodellklasse& evapotranspiration);

  // Runs every step; returns 0, or 99 after Ctrl-C choice 1.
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

  // --- state of the run ----------------------------------------------------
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
  static constexpr int kStatisticsCapacity = StatisticsRegistry::kCapacity;

  int errorWord = 0;
  int subStepCount = 1;
  int interceptionMethod = 0;
  bool interceptionFirst = false;
  int tracerCount = 0;
  TracerTable tracers;
  // The dump options of the command line, reported when the soil model
  // takes them.
  DumpArguments dumpArguments;
  DumpOptions dumpOptions;
  ExternalCoupling coupling;
  StepTimes stepTimes = StepTimes::FromEnvironment();

  // --- the model objects ---------------------------------------------------
  std::unique_ptr<defaultini> ini;
  // Positions 1..number of inputs; position 0 stays empty. Input 1 is the
  // model clock.
  std::vector<std::unique_ptr<meteointerpol>> interpolators;
  std::unique_ptr<tracer_ini_class> tracerTable;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<expokorrklasse> radiationCorrection;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<siltingupclass> siltingUp;
  std::unique_ptr<unsatzonmodellklasse> unsatzon;
  std::unique_ptr<surfaceroutingclass> surfaceRouting;
  std::unique_ptr<irrigationclass> irrigation;
  std::unique_ptr<gwflowclass> groundwater;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<SpecialOutputClass> specialOutput;
  // The sub-models in the order of their construction; every phase of a
  // step, the flushing and the teardown go over it. The precipitation
  // correction is a model object of the inputs, not a sub-model: it is
  // called explicitly, as are the interpolators and the reader.
  std::vector<teilmodellklasse*> submodels;

 private:
  static constexpr std::int64_t kNodataDate = -9999;

  // --- construction --------------------------------------------------------
  void Construct(const CommandLine& commandLine);
  void SetUpControlFileReader();
  void CreateInterpolators();
  void CreateTracerTable();
  // Every sub-model in list order, each wired as soon as it is built.
  void CreateSubModels();
  void CreatePrecipitationCorrection();
  // Takes a newly built sub-model into the list and wires it.
  template <typename Model>
  void Adopt(std::unique_ptr<Model>& owner, std::unique_ptr<Model> made);
  // The wiring of the run: what the arrival of the sub-model built makes
  // possible, in construction order.
  void Wire(const teilmodellklasse& built);
  void InitAllTracers();
  void WireRouting();
  // The order in which the teardown finishes the objects.
  std::vector<modelobject*> FinishOrder() const;
  ModelObjectArgs ObjectArgs() const;
  SubModelArgs CommonArgs(const std::string& moduleName) const;
  // The common arguments with the soil model's zones.
  SubModelArgs SoilZoneArgs(const std::string& moduleName) const;
  // Throws a non-zero error word.
  void Check() const;
  int InputCount() const { return static_cast<int>(interpolators.size()) - 1; }

  // --- time loop -----------------------------------------------------------
  void RunStep();
  // The station corrections, every input's grid and the corrections of the
  // grids.
  void InterpolateInputs();
  // Periodic standard grids and the day's vegetation parameters.
  void UpdateStandardGrids();
  void WriteInputs();
  // One phase over every sub-model of the list.
  void RunPhase(StepPhase phase, int subStep = 0);
  void RunSubModels();
  void WriteStepOutput();
  // Advances every input; sets endOfRun when all of them have ended.
  void ReadNextRecords();
  void RunTemperaturePreSpinUp();
  void TakeInputDate();
  // Once per step on every process: a Ctrl-C of any process brings up the
  // menu on process 0, and every process obeys its answer.
  void SynchroniseInterrupt();
  int AskMenu();
  void EndAfterCurrentStep();
  // The buffers of every input, sub-model and the reader's statistics, for
  // Ctrl-C choice 3 and at the end of a run (each writes its own files).
  void FlushBuffers();
  // The sub-models with their own end-of-run date, and the reader.
  std::vector<modelobject*> DatedObjects() const;

  // --- teardown -------------------------------------------------------------
  void MarkNotInitialised();
  // Returns the code of the first state block that could not be written.
  int FinishObjects();
  void ReleaseGridRegistry();
  void ReleaseObjects();

  std::istream* menuInput = nullptr;
  int processNumber = 0;
};

std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, const CommandLine& commandLine,
                                                const std::string& controlFile);
