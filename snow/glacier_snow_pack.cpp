// The snow pack of glaciers beyond its water: the glacier part's
// temperatures and energy balance, and the output of the glacier grids at
// the end of a step.
#include <algorithm>

#include "framework/entry_outputs.h"
#include "framework/grid_registry.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"
#include "snow/snow_glacier_host.h"

// Prepares the glacier part's temperature and energy-balance grids and gathers what glaciers write
// at the end of a step. The grids are made only for energy-balance snow methods. FindOutputs fills
// two lists during set-up, and AddOutputs later hands them on in the same order, so the order of
// the names there fixes the order of output.
void SnowGlaciers::SetUpTemperatureGrids(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = *state_;
  const GlacierSettings& s = settings_;
  if (!h.Settings().EnergyBalance()) return;
  auto linkedOrNew = [this, &s, &h, &m](const char* internalName, const SnowGridName& n) {
    // A stored temperature may hold nodata where no snow lay.
    if (s.readGrids == 1) return StateGrid(h, internalName, n, 0);
    // A grid already registered under the name is shared rather than created twice; a new one
    // starts at 0.
    if (const WritableGrid found = m.FindWritable(internalName)) return found.Data();
    return h.NewGrid(n.fileName, internalName, n.writeCode, 0);
  };
  g.snowPack.surfaceTemperature = linkedOrNew("surftemp_onGlacier", s.surfaceTemperatureOnGlacier);
  g.snowPack.snowTemperature = linkedOrNew("snowtemp_onGlacier", s.snowTemperatureOnGlacier);
  const WritableGrid found = m.FindWritable("EnergyBalance_onGlacier");
  g.snowPack.energyBalance =
      found ? found.Data() : h.NewGrid("EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0, 0);
}

// Returns an empty list without glaciers, and also when the snow temperature grid is absent, as it
// is without an energy balance.
std::vector<Grid> SnowGlaciers::CarriedGrids() const {
  if (!state_ || !state_->snowPack.evaporation || !state_->snowPack.snowTemperature) return {};
  return {state_->snowPack.evaporation};
}

// A name that is not registered is skipped without an error, so a grid can drop out of the output
// unnoticed.
void SnowGlaciers::FindOutputs(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = *state_;
  for (const char* n :
       {"SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"})
    if (const WritableGrid found = m.FindWritable(n)) g.outputs.push_back(found);
  if (!settings_.Dynamic()) return;
  for (const char* n : {"GlacierMassBalance", "OldGlacierMassBalance", "SnowMelt_onGlacier"})
    if (const WritableGrid found = m.FindWritable(n)) g.dynamicOutputs.push_back(found);
  if (h.Settings().EnergyBalance())
    for (const char* n : {"surftemp_onGlacier", "snowtemp_onGlacier"})
      if (const WritableGrid found = m.FindWritable(n)) g.dynamicOutputs.push_back(found);
  // This entry is added without a lookup and must therefore be set by now.
  g.dynamicOutputs.push_back(g.evaporationEntry);
}

void SnowGlaciers::AddOutputs(ModuleOutputs& outputs) const {
  const GlacierState& g = *state_;
  for (const WritableGrid& grid : g.outputs) outputs.Grid(grid);
  // Static glaciers stop here, since the firn stack belongs to dynamic ones.
  if (!settings_.Dynamic()) return;
  outputs.Stack(g.firnEntry);
  for (const WritableGrid& grid : g.dynamicOutputs) outputs.Grid(grid);
}
