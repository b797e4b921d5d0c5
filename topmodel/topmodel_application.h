#pragma once
// One run of the TOPMODEL program: the sub-models of the build set up in
// their order and wired, the time loop with its Ctrl-C menu, and the
// tear-down that writes the state file's blocks in their order.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "application/model_settings.h"
#include "application/program_entry.h"
#include "application/tracer_ini_class.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/statistics_registry.h"

class defaultini;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;
class modelobject;
class teilmodellklasse;
struct SubModelArgs;
struct ModelObjectArgs;
enum class StepPhase;

namespace topmodel {

class ModellApplication : public memory_handling, public ModelRun {
 public:
  // interruptRequest after Ctrl-C choice 1: the run ends after the step.
  static constexpr int kEndAfterStep = 99;
  // The answer word of the menu is read with this bound.
  static constexpr std::size_t kAnswerLength = 300;

  // Builds the run of controlFile; a failure is thrown as int after its
  // FATAL entries. Menu answers come from menuInput (standard input when
  // null).
  ModellApplication(DiagnosticsLog& log, const std::string& controlFile,
                    std::istream* menuInput = nullptr);
  ~ModellApplication() override;
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // Runs every step; returns 0, 99 after Ctrl-C choice 1, or 1 when Ctrl-C
  // came during the last step.
  int run() override;
  // Flushes, finishes (the state-file blocks) and releases everything; a
  // state block that could not be written is thrown (18) at the end.
  void ClearMemory() override;

  // The menu's choice 1..3, else 0: one word of at most kAnswerLength
  // characters taken by its leading digits (and sign); no word at all is 0.
  static int ReadAnswer(std::istream& input);

  // --- state of the run ----------------------------------------------------
  // 1 once the set-up has completed, 0 again after the tear-down.
  int initialised = 0;
  // 0 none, 1 Ctrl-C pressed and not answered, 99 end after this step.
  int interruptRequest = 0;
  std::int16_t endOfRun = 0;
  ModelDate date{kNodataDate, kNodataDate, kNodataDate, kNodataDate};
  std::string controlFileName;
  ModelSettings settings;
  int interceptionMethod = 0;
  bool interceptionFirst = false;

  std::unique_ptr<GridRegistry> gridRegistry;
  std::unique_ptr<StatisticsRegistry> statisticsRegistry;
  static constexpr int kStatisticsCapacity = StatisticsRegistry::kCapacity;
  int errorWord = 0;
  int tracerCount = 0;
  TracerTable tracers;

  // --- the model objects ---------------------------------------------------
  std::unique_ptr<defaultini> ini;
  // Positions 1..number of inputs; input 1 is the model clock.
  std::vector<std::unique_ptr<meteointerpol>> interpolators;
  std::unique_ptr<tracer_ini_class> tracerTable;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<expokorrklasse> radiationCorrection;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<infiltrationsmodellklasse> soil;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<SpecialOutputClass> specialOutput;
  // The sub-models in the order of their construction: the phases of a
  // step and the menu's flush go over it.
  std::vector<teilmodellklasse*> submodels;

 protected:
  // The sub-models' share of a step, after the inputs and before the
  // step's output.
  virtual void RunSubModels();

 private:
  static constexpr std::int64_t kNodataDate = -9999;

  // --- set-up (topmodel_application.cpp) ------------------------------------
  void Construct();
  void SetUpControlFileReader();
  void CreateInterpolators();
  void CreateTracerTable();
  void CreateCorrections();
  void CreateVerticalModels();
  void CreateSoilModel();
  void CreateRouting();
  template <typename Model>
  void Adopt(std::unique_ptr<Model>& owner, std::unique_ptr<Model> made);
  ModelObjectArgs ObjectArgs() const;
  SubModelArgs CommonArgs(const std::string& moduleName) const;
  void Check() const;
  int InputCount() const { return static_cast<int>(interpolators.size()) - 1; }

  // --- time loop (topmodel_time_loop.cpp) -----------------------------------
  void RunStep();
  void TakeInputDate();
  void InterpolateInputs();
  void UpdateStandardGrids();
  void WriteInputs();
  void RunPhase(StepPhase phase);
  void WriteStepOutput();
  void ReadNextRecords();
  void AnswerInterrupt();
  void EndAfterCurrentStep();
  void FlushMenu();

  // --- tear-down (topmodel_teardown.cpp) ------------------------------------
  void FlushAtEnd();
  void MarkNotInitialised();
  // Returns the code of the first state block that could not be written.
  int FinishObjects();
  void ReleaseGridRegistry();
  void ReleaseObjects();

  std::istream* menuInput = nullptr;
};

// The run of one control file, for the program entry.
std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, const CommandLine& commandLine,
                                                const std::string& controlFile);

// The TOPMODEL program's entry: its banner, usage and command line.
const ProgramProfile& TopmodelProfile();

}  // namespace topmodel
