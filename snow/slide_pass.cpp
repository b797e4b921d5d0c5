#include "snow/slide_pass.h"

#include <algorithm>

#include "framework/cell_loop.h"

namespace {

struct ElevatedCell {
  double elevation;
  SlideCell cell;
};

// The neighbours in the order they receive: row - 1, column - 1, column + 1,
// row + 1.
constexpr int kRowStep[4] = {-1, 0, 0, 1};
constexpr int kColumnStep[4] = {0, -1, 1, 0};

bool SameZone(const SlideGrids& g, int row, int column, int r, int c) {
  if (r < 1 || r > g.nrows || c < 1 || c > g.ncols) return false;
  return g.zone[r][c] != g.nodata && g.zone[r][c] == g.zone[row][column];
}

// The cell's shares of its valid neighbours, normalised to 1; false when
// none takes anything.
bool Shares(const SlideGrids& g, int row, int column, double share[4]) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    const bool valid = SameZone(g, row, column, row + kRowStep[k], column + kColumnStep[k]);
    share[k] = valid ? g.fraction[k][row][column] : 0;
    sum += share[k];
  }
  if (!(sum > 0)) return false;
  for (int k = 0; k < 4; ++k) share[k] /= sum;
  return true;
}

// Takes the sliding share off a pack; the liquid keeps its part of the total.
double TakeSlide(const SlidePack& p, int r, int c, double fraction) {
  const double total = p.total[r][c];
  const double left = total * (1 - fraction);
  p.liquid[r][c] = p.liquid[r][c] / total * left;
  p.solid[r][c] = left - p.liquid[r][c];
  p.total[r][c] = left;
  return total * fraction;
}

void AddToPack(const SlidePack& p, int r, int c, double amount) {
  const double total = p.total[r][c];
  if (total > 0) {
    const double grown = total + amount;
    p.liquid[r][c] = p.liquid[r][c] / total * grown;
    p.solid[r][c] = grown - p.liquid[r][c];
    p.total[r][c] = grown;
    return;
  }
  p.liquid[r][c] = 0;
  p.total[r][c] = p.solid[r][c] = amount;
}

double GlacierFraction(const SlideGrids& g, int r, int c) {
  return g.glacier ? std::clamp(g.glacier[r][c], 0.0, 1.0) : 0.0;
}

// What starts to slide from the cell: the share of each pack weighted by
// the part of the cell it covers.
double StartSlide(const SlideGrids& g, int r, int c, double u, const SlideParameters& p) {
  const bool glacierSnow = g.glacierPack.total && g.glacierPack.total[r][c] > 0;
  if (!(g.pack.total[r][c] > 0 || glacierSnow) || !(g.slope[r][c] >= p.minSlideSlope)) return 0;
  double input = 0;
  if (u < 1 && g.pack.total[r][c] > 0) input = TakeSlide(g.pack, r, c, p.slideMassFrac) * (1 - u);
  if (glacierSnow && u > 0) input += TakeSlide(g.glacierPack, r, c, p.slideMassFrac) * u;
  return input;
}

// The neighbour takes its part up to what it can hold; the rest moves on
// from it when it is visited.
void Receive(const SlideGrids& g, int r, int c, double part) {
  const double room = g.maxDeposition[r][c] - g.deposition[r][c];
  if (part <= room) {
    g.deposition[r][c] += part;
    return;
  }
  g.mobileMass[r][c] += part - room;
  g.deposition[r][c] = g.maxDeposition[r][c];
}

void SlideFrom(const SlideGrids& g, SlideCell cell, const SlideParameters& p) {
  const int r = cell.row, c = cell.column;
  double share[4];
  const bool passes = Shares(g, r, c, share);
  const double input = StartSlide(g, r, c, GlacierFraction(g, r, c), p);
  g.inputMass[r][c] = input;
  if (!passes) {
    g.mobileMass[r][c] += input;
    return;
  }
  const double moving = input + g.mobileMass[r][c];
  g.mobileMass[r][c] = 0;
  for (int k = 0; k < 4; ++k)
    if (share[k] > 0) Receive(g, r + kRowStep[k], c + kColumnStep[k], moving * share[k]);
}

}  // namespace

std::vector<SlideCell> ElevationOrder(Grid zone, Grid elevation, int nrows, int ncols,
                                      double nodata) {
  std::vector<ElevatedCell> cells;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols && zone[r]; ++c)
      if (zone[r][c] != nodata) cells.push_back({elevation[r][c], {r, c}});
  std::stable_sort(cells.begin(), cells.end(), [](const ElevatedCell& a, const ElevatedCell& b) {
    return a.elevation < b.elevation;
  });
  std::vector<SlideCell> order;
  order.reserve(cells.size());
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) order.push_back(it->cell);
  return order;
}

void FillMaxDeposition(Grid maxDeposition, Grid zone, Grid slope, int nrows, int ncols,
                       double nodata, double maxSlope, double factor) {
  ForEachRow(nullptr, RowRange{1, nrows}, [=](int r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!zone[r] || zone[r][c] == nodata) {
        maxDeposition[r][c] = nodata;
        continue;
      }
      const double s = slope[r][c];
      maxDeposition[r][c] = s >= maxSlope ? 0 : std::max(0.0, (1 - s / maxSlope) * factor);
    }
  });
}

void RunSlidePass(const SlideGrids& g, const std::vector<SlideCell>& order,
                  const SlideParameters& p) {
  // Rows without a valid cell may hold no storage.
  ForEachRow(nullptr, RowRange{1, g.nrows}, [&g](int r) {
    for (int c = 1; c <= g.ncols && g.zone[r]; ++c)
      if (g.zone[r][c] != g.nodata) g.inputMass[r][c] = g.mobileMass[r][c] = g.deposition[r][c] = 0;
  });
  // Each cell passes on what reached it from above: the walk is serial.
  for (const SlideCell cell : order) SlideFrom(g, cell, p);
  ForEachRow(nullptr, RowRange{1, g.nrows}, [&g](int r) {
    for (int c = 1; c <= g.ncols && g.zone[r]; ++c) {
      if (g.zone[r][c] == g.nodata) continue;
      const double arrived = g.deposition[r][c] + g.mobileMass[r][c];
      if (arrived == 0) continue;
      const double u = GlacierFraction(g, r, c);
      if (u < 1) AddToPack(g.pack, r, c, arrived);
      if (g.glacierPack.total && u > 0) AddToPack(g.glacierPack, r, c, arrived);
    }
  });
}
