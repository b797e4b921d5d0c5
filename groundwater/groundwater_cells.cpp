/*
 * Computes what surrounds the head solution of a groundwater sub-step. HeadInit shifts the heads
 * back in time, Leakage and Transmissivity turn heads into the coefficients the solvers read, and
 * Flows, Oscillations, Baseflow and Balance evaluate the heads. Layers are coupled through the
 * leakage grids, neighbours through tx, ty, qx and qy, each stored at the cell west or north of
 * its face. Flows must precede Balance, whose Exchanges takes flow directions and missing
 * neighbours from qx and qy.
 */
#include "groundwater/groundwater_cells.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"

double GroundwaterCells::TableHead(const SoilColumnGrids& soil, int r, int c) {
  const double distance = soil.distance[r][c];
  double h = Surface(soil, r, c) + distance;
  // Water on the surface counts only with the table within 0.001 of it: elevation 100, distance 0
  // and ponding 20 give 100.02. Silting counts only without a ponding grid.
  if (std::fabs(distance) >= 0.001) return h;
  if (soil.ponding)
    h += soil.ponding[r][c] / 1000;
  else if (soil.silting && soil.silting[r][c] > 0)
    h += soil.silting[r][c] / 1000;
  return h;
}

void GroundwaterCells::Leakage(int l) {
  GroundwaterLayer& y = Layer(l);
  // Layer l + 1 must exist, so l may not be the lowest layer. Positive leakage rises into layer l;
  // Exchanges relies on that sign.
  const GroundwaterLayer& below = Layer(l + 1);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (d_.regions && d_.regions[r][c] != d_.rank) continue;
      if (!d_.Valid(r, c) || d_.Glacier(r, c) >= 1) {
        y.leakage[r][c] = 0;
        continue;
      }
      const double h = y.h[r][c], hBelow = below.h[r][c];
      // With h 10, hBelow 6 and the lower top at 8, the drop counts only down to that top: -2
      // instead of -4. An h of 7 gives 0.
      double diff = hBelow - h;
      // Water cannot rise from a layer whose top is unsaturated.
      if (h >= hBelow && below.top[r][c] > hBelow) diff = std::min(below.top[r][c] - h, 0.0);
      y.leakage[r][c] = std::clamp(diff, -1.0, 1.0) * y.kolmation[r][c];
    }
  });
}

void GroundwaterCells::HeadInit(int l, const SoilColumnGrids& soil,
                                const std::vector<TracerGrids>& tracers) {
  GroundwaterLayer& y = Layer(l);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!d_.Own(r, c) || d_.Glacier(r, c) >= 1) continue;
      // p must take the old o before o is overwritten. A second call in the same sub-step would
      // lose p and apply the tracer decay twice.
      y.p[r][c] = y.o[r][c];
      if (l > 1) {
        y.x[r][c] = y.o[r][c] = y.h[r][c];
      } else {
        y.h[r][c] = y.x[r][c] = y.o[r][c] = TableHead(soil, r, c);
      }
      for (const TracerGrids& t : tracers)
        if (t.radioactive) t.storage[static_cast<std::size_t>(l)][r][c] *= t.decay;
    }
  });
}

double GroundwaterCells::CellTransmissivity(int l, int r, int c, ConstGrid k,
                                            const FrozenGround& frozen, double glacierShare) const {
  const GroundwaterLayer& y = layers_[static_cast<std::size_t>(l)];
  // Only cells without glacier transmit.
  if (glacierShare > 0) return 0;
  const double b = y.b[r][c];
  if (y.h[r][c] > y.top[r][c] + 0.01) return k[r][c] * b;
  // Frozen ground thins only this unconfined case, and frozenDepth goes before thawDepth. With b
  // 10, a frozen depth of 2 scaled by 0.5 leaves 9, a thaw depth of -3 leaves 3.
  double effective = b;
  if (l == 1 && frozen.frozenDepth) {
    if (frozen.frozenDepth[r][c] > d_.nodata)
      effective = std::max(0.0, b - frozen.scaling * frozen.frozenDepth[r][c]);
  } else if (l == 1 && frozen.thawDepth) {
    if (frozen.thawDepth[r][c] > d_.nodata) effective = std::min(b, -frozen.thawDepth[r][c]);
  }
  // With b 10, top 50 and h 47, a thickness of 7 transmits. The result can be negative, which
  // Transmissivity treats as dry.
  return k[r][c] * (y.h[r][c] - y.top[r][c] + effective);
}

