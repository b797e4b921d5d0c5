// The layered snow pack's stacks: read from the files of an earlier run or
// made cold, and the snow temperatures of the first step after a cold
// start.
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "unsatzon/unsatzon.h"

// Writes levels 0 to maxSnowLayers inclusive, but just in the valid cells of the own rows; in a
// stack from NewSnowStack the other cells keep their nodata.
template <typename Value>
void unsatzonmodellklasse::FillSnowStack(Stack stack, Value value) {
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c)
      if (OwnedValid(r, c))
        for (int k = 0; k <= maxSnowLayers; ++k) stack[r][c][k] = value(r, c, k);
  });
}

// The order matters: the switch decides whether the snow types are read at all, the conductivity
// table is built from those types, and InitSnowLayerStacks takes the number of levels from them.
void unsatzonmodellklasse::SetUpLayeredSnow() {
  layeredSnow = ReadLayeredSnowSettings(*this, heat.Active());
  if (!layeredSnow.Active()) return;
  snowTypes = ReadSnowTypes(*this, heat);
  snowConductivity = soil_heat::ConductivityLayerTable(snowTypes, heat.dTModLamWat);
  InitSnowLayerStacks();
}

void unsatzonmodellklasse::LinkSnowModelGrids() {
  SnowModelGrids& g = snowModelGrids;
  g.surfaceTemperature = LinkedIfPresent("surftemp");
  g.energyBalance = LinkedIfPresent("EnergyBalance");
  g.rain = LinkedIfPresent("rain_fraction");
  g.solid = LinkedIfPresent("snowstorage_solid");
  g.liquid = LinkedIfPresent("snowstorage_liquid");
  g.total = LinkedIfPresent("snow_storage_total");
  g.melt = LinkedIfPresent("melt_from_snowcover");
  g.surfaceTemperatureOnGlacier = LinkedIfPresent("surftemp_onGlacier");
  g.energyBalanceOnGlacier = LinkedIfPresent("EnergyBalance_onGlacier");
}

void unsatzonmodellklasse::InitSnowLayerStacks() {
  LinkSnowModelGrids();
  // maxSnowLayers must be known before a stack is read or made, because it is the level count to
  // check against or to allocate. Entry 0 is no snow type, so the search starts at 1 and entry 0
  // receives the result.
  maxSnowLayers = 0;
  for (std::size_t j = 1; j < snowTypes.size(); ++j)
    maxSnowLayers = std::max(maxSnowLayers, snowTypes[j].layerCount);
  snowTypes[0].layerCount = maxSnowLayers;
  SnowLayerStackSet& s = snowStacks;
  if (settings.ReadsStoredState()) {
    s.theta =
        ReadSnowStack(SnowStack::kTheta, "theta_Snow", "wrong number of snow levels in stack ");
    s.heights = ReadSnowStack(SnowStack::kGeodeticHeights, "geodetic_height_Snow");
    s.heads = ReadSnowStack(SnowStack::kHydraulicHeads, "hydraulic_heads_Snow");
    s.solid = ReadSnowStack(SnowStack::kSolid, "SnowWaterEquivalentSolid");
    s.liquid = ReadSnowStack(SnowStack::kLiquid, "SnowWaterEquivalentLiquid");
    s.thickness = ReadSnowStack(SnowStack::kThickness, "SnowLayerThickness");
    s.density = ReadSnowStack(SnowStack::kDensity, "SnowDensity");
    s.upperIndex = ReadStoredGrid(layeredSnow.upperIndex, "upperIndexSnow", false, StateRows::kOwn);
    if (heat.Active())
      s.temperature = ReadSnowStack(SnowStack::kTemperature, "Temperature_Stack_Snow");
    // Temperatures of a stored state are kept as they are, so the first-step initialisation must
    // not overwrite them.
    snowTemperatureInitPending = false;
  } else {
    ColdStartSnowStacks();
  }
  // The flux is not part of the stored state that is read back: after either kind of start it is
  // zero in the valid cells.
  s.flux = NewSnowStack(SnowStack::kFlux, "q_down_Snow");
  FillSnowStack(s.flux, [](int, int, int) { return 0.0; });
}

