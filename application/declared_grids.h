#pragma once
// The set-up check of the grids the sub-models declare: before the first
// step every grid an active sub-model requires must be provided by an active
// sub-model of the run or be in the registry.

#include <vector>

class DiagnosticsLog;
class teilmodellklasse;

// Stops the run with 33 and a FATAL entry naming the module and the grid;
// then logs each active module's declarations.
void CheckDeclaredGrids(const std::vector<teilmodellklasse*>& submodels, DiagnosticsLog& log);
