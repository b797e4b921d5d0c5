// The snow pack of glaciers beyond its water: the glacier part's
// temperatures and energy balance, the table of the snow beside the
// glaciers, and the output of the glacier grids at the end of a step.
#include <algorithm>

#include "framework/grid_registry.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"

void schneemodellklasse::SetUpGlacierTemperatureGrids() {
  GlacierState& g = *glaciers;
  const GlacierSettings& s = g.settings;
  if (!settings.EnergyBalance()) return;
  auto linkedOrNew = [this, &s](const char* internalName, const SnowGridName& n) {
    // A stored temperature may hold nodata where no snow lay.
    if (s.readGrids == 1) return GlacierStateGrid(internalName, n, 0);
    if (const int e = FindGrid(internalName); e > 0) return grids[e].grid;
    return NewGrid(n.fileName, internalName, n.writeCode, 0);
  };
  g.snowPack.surfaceTemperature = linkedOrNew("surftemp_onGlacier", s.surfaceTemperatureOnGlacier);
  g.snowPack.snowTemperature = linkedOrNew("snowtemp_onGlacier", s.snowTemperatureOnGlacier);
  const int e = FindGrid("EnergyBalance_onGlacier");
  g.snowPack.energyBalance =
      e > 0 ? grids[e].grid : NewGrid("EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0, 0);
}

void schneemodellklasse::AddWithoutGlacierStatistics(int row, int c, int zone) {
  GlacierState& g = *glaciers;
  zonalstatistic* t = g.withoutGlaciersTable.table.get();
  if (!t) return;
  const double f = std::clamp(g.glacier[row][c], 0.0, 1.0);
  t->AddCellValue(row, c, zone, solid[row][c] + liquid[row][c], 1 - f);
  t->AddCellValue(row, c, zone, 0, f);
}

void schneemodellklasse::OutputGlacierGrids() {
  GlacierState& g = *glaciers;
  for (const char* n :
       {"SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"})
    if (const int e = FindGrid(n); e > 0) OutputRegistryGrid(e);
  if (!g.settings.Dynamic()) return;
  WriteStackIfDue(g.firnEntry);
  for (const char* n : {"GlacierMassBalance", "OldGlacierMassBalance", "SnowMelt_onGlacier"})
    if (const int e = FindGrid(n); e > 0) OutputRegistryGrid(e);
  if (settings.EnergyBalance())
    for (const char* n : {"surftemp_onGlacier", "snowtemp_onGlacier"})
      if (const int e = FindGrid(n); e > 0) OutputRegistryGrid(e);
  OutputRegistryGrid(g.evaporationEntry);
}
