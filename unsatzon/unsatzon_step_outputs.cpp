/*
 * Finds the unsaturated zone's output grids and stacks by name and hands them to the host's
 * outputs at the end of a step. The first call of AddSubStep or Write resolves the names into two
 * lists, which later calls reuse. AddSubStep adds the amounts of one sub-step to their sums, while
 * Write passes on the full list and then the host's registry grids.
 */
#include "unsatzon/unsatzon_step_outputs.h"

#include "submodel_base/teilmod.h"

// The order of the calls here is the writing order. The options are read only at this point, so
// choices that change after the first step have no effect.
void UnsatzonStepOutputs::Resolve(const StepOutputChoices& choices) {
  resolved_ = true;
  teilmodellklasse& h = host_;
  for (const char* grid :
       {"groundwater_recharge", "macropore_infiltration", "Capillar_Uprise", "Percolation",
        "infiltration_excess", "directflow", "interflow", "baseflow"})
    subStepAmounts_.push_back(h.FindWritable(grid));
  if (choices.groundwaterFlow)
    for (const char* grid : {"river_infiltration", "river_exfiltration"})
      subStepAmounts_.push_back(h.FindWritable(grid));
  if (choices.drainage) subStepAmounts_.push_back(h.FindWritable("drainage_flow"));

  const auto grid = [&](const char* n) { outputs_.push_back({h.FindWritable(n), false}); };
  const auto stack = [&](const char* n) { outputs_.push_back({h.FindWritableStack(n), true}); };
  for (const char* n : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) grid(n);
  for (const char* n : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stack(n);
  for (const char* n : {"groundwater_distance", "Theta_in_GWLEVEL", "number_of_substeps",
                        "groundwater_level", "infiltration_saturation"})
    grid(n);
  // The sub-step amounts stand in both lists: they are summed by AddSubStep and written along with
  // the states.
  for (const WritableGrid& a : subStepAmounts_) outputs_.push_back({a, false});
  if (choices.ponding) grid("ponding_storage");
  if (choices.soilTemperature) {
    stack("Soil_Temperature_Stack");
    grid("ThawDepthTMod");
  }
  // Leaves the function, so an output that does not depend on the layered snow has to be added
  // above this line.
  if (!choices.layeredSnow) return;
  grid("upperIndexSnow");
  for (const char* n : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                        "Temperature_Stack_Snow", "theta_Snow", "hydraulic_heads_Snow",
                        "geodetic_height_Snow", "q_down_Snow", "SnowLayerThickness", "SnowDensity"})
    stack(n);
}

void UnsatzonStepOutputs::AddSubStep(const StepOutputChoices& choices) {
  if (!resolved_) Resolve(choices);
  for (const WritableGrid& a : subStepAmounts_) host_.AddToRegistrySum(a);
}

void UnsatzonStepOutputs::Write(const StepOutputChoices& choices) {
  if (!resolved_) Resolve(choices);
  ModuleOutputs& outputs = host_.StartOutputs();
  for (const Output& o : outputs_) {
    // Grids and stacks share one list to keep their common order; the flag picks the matching
    // call.
    if (o.stack)
      outputs.Stack(o.entry);
    else
      outputs.Grid(o.entry);
  }
  host_.OutputRegistryGrids(outputs);
}
