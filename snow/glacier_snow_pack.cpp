// The snow pack of glaciers beyond its water: the glacier part's
// temperatures and energy balance, and the output of the glacier grids at
// the end of a step.
#include <algorithm>

#include "framework/grid_registry.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"

void schneemodellklasse::SetUpGlacierTemperatureGrids() {
  GlacierState& g = *glacierPart.State();
  const GlacierSettings& s = g.settings;
  if (!settings.EnergyBalance()) return;
  auto linkedOrNew = [this, &s](const char* internalName, const SnowGridName& n) {
    // A stored temperature may hold nodata where no snow lay.
    if (s.readGrids == 1) return GlacierStateGrid(internalName, n, 0);
    if (const GridHandle h = FindDeclared(internalName)) return h.Data();
    return NewGrid(n.fileName, internalName, n.writeCode, 0);
  };
  g.snowPack.surfaceTemperature = linkedOrNew("surftemp_onGlacier", s.surfaceTemperatureOnGlacier);
  g.snowPack.snowTemperature = linkedOrNew("snowtemp_onGlacier", s.snowTemperatureOnGlacier);
  const GridHandle h = FindDeclared("EnergyBalance_onGlacier");
  g.snowPack.energyBalance =
      h ? h.Data() : NewGrid("EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0, 0);
}

void schneemodellklasse::FindGlacierOutputs() {
  GlacierState& g = *glacierPart.State();
  for (const char* n :
       {"SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"})
    if (const GridHandle h = FindDeclared(n)) g.outputs.push_back(h);
  if (!g.settings.Dynamic()) return;
  for (const char* n : {"GlacierMassBalance", "OldGlacierMassBalance", "SnowMelt_onGlacier"})
    if (const GridHandle h = FindDeclared(n)) g.dynamicOutputs.push_back(h);
  if (settings.EnergyBalance())
    for (const char* n : {"surftemp_onGlacier", "snowtemp_onGlacier"})
      if (const GridHandle h = FindDeclared(n)) g.dynamicOutputs.push_back(h);
  g.dynamicOutputs.push_back(g.evaporationEntry);
}

void schneemodellklasse::OutputGlacierGrids() {
  GlacierState& g = *glacierPart.State();
  for (const GridHandle& h : g.outputs) OutputRegistryGrid(h.Index());
  if (!g.settings.Dynamic()) return;
  WriteStackIfDue(g.firnEntry.Index());
  for (const GridHandle& h : g.dynamicOutputs) OutputRegistryGrid(h.Index());
}
