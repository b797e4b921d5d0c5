// The layered snow pack's set-up and stacks: read from the files of an
// earlier run or made cold, and the snow temperatures of the first step
// after a cold start.
#include "unsatzon/layered_snow_pack.h"

#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

// Leaves cells that are not valid own cells untouched, so they keep the nodata that NewStack put
// there. Level 0 is passed to value as well, which must therefore cope with k = 0.
template <typename Value>
void LayeredSnowPack::FillStack(Stack stack, Value value) {
  ForEachOwnRow(host_, [&](int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c))
        for (int k = 0; k <= maxLayers_; ++k) stack[r][c][k] = value(r, c, k);
  });
}

// The order matters: the switch decides whether snow types are read at all, the types feed the
// conductivity table, and their layer counts size the stacks. With the model off, the stacks stay
// null.
void LayeredSnowPack::SetUp(const HeatTransferSettings& heat, bool storedState,
                            Stack geodeticHeads) {
  settings_ = ReadLayeredSnowSettings(host_, heat.Active());
  if (!settings_.Active()) return;
  snowTypes_ = ReadSnowTypes(host_, heat);
  conductivity_ = soil_heat::ConductivityLayerTable(snowTypes_, heat.dTModLamWat);
  InitStacks(heat.Active(), storedState, geodeticHeads);
}

// Grids the pack rewrites are looked up as writable, the others only as declared. Pointers are
// kept, not copies, so the pack works directly on the snow model's values.
void LayeredSnowPack::LinkSnowModelGrids() {
  const auto linked = [this](const char* name) { return host_.FindDeclared(name).Data(); };
  const auto rewritten = [this](const char* name) { return host_.FindWritable(name).Data(); };
  SnowModelGrids& g = modelGrids_;
  g.surfaceTemperature = linked("surftemp");
  g.energyBalance = rewritten("EnergyBalance");
  g.rain = linked("rain_fraction");
  g.solid = rewritten("snowstorage_solid");
  g.liquid = rewritten("snowstorage_liquid");
  g.total = rewritten("snow_storage_total");
  g.melt = rewritten("melt_from_snowcover");
  g.outflow = rewritten("snowcover_outflow");
  g.surfaceTemperatureOnGlacier = linked("surftemp_onGlacier");
  g.energyBalanceOnGlacier = linked("EnergyBalance_onGlacier");
}

// The layer count must be known before any stack is read or made: ReadStack compares against it
// and NewStack allocates by it.
void LayeredSnowPack::InitStacks(bool heatActive, bool storedState, Stack geodeticHeads) {
  LinkSnowModelGrids();
  maxLayers_ = 0;
  for (std::size_t j = 1; j < snowTypes_.size(); ++j)
    maxLayers_ = std::max(maxLayers_, snowTypes_[j].layerCount);
  snowTypes_[0].layerCount = maxLayers_;
  SnowLayerStackSet& s = stacks_;
  if (storedState) {
    s.theta = ReadStack(SnowStack::kTheta, "theta_Snow", "wrong number of snow levels in stack ");
    s.heights = ReadStack(SnowStack::kGeodeticHeights, "geodetic_height_Snow");
    s.heads = ReadStack(SnowStack::kHydraulicHeads, "hydraulic_heads_Snow");
    s.solid = ReadStack(SnowStack::kSolid, "SnowWaterEquivalentSolid");
    s.liquid = ReadStack(SnowStack::kLiquid, "SnowWaterEquivalentLiquid");
    s.thickness = ReadStack(SnowStack::kThickness, "SnowLayerThickness");
    s.density = ReadStack(SnowStack::kDensity, "SnowDensity");
    s.upperIndex = arrays_.ReadStoredGrid(settings_.upperIndex, "upperIndexSnow", false,
                                          UnsatzonOwnedArrays::StateRows::kOwn);
    if (heatActive) s.temperature = ReadStack(SnowStack::kTemperature, "Temperature_Stack_Snow");
    // Stored temperatures are already real values, so InitTemperatures must not replace them.
    temperatureInitPending_ = false;
  } else {
    ColdStartStacks(heatActive, geodeticHeads);
  }
  flux_.Register(host_, arrays_, settings_.Stack(SnowStack::kFlux), "q_down_Snow", maxLayers_);
  s.flux = flux_.Whole() ? flux_.Data() : nullptr;
}