void GroundwaterCells::Transmissivity(int l, const FrozenGround& frozen) {
  GroundwaterLayer& y = Layer(l);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      y.tx[r][c] = y.ty[r][c] = 0;
      const double g = d_.Glacier(r, c);
      if (!d_.Own(r, c) || g >= 1) continue;
      const auto between = [&](int rn, int cn, ConstGrid k) {
        double tc = CellTransmissivity(l, r, c, k, frozen, g);
        if (!d_.Partner(r, c, rn, cn)) return 0.0;
        const double gn = d_.Glacier(rn, cn);
        double tn = CellTransmissivity(l, rn, cn, k, frozen, gn);
        const double h = y.h[r][c], hn = y.h[rn][cn];
        // A dry cell takes the wet neighbour's value for inflow only.
        if (tc <= 0) tc = tn > 0 && hn > h && k[r][c] > 0 && g == 0 ? tn : 0;
        // The glacier shares must be 0 because a partly glaciated cell also reports 0 but may not
        // borrow. Two dry cells end at 0.
        if (tn <= 0) tn = tc > 0 && h > hn && k[rn][cn] > 0 && gn == 0 ? tc : 0;
        // The harmonic mean lets the poorer side govern: 4 and 1 give 1.6, and a 0 on either side
        // closes the face.
        return tc + tn > 0 ? 2 * tc * tn / (tc + tn) : 0.0;
      };
      y.tx[r][c] = between(r, c + 1, y.kx);
      y.ty[r][c] = between(r + 1, c, y.ky);
    }
  });
}

void GroundwaterCells::Flows(int l) {
  GroundwaterLayer& y = Layer(l);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (d_.regions && d_.regions[r][c] != d_.rank) continue;
      if (!d_.Valid(r, c) || d_.Glacier(r, c) >= 1) {
        y.qx[r][c] = y.qy[r][c] = 0;
        continue;
      }
      const auto flux = [&](int rn, int cn, ConstGrid k, double length) {
        if (rn > d_.nrows || cn > d_.ncols) return 0.0;
        // Nodata marks a face towards an invalid cell, which Exchanges skips. Otherwise a positive
        // value means flow to the east or south.
        if (!d_.Valid(rn, cn)) return d_.nodata;
        if (d_.Glacier(rn, cn) >= 1) return 0.0;
        return k[r][c] * (y.h[r][c] - y.h[rn][cn]) / length;
      };
      y.qx[r][c] = flux(r, c + 1, y.kx, d_.Dx(r, c));
      y.qy[r][c] = flux(r + 1, c, y.ky, d_.Dy(r, c));
    }
  });
}

OscillationCount GroundwaterCells::Oscillations(int l, double allowedChange) {
  const GroundwaterLayer& y = Layer(l);
  std::vector<OscillationCount>& rows = rowCounts_;
  rows.assign(static_cast<std::size_t>(d_.nrows) + 2, OscillationCount{});
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    OscillationCount& mine = rows[static_cast<std::size_t>(r)];
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!d_.Own(r, c)) continue;
      // The change must reverse with both parts beyond the limit: with 0.1 allowed, +0.3 followed
      // by -0.2 counts and adds 0.2 to the sum.
      const double now = y.h[r][c] - y.o[r][c];
      const double before = y.o[r][c] - y.p[r][c];
      if (!((before > allowedChange && now < -allowedChange) ||
            (before < -allowedChange && now > allowedChange)))
        continue;
      ++mine.count;
      mine.sum += std::fabs(now);
      mine.maximum = std::max(mine.maximum, std::fabs(now));
    }
  });
  OscillationCount total;
  for (const OscillationCount& row : rows) {
    total.count += row.count;
    total.sum += row.sum;
    total.maximum = std::max(total.maximum, row.maximum);
  }
  return total;
}

void GroundwaterCells::Baseflow(const SoilColumnGrids& soil, double dt) {
  const GroundwaterLayer& y = Layer(1);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!d_.Own(r, c)) continue;
      // A falling head gives positive baseflow: 0.02 lost at s 0.1 over a dt of 1000 is 2e-6. o
      // must still hold the sub-step's start.
      soil.baseflow[r][c] = d_.Glacier(r, c) < 1 ? (y.o[r][c] - y.h[r][c]) * y.s[r][c] / dt : 0.0;
    }
  });
}

