// What the unsaturated zone exchanges with the groundwater and the models
// around it: the grid of the water that reaches the soil, the water that can
// be pumped from below the table, and the table forced to an external level.
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/grid_registry.h"
#include "submodel_base/glacier_cover.h"
#include "unsatzon/unsatzon.h"

namespace {

// Drainable porosity of a layer: saturated minus field capacity.
double Drainable(const SoilTypeRecord& soil, int l) {
  return soil.theta_sat[l] - soil.ThetaFromSuction(l, SoilTypeRecord::kFieldCapacitySuction);
}

// Water of a layer above field capacity, as a water content.
double PumpableWater(const SoilTypeRecord& soil, int l, double theta) {
  return std::max(0.0, theta - soil.ThetaFromSuction(l, SoilTypeRecord::kFieldCapacitySuction));
}

}  // namespace

void unsatzonmodellklasse::SelectWaterInputGrid(bool interceptionFirst) {
  if (active == 0 || waterInputGrid) return;
  const GridView input =
      interceptionFirst
          ? RequireOneOfDeclared("snowcover_outflow", "throughfall0", "precipitation")
          : RequireOneOfDeclared("throughfall0", "snowcover_outflow", "precipitation");
  waterInputGrid = input.Data();
  stepGrids.reset();
}

void unsatzonmodellklasse::ComputeMaxPumping() {
  if (active == 0 || !irrigationTable) return;
  if (!maxPumping) maxPumping = FindWritable("Max_Pumping");
  if (!maxPumping) return;
  Grid pumping = maxPumping.Data();
  // The layers from the one holding the table down to the deepest, each with
  // the water it holds above field capacity: what the pump can take from it.
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) {
        pumping[r][c] = nodata;
        continue;
      }
      // A cell under glacier whole keeps no soil water (its column is not
      // computed): a well there would pump water its soil never gives up.
      if (UnderGlacierWhole(glacier, r, c)) {
        pumping[r][c] = 0;
        continue;
      }
      const SoilTypeRecord& soil = SoilAt(r, c);
      double sum = 0;
      for (int l = TableLayer(r, c); l <= soil.layerCount; ++l)
        sum += PumpableWater(soil, l, theta[r][c][l]) * 1000 * soil.thickness[l];
      pumping[r][c] = sum;
    }
  });
}

int unsatzonmodellklasse::TableLayer(int r, int c) const {
  return std::max(1, static_cast<int>(groundwaterLevel[r][c]));
}

bool unsatzonmodellklasse::PumpsGroundwater(int r, int c) const {
  if (!irrigationAmounts || !irrigationCodes || !irrigationTable) return false;
  const double code = irrigationCodes[r][c];
  if (code == nodata || code < 1 || code >= static_cast<double>(irrigationTable->size()))
    return false;
  return (*irrigationTable)[static_cast<std::size_t>(code)].origin == 1 &&
         irrigationAmounts[r][c] > 0;
}

void unsatzonmodellklasse::TakePumpedGroundwater() {
  // The irrigation of the step has pumped its water; it leaves the layers
  // below the table from the top down, as draining lowers the table.
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c) || !PumpsGroundwater(r, c)) continue;
      const SoilTypeRecord& soil = SoilAt(r, c);
      double* th = theta[r][c];
      double rest = irrigationAmounts[r][c] / 1000;
      for (int l = TableLayer(r, c); l <= soil.layerCount && rest > 0; ++l) {
        const double take = std::min(rest, PumpableWater(soil, l, th[l]) * soil.thickness[l]);
        th[l] -= take / soil.thickness[l];
        rest -= take;
      }
    }
  });
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {
  if (active == 0) return;
  gwStorageLookedUp = true;
  const Grid external = OwnGridIfPresent("GWTableExtern"), balance = OwnGridIfPresent("Balance");
  if (!external || !balance) return;
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Valid(r, c)) {
        balance[r][c] = baseflow[r][c] = groundwaterDistance[r][c] = nodata;
        continue;
      }
      if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
      if (external[r][c] == nodata) {
        balance[r][c] = 0;
        continue;
      }
      ForceTable(r, c, external[r][c], balance[r][c]);
    }
  }
}

void unsatzonmodellklasse::ForceTable(int r, int c, double& zext, double& balance) {
  const SoilTypeRecord& soil = SoilAt(r, c);
  const int n = soil.layerCount;
  double* th = theta[r][c];
  const double* b = geodeticHeads[r][c];
  const double z0 = b[0];
  // A table above the surface stops at the surface, where the layers are
  // saturated.
  zext = std::min(zext, z0);
  const double t = groundwaterDistance[r][c] + z0;
  const int l0 = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
  auto d = [&soil](int l) { return soil.thickness[l]; };
  if (zext < t) {
    int m = l0;
    while (m <= n && zext < b[m]) ++m;
    if (m > n) {
      zext = b[n];
      m = n;
    }
    double h = 0;
    if (m == l0) {
      h = Drainable(soil, l0) * (t - zext);
      th[l0] -= h / d(l0);
    } else {
      h = Drainable(soil, l0) * (t - b[l0]);
      th[l0] -= h / d(l0);
      for (int l = l0 + 1; l < m; ++l) {
        th[l] -= Drainable(soil, l);
        h += Drainable(soil, l) * d(l);
      }
      const double above = Drainable(soil, m) * (b[m - 1] - zext);
      th[m] -= above / d(m);
      h += above;
    }
    balance = -1000 * h;
    groundwaterLevel[r][c] = m;
  } else {
    const double rise = zext - t;
    double w = 0;
    if (l0 > 1 && zext > b[l0 - 1]) {
      int u = 1;
      for (int k = l0 - 1; k >= 1; --k)
        if (zext <= b[k - 1]) {
          u = k;
          break;
        }
      w = rise * (soil.theta_sat[l0] - th[l0]);
      th[l0] = soil.theta_sat[l0];
      for (int l = u + 1; l < l0; ++l) {
        w += (soil.theta_sat[l] - th[l]) * d(l);
        th[l] = soil.theta_sat[l];
      }
      const double room = soil.theta_sat[u] - th[u];
      const double gain = std::min((zext - b[u]) * room / d(u), room);
      th[u] += gain;
      w += gain * d(u);
      groundwaterLevel[r][c] = u;
    } else {
      w = rise * (soil.theta_sat[l0] - th[l0]);
      th[l0] += w / d(l0);
    }
    balance = 1000 * w;
  }
  baseflow[r][c] = 0;
  groundwaterDistance[r][c] = zext - z0;
}
