// The snow model's slides around the pass: the glaciers' share of what moved
// and the snow layers following the packs.
#include "snow/snow_slide_step.h"

#include <algorithm>

#include "framework/cell_loop.h"
#include "snow/snow_layer_stacks.h"

SnowSlideStep::SnowSlideStep(teilmodellklasse& host, const SlideEntries& entries,
                             const SlideSettings& settings, const Packs& packs, Grid glacierChange)
    : host_(host),
      slides_(std::make_unique<SnowSlides>(host, entries, settings)),
      packs_(packs),
      glacierChange_(packs.glacierTotal ? glacierChange : nullptr) {}

void SnowSlideStep::FollowWithLayers(const SnowLayerStacks& layers, Grid solidBefore,
                                     Grid liquidBefore) {
  layers_ = &layers;
  solidBefore_ = solidBefore;
  liquidBefore_ = liquidBefore;
}

void SnowSlideStep::Run() {
  const Grid glacierSnow = glacierChange_ ? packs_.glacierTotal : nullptr;
  const RowRange rows = OwnRows(host_);
  // The rows hold their stored columns alone.
  const auto copy = [this](Grid from, Grid to, int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    if (columns.first <= columns.last)
      std::copy(from[r] + columns.first, from[r] + columns.last + 1, to[r] + columns.first);
  };
  if (glacierSnow)
    for (int r = rows.first; r <= rows.last; ++r) copy(glacierSnow, glacierChange_, r);
  if (solidBefore_)
    for (int r = rows.first; r <= rows.last; ++r) {
      copy(packs_.solid, solidBefore_, r);
      copy(packs_.liquid, liquidBefore_, r);
    }
  slides_->Run();
  if (glacierSnow)
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = host_.StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c)
        glacierChange_[r][c] = glacierSnow[r][c] - glacierChange_[r][c];
    }
  AlignLayersWithPack();
}

bool SnowSlideStep::Computed(int row, int column) const {
  return host_.zoneGrid[row][column] != host_.nodata &&
         (!host_.mpiRegions ||
          host_.mpiRegions[row][column] == static_cast<double>(host_.processNumber));
}

void SnowSlideStep::AlignLayersWithPack() {
  if (!layers_ || layers_->Active() == 0 || !solidBefore_) return;
  const Grid solid = packs_.solid, liquid = packs_.liquid;
  ForEachRow(host_.log, OwnRows(host_), [this, solid, liquid](int row) {
    const RowRange columns = ValidColumns(host_.rowExtent, row, host_.ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(row, c)) continue;
      // Whatever the slides moved: a skipped small change would stay in
      // the pack alone and vanish when the soil step writes the layers'
      // totals back into it. Of the liquid only the share the layers
      // carried: on a cell without soil (a glacier's) the pack keeps its
      // liquid itself.
      const double ice = solid[row][c] - solidBefore_[row][c];
      const double before = liquidBefore_[row][c];
      const double carried =
          before > 0 ? std::min(1.0, layers_->LayerLiquid(row, c) / before) : 1.0;
      const double water = (liquid[row][c] - before) * carried;
      if (ice != 0 || water != 0)
        layers_->FollowSlide(row, c, ice, water, packs_.airTemperature[row][c]);
    }
  });
}