// Takes the flux pointer again after Hold, because the one stored by InitStacks would not follow a
// change in whether the stack is whole. Users of the stack must expect null here.
void LayeredSnowPack::HoldFlux() {
  flux_.Hold(host_, arrays_, {}, false);
  stacks_.flux = flux_.Whole() ? flux_.Data() : nullptr;
}

// Builds a pack without snow in it. Heights come first, then contents, then heads, since each head
// is computed from the height and the content of its layer; solid and liquid water start at zero.
void LayeredSnowPack::ColdStartStacks(bool heatActive, Stack geodeticHeads) {
  SnowLayerStackSet& s = stacks_;
  const SoilTypeRecord& type = snowTypes_[1];
  const int N = maxLayers_;
  // Level 0 is no layer of its own and borrows the thickness of layer 1.
  const auto nominal = [&type](int k) {
    return type.thickness[static_cast<std::size_t>(std::max(k, 1))];
  };
  s.heights = NewStack(SnowStack::kGeodeticHeights, "geodetic_height_Snow");
  ForEachOwnRow(host_, [&](int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      double* h = s.heights[r][c];
      h[N] = geodeticHeads[r][c][0];
      for (int k = N - 1; k >= 0; --k) h[k] = h[k + 1] + nominal(k);
    }
  });
  s.theta = NewStack(SnowStack::kTheta, "theta_Snow");
  // Each layer starts at its residual water content, which the suction look-up for the heads below
  // then reads.
  FillStack(s.theta, [&type](int, int, int k) {
    return k == 0 ? 0.0 : type.theta_res[static_cast<std::size_t>(k)];
  });
  s.heads = NewStack(SnowStack::kHydraulicHeads, "hydraulic_heads_Snow");
  ForEachOwnRow(host_, [&](int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      const double* h = s.heights[r][c];
      double* head = s.heads[r][c];
      // Head is the middle height of the layer minus its suction. Level 0 is set after the loop
      // because it builds on head[1].
      for (int k = N; k >= 1; --k)
        head[k] = (h[k - 1] + h[k]) / 2 - type.SuctionFromTheta(k, s.theta[r][c][k]);
      head[0] = nominal(1) / 2 + head[1];
    }
  });
  s.solid = NewStack(SnowStack::kSolid, "SnowWaterEquivalentSolid");
  FillStack(s.solid, [](int, int, int) { return 0.0; });
  s.liquid = NewStack(SnowStack::kLiquid, "SnowWaterEquivalentLiquid");
  FillStack(s.liquid, [](int, int, int) { return 0.0; });
  // Thickness and density are not filled: they keep the nodata from NewStack, as there is no ice
  // yet.
  s.thickness = NewStack(SnowStack::kThickness, "SnowLayerThickness");
  s.density = NewStack(SnowStack::kDensity, "SnowDensity");
  s.upperIndex = arrays_.NewGrid(settings_.upperIndex, "upperIndexSnow", OwnRows(host_), N);
  if (heatActive) {
    s.temperature = NewStack(SnowStack::kTemperature, "Temperature_Stack_Snow");
    // The temperatures stay nodata until InitTemperatures gets the air and soil values, which are
    // not at hand during set-up.
    temperatureInitPending_ = true;
  }
}

