#pragma once
// The snow model's view of the layered snow pack: the snow-layer stacks the
// unsaturated zone registers and what the snow step adds to and takes from
// the layers of a cell. The layers' own physics stay with the unsaturated
// zone; these are the changes of mass the snow pack tells them about.

#include "framework/model_types.h"
#include "tables/soil_type_record.h"

class SnowLayerStacks {
 public:
  // The stacks and the snow types the layers follow; temperature is null
  // without heat transfer.
  struct Links {
    const SoilTypeTable* types = nullptr;
    double freshSnowTemperatureOffset = 0;
    Stack solid = nullptr, liquid = nullptr, thickness = nullptr, density = nullptr;
    Stack temperature = nullptr;
    Grid upperIndex = nullptr;
  };

  // The switch of the unsaturated zone; the links only with it on.
  void SetActive(int layeredSnow) { active_ = layeredSnow; }
  void Attach(const Links& links) { links_ = links; }
  int Active() const { return active_; }
  // Dump files need a pack of two or more layers.
  bool Layered() const;
  int LayerCount() const { return (*links_.types)[0].layerCount; }
  const SoilTypeTable* Types() const { return links_.types; }
  double FreshSnowTemperatureOffset() const { return links_.freshSnowTemperatureOffset; }
  Stack Solid() const { return links_.solid; }
  Stack Liquid() const { return links_.liquid; }
  Stack Thickness() const { return links_.thickness; }
  Stack Density() const { return links_.density; }
  Stack Temperature() const { return links_.temperature; }
  Grid UpperIndex() const { return links_.upperIndex; }

  // New snow (amount > 0) into the cell's layers, or melt and evaporation
  // (amount < 0) out of them, weight x |amount| mm; returns the new upper
  // index.
  int Distribute(int row, int column, double weight, double amount, double airTemperature) const;
  // The share of every layer's ice and water that left the cell's pack,
  // leaving the layers in order.
  void TakeShare(int row, int column, double share) const;
  double LayerSolid(int row, int column) const;
  double LayerLiquid(int row, int column) const;
  // The layer temperature at level (N + upper index) / 2, truncated, with
  // heat transfer and snow in the layers; else fallback.
  double MidPackTemperature(int row, int column, double fallback) const;
  // The cell's step begins: level 0 of the liquid stack cleared and the
  // snow evaporation taken out.
  void StartCell(int row, int column, double evaporation, double airTemperature) const;
  // The melt of the pack leaves the layers into level 0 of the liquid stack.
  void TakeMelt(int row, int column, double melt, double airTemperature) const;
  // What the layers released to the soil in the cell's step.
  double Released(int row, int column) const { return links_.liquid[row][column][0]; }
  // The cell's layers follow a change of its pack by ice and liquid (mm),
  // new ice at the temperature of the pack's middle layer (the air's, at
  // most 0, without one).
  void FollowSlide(int row, int column, double ice, double liquid, double airTemperature) const;

 private:
  int active_ = 0;
  Links links_;
};
