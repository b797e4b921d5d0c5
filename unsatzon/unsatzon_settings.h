#pragma once
// What [unsatzon_model] says, read once line by line: switches, the output
// files of the statistics tables, grids, stacks and the control point, the
// per-subbasin table, the read mode of the initial state and the state file;
// beside it what the module reads of [unsatzon_tuning], [permafrost] and
// [lake_model].

#include <array>
#include <string>

#include "unsatzon/subbasin_parameters.h"
#include "unsatzon/unsatzon_tuning.h"

class modelobject;

// A file name with the code that says when it is written.
struct NamedOutput {
  std::string fileName;
  int code = 0;
};

// The zone statistics tables, in the order of their control-file lines.
enum class UnsatzonTable {
  kQdrain,
  kGwstand,
  kGwn,
  kSb1,
  kSb2,
  kRoot,
  kInfex,
  kPond,
  kQd,
  kQi,
  kQb,
  kQg,
  kGwin,
  kGwex,
  kMacro,
  kInfilt,
  kCount
};

// The grids and stacks with a file name and write code, in line order.
enum class UnsatzonGrid {
  kSb1,
  kSb2,
  kRoot,
  kTheta,
  kHydraulicHeads,
  kGeodeticHeads,
  kQDown,
  kGroundwaterDistance,
  kThetaInGwLevel,
  kGroundwaterRecharge,
  kGroundwaterLevel,
  kDrainageFlow,
  kInfiltrationSaturation,
  kInfiltrationExcess,
  kDirectflow,
  kInterflow,
  kBaseflow,
  kGwin,
  kGwex,
  kPonding,
  kCapillarUprise,
  kPercolation,
  kMacropore,
  kIrrigation,
  kCount
};

// The point files of the control cell, in line order.
enum class UnsatzonPointFile {
  kQbottom,
  kTheta,
  kHhyd,
  kOtherdata,
  kEtrDetail,
  kInterflow,
  kCount
};

struct UnsatzonSettings {
  static constexpr int kFixedSubSteps = 2, kDynamicSubSteps = 3;

  int solverMethod = 0;
  int surfaceInteraction = 0;
  int pondSwitch = 0, drainageSwitch = 0, claySwitch = 0;
  double ksatClay = 0;  // m/s
  double iniGwLevel = 0;
  int iniGwLevelLine = 0;    // of the control file's copy, for its refusal
  int solverMethodLine = 0;  // the same
  int pondSwitchLine = 0;    // the same: lakes without ponding are refused later
  std::array<NamedOutput, static_cast<int>(UnsatzonTable::kCount)> tables;
  std::array<NamedOutput, static_cast<int>(UnsatzonGrid::kCount)> gridOutputs;
  // Joined to the output directory.
  std::array<std::string, static_cast<int>(UnsatzonPointFile::kCount)> pointFiles;
  int controlRow = 0, controlColumn = 0;  // 0 0: no control point
  SubbasinParameters subbasins;
  int storageReadMode = 0;
  // The configured name with "_" and the process number.
  std::string stateFileName;
  // Only with the dynamic sub-steps.
  double minimumStepSeconds = 0;
  int minimumStepLine = 0;  // of the control file's copy, for its refusal
  NamedOutput subStepTable, subStepGrid;

  // Read after [unsatzon_model], each from its own section.
  static constexpr double kDefaultReducedKsat = 1e-9;  // m/s
  UnsatzonTuning tuning;
  // The conductivity below the thaw depth, from [permafrost].
  double reducedKsat = kDefaultReducedKsat;
  // [lake_model]'s switch and its initialization method.
  int lakeModelSwitch = 0, lakeInitMethod = 0;

  const NamedOutput& Table(UnsatzonTable t) const { return tables[static_cast<int>(t)]; }
  const NamedOutput& Output(UnsatzonGrid g) const { return gridOutputs[static_cast<int>(g)]; }
  const std::string& PointFile(UnsatzonPointFile f) const {
    return pointFiles[static_cast<int>(f)];
  }
  bool HasControlPoint() const { return controlRow > 0; }
  // Read modes 1 to 3 take the groundwater table from files.
  bool UsesIniGwLevel() const { return storageReadMode < 1 || storageReadMode > 3; }
  // Read modes 1 and 3 start from the stacks and grids of an earlier run.
  bool ReadsStoredState() const { return storageReadMode == 1 || storageReadMode == 3; }
};

// Reads [unsatzon_model] after its head from the reader's open control file;
// errors are FATAL entries thrown as their code.
UnsatzonSettings ReadUnsatzonSettings(modelobject& reader, const SubbasinIndex& subbasins);