// Allocates, fills, registers and keeps a stack. The fill covers maxLayers_ + 1 values per cell,
// level 0 included, over all columns of the own rows, so that cells skipped later still hold
// nodata.
Stack LayeredSnowPack::NewStack(SnowStack which, const char* internalName) {
  const NamedOutput& output = settings_.Stack(which);
  const int entry = arrays_.NextEntry();
  const RowRange rows = OwnRows(host_);
  const int ncols = host_.ncols;
  Stack s = host_.Alloc3DMatrix(rows.first, rows.last, 1, ncols, maxLayers_, host_.nrows,
                                host_.storedColumns);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) std::fill(s[r][c], s[r][c] + maxLayers_ + 1, host_.nodata);
  host_.RegisterGrid(entry, output.fileName, nullptr, s, maxLayers_, internalName, output.code,
                     rows.first, rows.last);
  arrays_.Keep(entry, nullptr, s, rows);
  return s;
}

// Reads a stack of an earlier run and accepts it only if its level count equals that of the
// current snow types; otherwise the later loops over 0..maxLayers_ would not fit the memory. A
// mismatching stack is freed before the error is raised.
Stack LayeredSnowPack::ReadStack(SnowStack which, const char* internalName,
                                 const char* levelsText) {
  const NamedOutput& output = settings_.Stack(which);
  Stack s = nullptr;
  RowRange rows{};
  const int levels = host_.ReadStack(output.fileName, s, false, &rows);
  if (levels != maxLayers_) {
    host_.Free3DMatrix(s, rows.first, rows.last);
    Fatal(*host_.log, error_code::kStackLevels, levelsText, output.fileName, " (there are ", levels,
          " level, it must be ", maxLayers_);
  }
  const int entry = arrays_.NextEntry();
  host_.RegisterGrid(entry, output.fileName, nullptr, s, levels, internalName, output.code,
                     rows.first, rows.last);
  arrays_.Keep(entry, nullptr, s, rows);
  return s;
}

// Interpolates linearly by depth between the air temperature at the pack's surface and that of
// soil layer 1 at its base, and caps the result at 0. The upper index is found anew from the ice
// on the way.
void LayeredSnowPack::InitTemperatures(ConstGrid air, Stack soilTemperature) {
  SnowLayerStackSet& s = stacks_;
  const int N = maxLayers_;
  const double nodata = host_.nodata;
  ForEachOwnRow(host_, [&](int r) {
    // The stack's cells outside the stored columns share one, which the
    // writers read there: it holds nodata like every other invalid cell.
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = 1; c <= host_.ncols; ++c) {
      double* T = s.temperature[r][c];
      if (!OwnedValid(r, c)) {
        if (c >= columns.first && c <= columns.last) s.upperIndex[r][c] = nodata;
        std::fill(T, T + N + 1, nodata);
        continue;
      }
      // Climbs from the ground while there is ice: with N = 4 and ice in layers 4 and 3, top ends
      // at 3. Without ice it stays N + 1, so the fill below sets every level to nodata and the
      // cell is done.
      int top = N + 1;
      while (top > 1 && s.solid[r][c][top - 1] > 0) --top;
      s.upperIndex[r][c] = top;
      std::fill(T, T + top, nodata);
      if (top > N) continue;
      const double* h = s.heights[r][c];
      const double* thick = s.thickness[r][c];
      const double surface = thick[top] + h[top];
      const double depth = surface - h[N];
      const double airT = air[r][c], ground = soilTemperature[r][c][1];
      for (int k = top; k <= N; ++k) {
        // D is the depth of the layer's middle below the surface; the top layer uses its actual
        // thickness, on which the surface is based. With air at -10, ground at 2, depth 0.4 and D
        // 0.1, the layer gets -7; at D 0.38 the 1.4 found is cut to 0.
        const double D = k == top ? thick[top] / 2 : surface - (h[k - 1] + h[k]) / 2;
        T[k] = std::min(0.0, (1 - D / depth) * airT + D / depth * ground);
      }
    }
  });
  temperatureInitPending_ = false;
}