int GroundwaterCells::Exchanges(int l, int r, int c, double dt, const TracerGrids* tracer,
                                double* volume, double* upstream) const {
  const GroundwaterLayer& y = layers_[static_cast<std::size_t>(l)];
  const Grid v = tracer ? tracer->storage[static_cast<std::size_t>(l)] : nullptr;
  const double own = v ? v[r][c] : 0;
  const double dx = d_.Dx(r, c), dy = d_.Dy(r, c), area = dx * dy, H = y.h[r][c];
  int n = 0;
  const auto add = [&](double vol, double value) {
    volume[n] = vol;
    upstream[n] = value;
    ++n;
  };
  const double nd = d_.nodata;
  // The north face's values lie at the north cell. Inflow carries the neighbour's tracer value,
  // outflow the cell's own; skipped faces leave no gap in the arrays.
  if (r > 1 && d_.Valid(r - 1, c) && y.qy[r - 1][c] != nd)
    add((y.h[r - 1][c] - H) / dy * y.ty[r - 1][c] * dx * dt,
        v && y.qy[r - 1][c] > 0 ? v[r - 1][c] : own);
  if (c < d_.ncols && d_.Valid(r, c + 1) && y.qx[r][c] != nd)
    add((y.h[r][c + 1] - H) / dx * y.tx[r][c] * dy * dt, v && y.qx[r][c] <= 0 ? v[r][c + 1] : own);
  if (r < d_.nrows && d_.Valid(r + 1, c) && y.qy[r][c] != nd)
    add((y.h[r + 1][c] - H) / dy * y.ty[r][c] * dx * dt, v && y.qy[r][c] <= 0 ? v[r + 1][c] : own);
  if (c > 1 && d_.Valid(r, c - 1) && y.qx[r][c - 1] != nd)
    add((y.h[r][c - 1] - H) / dx * y.tx[r][c - 1] * dy * dt,
        v && y.qx[r][c - 1] > 0 ? v[r][c - 1] : own);
  const int layers = static_cast<int>(layers_.size()) - 1;
  if (l > 1) {
    // The layer above counts this leakage as its own gain, hence the minus: -1e-6 on area 100 over
    // a dt of 1000 brings in 0.1.
    const double leak = layers_[static_cast<std::size_t>(l - 1)].leakage[r][c];
    add(-leak * area * dt,
        v && leak < 0 ? tracer->storage[static_cast<std::size_t>(l - 1)][r][c] : own);
  }
  if (l < layers) {
    const double leak = y.leakage[r][c];
    add(leak * area * dt,
        v && leak >= 0 ? tracer->storage[static_cast<std::size_t>(l + 1)][r][c] : own);
  }
  return n;
}

void GroundwaterCells::Balance(int l, double dt, std::vector<TracerGrids>& tracers,
                               Grid volumeAfter, bool laterSubStep) {
  GroundwaterLayer& y = Layer(l);
  const GroundwaterLayer& first = Layer(1);
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    const RowRange cols = d_.Columns(r);
    double volume[6], upstream[6];
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!d_.Own(r, c)) continue;
      if (d_.Glacier(r, c) >= 1) {
        y.balance[r][c] = 0;
        // The water under the glacier keeps its head and its solutes until
        // the glacier uncovers the cell.
        for (TracerGrids& t : tracers) t.flux[r][c] = t.storage[static_cast<std::size_t>(l)][r][c];
        continue;
      }
      const double area = d_.Dx(r, c) * d_.Dy(r, c);
      const double O = y.o[r][c], top = y.top[r][c], b = y.b[r][c];
      const double saturated = O >= top ? b : b + O - top;
      // The s of layer 1 serves every layer here: b 10, top 50, O 47, s 0.2 and area 100 give a
      // volume of 140.
      const double start = first.s[r][c] * area * std::max(saturated, 0.0);
      const int n = Exchanges(l, r, c, dt, nullptr, volume, upstream);
      double inflow = 0;
      for (int k = 0; k < n; ++k) inflow += volume[k];
      const double end = start + inflow;
      // What remains is the storage change the faces do not explain, times 1000, so water from
      // elsewhere, such as fixQ, shows up here.
      const double balance = 1000 * ((y.h[r][c] - O) * y.s[r][c] - inflow / area);
      y.balance[r][c] = laterSubStep ? y.balance[r][c] + balance : balance;
      if (volumeAfter) volumeAfter[r][c] = end;
      for (TracerGrids& t : tracers) {
        const int m = Exchanges(l, r, c, dt, &t, volume, upstream);
        double mass = t.storage[static_cast<std::size_t>(l)][r][c] * start;
        for (int k = 0; k < m; ++k) mass += volume[k] * upstream[k];
        // The new value goes to flux because neighbouring cells still read the old storage. A cell
        // without water gets 0, which avoids dividing by zero.
        t.flux[r][c] = end > 0 ? mass / end : 0;
      }
    }
  });
}
