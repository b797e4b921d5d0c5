#pragma once
// The layered snow pack over the soil column: its settings and snow types,
// the stacks of its layers (read from an earlier run or made cold), the
// snow model's grids it reads and writes, and each cell's layers in the
// soil-column step.

#include "framework/model_types.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/flux_stack.h"
#include "unsatzon/heat_transfer_layers.h"
#include "unsatzon/heat_transfer_settings.h"
#include "unsatzon/layered_snow_settings.h"
#include "unsatzon/unsatzon_owned_arrays.h"

struct SoilColumnWork;
struct CellStepValues;
struct SoilStepGrids;

// The stacks of the pack's levels 0..layers and the index of its top layer.
struct SnowLayerStackSet {
  Stack solid = nullptr, liquid = nullptr, temperature = nullptr, theta = nullptr;
  Stack heads = nullptr, heights = nullptr, flux = nullptr, thickness = nullptr;
  Stack density = nullptr;
  Grid upperIndex = nullptr;
};

// The snow model's grids the pack uses when they exist.
struct SnowModelGrids {
  // Read.
  ConstGrid surfaceTemperature = nullptr, rain = nullptr;
  ConstGrid surfaceTemperatureOnGlacier = nullptr, energyBalanceOnGlacier = nullptr;
  // The layers' pack replaces snow's values of the step.
  Grid energyBalance = nullptr;
  Grid solid = nullptr, liquid = nullptr, total = nullptr, melt = nullptr, outflow = nullptr;
};

class LayeredSnowPack {
 public:
  LayeredSnowPack(teilmodellklasse& host, UnsatzonOwnedArrays& arrays)
      : host_(host), arrays_(arrays) {}
  LayeredSnowPack(const LayeredSnowPack&) = delete;
  LayeredSnowPack& operator=(const LayeredSnowPack&) = delete;

  // [layered_snow_model] and, switched on, the snow types and the stacks:
  // read when the run starts from stored state, else made cold on top of
  // the soil's surface (level 0 of geodeticHeads).
  void SetUp(const HeatTransferSettings& heat, bool storedState, Stack geodeticHeads);
  // The temperatures of the snow layers between the air and soil layer 1,
  // once after a cold start.
  void InitTemperatures(ConstGrid air, Stack soilTemperature);
  // Once before the first step: the layer fluxes are held at every cell
  // where anything reads them, else nowhere.
  void HoldFlux();

  // --- every step -------------------------------------------------------------
  // The layer update's values and the per-cell water input of the step.
  void PrepareStep(SoilStepGrids& g, const HeatTransferSettings& heat) const;
  void LoadCell(SoilColumnWork& w, CellStepValues& v, SoilStepGrids& g, int r, int c);
  void StoreCell(SoilColumnWork& w, const CellStepValues& v, const SoilStepGrids& g, int r, int c);

  // --- state ------------------------------------------------------------------
  bool Active() const { return settings_.Active(); }
  const LayeredSnowSettings& Settings() const { return settings_; }
  const SoilTypeTable& SnowTypes() const { return snowTypes_; }
  const int& MaxLayers() const { return maxLayers_; }
  bool TemperatureInitPending() const { return temperatureInitPending_; }
  const soil_heat::ConductivityLayerTable& Conductivity() const { return conductivity_; }
  const SnowLayerStackSet& Stacks() const { return stacks_; }
  const SnowModelGrids& ModelGrids() const { return modelGrids_; }

 private:
  bool OwnedValid(int r, int c) const { return OwnedValidCell(host_, r, c); }
  void LinkSnowModelGrids();
  void InitStacks(bool heatActive, bool storedState, Stack geodeticHeads);
  void ColdStartStacks(bool heatActive, Stack geodeticHeads);
  // A stack of the pack's levels, nodata everywhere.
  Stack NewStack(SnowStack which, const char* internalName);
  Stack ReadStack(SnowStack which, const char* internalName,
                  const char* levelsText = "wrong number of levels in stack ");
  // value(r, c, level) at every level of the valid own cells.
  template <typename Value>
  void FillStack(Stack stack, Value value);

  teilmodellklasse& host_;
  UnsatzonOwnedArrays& arrays_;
  FluxStack flux_;
  LayeredSnowSettings settings_;
  SoilTypeTable snowTypes_;
  int maxLayers_ = 0;
  SnowLayerStackSet stacks_;
  SnowModelGrids modelGrids_;
  bool temperatureInitPending_ = false;
  soil_heat::ConductivityLayerTable conductivity_;
};
