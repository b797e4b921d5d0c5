#pragma once
// The section [SiltingUpModel] after its head, read once: the method, the
// output files, the minimum rain pause per subbasin, the parameters of
// method 2 and the statements of method 3.

#include <array>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "submodel_base/subbasin_table.h"

class modelobject;

// The result grids in the order of the section and of their registry entries.
enum SiltingUpGrid { kSdispGrid, kRainPauseGrid, kEkinGrid, kTsbbGrid, kQdsuGrid, kSiltingUpGrids };

struct SiltingUpOutput {
  std::string file;
  int code = 0;
};

struct SiltingUpSettings {
  // 2 and 3 have their own forms; every other value computes as 1.
  int method = 1;
  SiltingUpOutput sdispStatistics, qdsuStatistics;
  std::array<SiltingUpOutput, kSiltingUpGrids> outputs;
  // 1: SDISP, rain pause, EKIN and TSBB start from their files.
  int readGrids = 0;
  // A: initial capacity I_0; B, C, D: final capacity; E, F, G, H: silting disposition.
  std::array<double, 8> par = {65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
  // Method 3, without any white space.
  std::vector<std::string> statements;
  // "basin.ctl, line 57, [SiltingUpModel]": where each statement starts, for
  // the refusals of a statement in a step.
  std::vector<std::string> statementPlaces;
  // Days, by zone index 1..n; index 0 stays 0.
  std::vector<double> minRainPause;

  int Method() const { return method == 2 || method == 3 ? method : 1; }
};

// Reads the section from the reader's control file, positioned after the
// head. Errors are thrown as their codes after the FATAL entry.
SiltingUpSettings ReadSiltingUpSettings(modelobject& reader, const SubbasinIndex& zones);

// The statements of a SiltingUpExpressions block read from the reader's
// control file, places getting where each starts; codes 400, 401 and 402.
std::vector<std::string> ReadSiltingUpExpressions(modelobject& reader,
                                                  std::vector<std::string>& places);
