#pragma once
// The lines of [groundwater_flow] after its head and the frozen-ground
// scaling of [groundwater_tuning], read once at set-up.

#include <string>
#include <vector>

class modelobject;

// Output names of one layer.
struct GroundwaterLayerFiles {
  std::string head, headOld, flowX, flowY, balance;
  int headCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
};

struct GroundwaterSettings {
  int method = 0;  // 1 SOR, 2 line solver
  int maxIterations = 0;
  double maxChange = 0;  // m
  double alpha = 1;
  double sorFactor = 1;
  bool adaptiveFactor = false;
  int readGrids = 0;
  int layers = 0;
  int controlRow = 0, controlColumn = 0;
  std::string controlPointFile;
  // The Use-Pond-Flag line: absent, or 0 or 1.
  bool pondLine = false;
  int pondFlag = 0;
  double frozenDepthScaling = 1;
  std::vector<GroundwaterLayerFiles> files;  // 1..layers
};

// Reads the lines that follow the section head at the control file's
// position (the file stays open after them). Errors are thrown as int.
GroundwaterSettings ReadGroundwaterSettings(modelobject& module);

// Reads [groundwater_tuning] when present, from the start of the file: lines
// "key = value" up to an empty line, frozenDepthScaling the only key (its
// last line counts; any other key stops the set-up with 17).
void ReadGroundwaterTuning(modelobject& module, GroundwaterSettings& settings);

// The head file's companion for the heads at the start of a sub-step:
// "_old" before the last '.' of the file-name part, else appended.
std::string OldHeadFileName(const std::string& headFile);
