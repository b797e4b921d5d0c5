#pragma once
// What sets one program's model run apart: its sub-models, the phases of a
// step, and the texts and choices of its Ctrl-C menu and teardown. The time
// loop, the menu, the flushing and the teardown themselves are shared.

#include <iosfwd>
#include <string>
#include <vector>

#include "submodel_base/teilmod.h"

class ModellApplication;

// When an entry of a phase list runs.
enum class PhaseWhen {
  kAlways,
  // Interception methods 11 and above catch the precipitation before the
  // snow cover gets it.
  kInterceptionFirst,
  kSnowFirst,
  // Consecutive entries of this kind run together once per sub-step.
  kEverySubStep,
};

struct PhaseEntry {
  StepPhase phase;
  PhaseWhen when = PhaseWhen::kAlways;
};

// The teardown finishes (and so writes the state-file blocks) and releases
// every owned object in the order of its rank. The objects the driver
// builds itself have fixed ranks; a program's list places its sub-models
// around them.
namespace teardown_rank {
inline constexpr int kPrecipitationCorrection = 110;
inline constexpr int kTracerTable = 130;
inline constexpr int kReader = 150;
}  // namespace teardown_rank

struct RunProfile {
  // The source unit the set-up's first entry names, and the reader's
  // soil-model variant.
  std::string sourceUnit;
  int readerVariant = 0;
  // [SpinUp] with its HRUs, and the exchange with an externally coupled
  // model.
  bool spinUp = false;
  bool externalCoupling = false;
  // The dump options of the command line ("-dumpmode", ...) reach the
  // sub-models that dump.
  bool dumpOptions = false;

  // Builds and wires the sub-models in their order, each taken over by
  // ModellApplication::Adopt with its rank.
  void (*createSubModels)(ModellApplication& run) = nullptr;
  // The phases of a step between the inputs and the step's output.
  std::vector<PhaseEntry> phases;
  // The periodic standard grids and the day's vegetation parameters.
  void (*updateStandardGrids)(ModellApplication& run) = nullptr;

  // --- Ctrl-C ----------------------------------------------------------------
  std::string menuText;
  // The menu's choice from the answer; anything else is 0.
  int (*readAnswer)(std::istream& input) = nullptr;
  // Choice 2 ends the program quietly with 98, or fails the run with 98.
  bool killEndsQuietly = true;
  // A Ctrl-C during the last step, not answered, gives the run's result 1.
  bool lastStepInterruptIsOne = false;

  // --- teardown entries (an empty text is no entry) ----------------------------
  // The entry that ends the set-up.
  std::string setUpEndEntry;
  std::vector<std::string> endEntries;
  std::string inputsFreed;
  std::string registryFreed;
  std::string removingModules;
};
