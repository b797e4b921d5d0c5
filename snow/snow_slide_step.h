#pragma once
// The slides of the snow model's step around the pass itself (snow_slides.h):
// what the slides added to the dynamic glaciers' pack less what slid off it,
// for their mass balance, and, with the layered snow pack, the layers of
// every own cell brought in line with what the slides did to its pack.

#include <memory>

#include "framework/model_types.h"
#include "snow/snow_slides.h"
#include "submodel_base/teilmod.h"

class SnowLayerStacks;

class SnowSlideStep {
 public:
  // The model's packs over its own rows; glacierTotal, the dynamic
  // glaciers' pack, is null for static glaciers or none.
  struct Packs {
    Grid solid = nullptr, liquid = nullptr;
    ConstGrid airTemperature = nullptr;
    Grid glacierTotal = nullptr;
  };
  // glacierChange: a matrix of the own rows for the glacier pack's change,
  // with glacierTotal only.
  SnowSlideStep(teilmodellklasse& host, const SlideEntries& entries, const SlideSettings& settings,
                const Packs& packs, Grid glacierChange);

  // The layers follow every run; solidBefore and liquidBefore are matrices
  // of the own rows for the pack before the slides.
  void FollowWithLayers(const SnowLayerStacks& layers, Grid solidBefore, Grid liquidBefore);
  void Run();
  // Dynamic glaciers: the last run's change of their pack, mm over the
  // glacierized part (own rows); null otherwise.
  Grid GlacierChange() const { return glacierChange_; }

 private:
  bool Computed(int row, int column) const;
  // After a run: every own cell's layers lose and gain the ice and the
  // liquid water that the slides took from its pack or brought to it, of
  // the liquid the share that the layers held of the pack's.
  void AlignLayersWithPack();

  teilmodellklasse& host_;
  std::unique_ptr<SnowSlides> slides_;
  Packs packs_;
  Grid glacierChange_ = nullptr;
  const SnowLayerStacks* layers_ = nullptr;
  Grid solidBefore_ = nullptr, liquidBefore_ = nullptr;
};