// Builds an empty pack on the nominal geometry of snow type 1. Heights and water contents come
// first because the heads are computed from both. Thickness and density keep their nodata, since
// no layer holds snow yet.
void unsatzonmodellklasse::ColdStartSnowStacks() {
  SnowLayerStackSet& s = snowStacks;
  const SoilTypeRecord& type = snowTypes[1];
  const int N = maxSnowLayers;
  // Level 0 has no thickness entry of its own and borrows that of layer 1.
  const auto nominal = [&type](int k) {
    return type.thickness[static_cast<std::size_t>(std::max(k, 1))];
  };
  s.heights = NewSnowStack(SnowStack::kGeodeticHeights, "geodetic_height_Snow");
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnedValid(r, c)) continue;
      double* h = s.heights[r][c];
      // Heights are built upwards from the soil surface, each level needing the one below it. With
      // the surface at 500 m and two layers of 0.1 m, h[2] is 500, h[1] is 500.1 and h[0] is
      // 500.2.
      h[N] = geodeticHeads[r][c][0];
      for (int k = N - 1; k >= 0; --k) h[k] = h[k + 1] + nominal(k);
    }
  });
  s.theta = NewSnowStack(SnowStack::kTheta, "theta_Snow");
  FillSnowStack(s.theta, [&type](int, int, int k) {
    return k == 0 ? 0.0 : type.theta_res[static_cast<std::size_t>(k)];
  });
  s.heads = NewSnowStack(SnowStack::kHydraulicHeads, "hydraulic_heads_Snow");
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnedValid(r, c)) continue;
      const double* h = s.heights[r][c];
      double* head = s.heads[r][c];
      // A layer's head is the height of its centre less the suction at its water content. Level 0
      // is derived from head[1] and so has to follow the loop.
      for (int k = N; k >= 1; --k)
        head[k] = (h[k - 1] + h[k]) / 2 - type.SuctionFromTheta(k, s.theta[r][c][k]);
      head[0] = nominal(1) / 2 + head[1];
    }
  });
  s.solid = NewSnowStack(SnowStack::kSolid, "SnowWaterEquivalentSolid");
  FillSnowStack(s.solid, [](int, int, int) { return 0.0; });
  s.liquid = NewSnowStack(SnowStack::kLiquid, "SnowWaterEquivalentLiquid");
  FillSnowStack(s.liquid, [](int, int, int) { return 0.0; });
  s.thickness = NewSnowStack(SnowStack::kThickness, "SnowLayerThickness");
  s.density = NewSnowStack(SnowStack::kDensity, "SnowDensity");
  s.upperIndex = NewGrid(layeredSnow.upperIndex, "upperIndexSnow", OwnRows(*this), N);
  if (heat.Active()) {
    s.temperature = NewSnowStack(SnowStack::kTemperature, "Temperature_Stack_Snow");
    // The new temperature stack holds nodata until InitSnowLayerTemperatures has run.
    snowTemperatureInitPending = true;
  }
}

Stack unsatzonmodellklasse::NewSnowStack(SnowStack which, const char* internalName) {
  const NamedOutput& output = layeredSnow.Stack(which);
  const int entry = NextEntry();
  const RowRange rows = OwnRows(*this);
  // The last level index is maxSnowLayers, so a cell has maxSnowLayers + 1 values and the fill
  // below needs the extra one.
  Stack s = Alloc3DMatrix(rows.first, rows.last, 1, ncols, maxSnowLayers, nrows);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) std::fill(s[r][c], s[r][c] + maxSnowLayers + 1, nodata);
  RegisterGrid(entry, output.fileName, nullptr, s, maxSnowLayers, internalName, output.code,
               rows.first, rows.last);
  Keep(entry, nullptr, s, rows);
  return s;
}

Stack unsatzonmodellklasse::ReadSnowStack(SnowStack which, const char* internalName,
                                          const char* levelsText) {
  const NamedOutput& output = layeredSnow.Stack(which);
  Stack s = nullptr;
  RowRange rows{};
  const int levels = ReadStack(output.fileName, s, false, &rows);
  // A stack with another number of levels would be indexed wrongly by the loops over
  // maxSnowLayers. It is freed here because it has not yet been registered or handed to Keep.
  if (levels != maxSnowLayers) {
    Free3DMatrix(s, rows.first, rows.last);
    Fatal(*log, error_code::kStackLevels, levelsText, output.fileName, " (there are ", levels,
          " level, it must be ", maxSnowLayers);
  }
  const int entry = NextEntry();
  RegisterGrid(entry, output.fileName, nullptr, s, levels, internalName, output.code, rows.first,
               rows.last);
  Keep(entry, nullptr, s, rows);
  return s;
}

// Sets the uppermost snow layer and the layer temperatures of each cell from the air above and the
// first soil layer below. It needs the temperature stack, which exists only with heat transfer
// switched on.
void unsatzonmodellklasse::InitSnowLayerTemperatures() {
  SnowLayerStackSet& s = snowStacks;
  const int N = maxSnowLayers;
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      double* T = s.temperature[r][c];
      if (!OwnedValid(r, c)) {
        s.upperIndex[r][c] = nodata;
        std::fill(T, T + N + 1, nodata);
        continue;
      }
      // The search climbs from the ground while layers hold ice and stops at the first one
      // without. With N = 3 and ice in layers 2 and 3, top becomes 2; without snow on the ground
      // it stays N + 1, and the fill below then covers the whole column.
      int top = N + 1;
      while (top > 1 && s.solid[r][c][top - 1] > 0) --top;
      s.upperIndex[r][c] = top;
      std::fill(T, T + top, nodata);
      if (top > N) continue;
      const double* h = s.heights[r][c];
      const double* thick = s.thickness[r][c];
      // The top layer may be thinner or thicker than nominal, so the surface is its actual
      // thickness above h[top] and not h[top - 1].
      const double surface = thick[top] + h[top];
      const double depth = surface - h[N];
      const double air = temperature[r][c], ground = soilTemperature[r][c][1];
      for (int k = top; k <= N; ++k) {
        // Linear between air and ground by the depth D of the layer centre, capped at 0 because
        // snow cannot be warmer. For two layers of 0.1 m, air at -10 and ground at 2, D is 0.05
        // and 0.15 of 0.2 m, which gives -7 and -1.
        const double D = k == top ? thick[top] / 2 : surface - (h[k - 1] + h[k]) / 2;
        T[k] = std::min(0.0, (1 - D / depth) * air + D / depth * ground);
      }
    }
  });
  snowTemperatureInitPending = false;
}
