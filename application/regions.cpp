// The regression regions of the interpolation: the region codes ranked with
// their centroids, and per cell the weights with which its own region and
// the nearest one or two other regions within the transition distance
// blend into each other.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"

namespace {

constexpr const char* kNoFreeEntry = "no free grid found in memory (at position 1000)";

static_assert(sizeof(RegionRecord) == 32, "a region record travels as 32 bytes");

// The grids of one cell's search, process 0.
struct WeightGrids {
  // The region code of each cell. SearchDisc only reads it; ComputeRegionWeights first sets it to
  // nodata wherever the zone grid has no data.
  Grid region = nullptr;
  Grid w1 = nullptr, w2 = nullptr, w3 = nullptr;
  // Both code grids stay null in a domain of one region, and r3 also in one of two; SearchDisc and
  // ComputeRegionWeights test r3 to know whether a third region is to be kept.
  Grid r2 = nullptr, r3 = nullptr;
};

// The nearest cell found so far of the second or third region.
struct Nearest {
  // Rows and columns count from 1, so 0, 0 stands for a region not found.
  int row = 0;
  int col = 0;
};

// Searches the disc of radius D cells around (k, l) for cells of other
// regions: fills R2, R3 and the whole-cell distances in W1 to W3.
void SearchDisc(const defaultini& d, const WeightGrids& g, int k, int l, double D, Nearest& second,
                Nearest& third) {
  const int reach = static_cast<int>(D);
  const double own = g.region[k][l];
  const bool three = g.r3 != nullptr;
  for (int i = std::max(1, k - reach); i <= std::min(d.nrows, k + reach); ++i) {
    const int e = k - i;
    // Half the disc's width in this row: with D = 5 and e = 3 the search runs 4 columns to either
    // side.
    const int h = static_cast<int>(std::sqrt(D * D - e * e));
    for (int m = std::max(1, l - h); m <= std::min(d.ncols, l + h); ++m) {
      const double K = g.region[i][m];
      // Written as a negated comparison, so that a NaN is skipped along with nodata.
      if (K == own || !(K > d.nodata)) continue;
      double& R2 = g.r2[k][l];
      double& W1 = g.w1[k][l];
      double& W2 = g.w2[k][l];
      // Region codes start at 1, so 0 means that no second region is known yet; the first foreign
      // cell in scan order sets it.
      if (R2 == 0) R2 = K;
      // The distance is cut to whole cells, so 2.8 counts as 2. A foreign cell is never the cell
      // itself, which keeps P at 1 or more.
      const double P = std::floor(std::sqrt(double((l - m) * (l - m) + e * e)));
      if (K == R2) {
        // W1 and W2 start at D, which P cannot exceed inside the disc, so the first cell of the
        // region is accepted and fills second. On equal distances the later cell in scan order
        // wins.
        if (P <= W1) {
          W1 = W2 = P;
          second = {i, m};
        }
        continue;
      }
      if (!three) continue;
      double& R3 = g.r3[k][l];
      double& W3 = g.w3[k][l];
      if (R3 == 0) R3 = K;
      if (K == R3) {
        if (P <= W3) {
          W3 = P;
          third = {i, m};
        }
      } else if (W3 > W2) {
        if (P < W3) {
          R3 = K;
          W3 = P;
          third = {i, m};
        }
      } else if (P < W2) {
        R2 = K;
        W2 = P;
        second = {i, m};
      }
    }
  }
}

// The exact distance in cells, unlike the whole-cell P of the search. It is meaningful only for a
// region that was found.
double Distance(int k, int l, Nearest n) {
  return std::sqrt(double((k - n.row) * (k - n.row) + (l - n.col) * (l - n.col)));
}

// The weights of a cell from the whole-cell distances of its search.
void BlendWeights(const WeightGrids& g, int regions, int k, int l, double D, Nearest second,
                  Nearest third) {
  double& W1 = g.w1[k][l];
  double& W2 = g.w2[k][l];
  // Runs from 0.5 at the border to 1 at distance D. With D = 4 and a foreign cell at distance 1, x
  // = 1 / 8 + 0.5 = 0.625, which leaves 0.375 to the second region. Where nothing was found W1 is
  // still D and x is 1.
  const double x = W1 / (2 * D) + 0.5;
  if (regions == 2) {
    if (x > 1) {
      W1 = 1;
      W2 = 0;
    } else if (x < 0.5) {
      W1 = W2 = 0.5;
    } else {
      W1 = x;
      W2 = 1 - x;
    }
    return;
  }
  double& W3 = g.w3[k][l];
  W1 = x > 1 ? 1 : x < 0.5 ? 0.5 : x;
  // Without a third region the blend is the one of two regions. With one, the W1 set above is
  // overwritten below.
  if (!(g.r3[k][l] > 0)) {
    W3 = 0;
    W2 = g.r2[k][l] > 0 ? 1 - W1 : 0;
    return;
  }
  // Both positions are set here, as a third region is only recorded after a second.
  const double dist2 = Distance(k, l, second);
  const double dist3 = Distance(k, l, third);
  // Replaces a zero or negative length by 1, because each length is divided by below; t1 is 0 when
  // the nearer region lies exactly at distance D.
  auto positive = [](double t) { return t > 0 ? t : 1.0; };
  const double t1 = positive(D - std::min(dist2, dist3));
  const double t2 = positive(dist2 + D);
  const double t3 = positive(dist3 + D);
  // With D = 4, dist2 = 1 and dist3 = 2 the lengths are 3, 5 and 6, tMin is 3 and L about 0.0886.
  // The weights come out near 0.564, 0.257 and 0.180.
  const double tMin = std::min({t1, t2, t3});
  // The factor is kept as the weights have always been computed with it.
  const double L = (0.9 - 0.5 * std::cos(tMin / D * 1.5707963)) / (2 * D);
  const double b1 = std::max(1 / t1 - L, 0.0);
  const double b2 = std::max(1 / t2 - L, 0.0);
  const double b3 = std::max(1 / t3 - L, 0.0);
  // S stays above 0: t1 is at most D, so 1 / t1 is at least 1 / D, while L is at most 0.45 / D.
  const double S = b1 + b2 + b3;
  W1 = b1 / S;
  W2 = b2 / S;
  // Rounding can lift the sum just above 1, which would make W3 negative.
  if (W1 + W2 > 1) W2 = 1 - W1;
  W3 = 1 - (W1 + W2);
}

}  // namespace

// Runs on every process, since RankRegions broadcasts. The ranking must come before the weight
// grids are registered, because the region count decides which of them exist, and the weights must
// be computed before they are distributed.
void defaultini::MakeRegionWeightGrids() {
  regionGrid = nullptr;
  regionGridEntry = 0;
  std::fill(std::begin(regionWeightEntries), std::end(regionWeightEntries), 0);
  std::fill(std::begin(regionCodeEntries), std::end(regionCodeEntries), 0);
  domain_.AdoptRegions(RegionRanking{});

  int first = 1, last = nrows;
  SetUpGridRows(first, last);
  const Grid zones = ZoneGridHandle().Data();
  regionGridEntry = FindRegistered("regression_regions").Index();
  // Without a registered region grid, one is derived that puts every cell with a zone into region
  // 1.
  if (regionGridEntry == 0) {
    regionGridEntry =
        RegisterDerivedGrid(DerivedFileName(ZoneGridHandle().Entry().fileName, ".$r1", ".$r1"),
                            "regression_regions", first, last, kNoFreeEntry);
    const Grid made = RegisteredAt(regionGridEntry).Data();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) made[r][c] = zones[r][c] == nodata ? nodata : 1;
  }
  regionGrid = RegisteredAt(regionGridEntry).Data();

  if (!controlFile.Open(CompiledName())) {
    FatalOpen(*log, error_code::kControlFileOpen, CompiledName());
  }
  SeekSection("[region_transition_distance]", true);
  ReadParameterLine(controlFile, transitionDistance,
                    "transition distance (if or if not using a region grid) ");
  controlFile.Close();

  RankRegions(regionGridEntry);

  const std::string base = RegisteredAt(regionGridEntry).Entry().fileName;
  auto make = [&](const char* name, const char* withDot, const char* withoutDot) {
    return RegisterDerivedGrid(DerivedFileName(base, withDot, withoutDot), name, first, last,
                               kNoFreeEntry);
  };
  // The array index is the region's place in the cell: 1 is its own region, whose code is in
  // regionGrid, so code grids start at 2. Entries that are not made keep 0.
  regionWeightEntries[1] = make("regression_weights1", ".$w1", ".$rw1");
  if (domain_.RegionCount() >= 2) {
    regionCodeEntries[2] = make("regression_regions2", ".$r2", ".$r2");
    regionWeightEntries[2] = make("regression_weights2", ".$w2", ".$w2");
  }
  if (domain_.RegionCount() >= 3) {
    regionCodeEntries[3] = make("regression_regions3", ".$r3", ".$r3");
    regionWeightEntries[3] = make("regression_weights3", ".$w3", ".$w3");
  }

  ComputeRegionWeights();

  // Every grid reaches the owners of its cells and its halo before the
  // grids of its region number are written.
  auto distribute = [&](int index) {
    MPIScatterGrid(index, nullptr);
    MPIExchangeHaloGrid(index, nullptr);
  };
  distribute(regionWeightEntries[1]);
  WriteGridOnce(regionWeightEntries[1]);
  // A cell blends three regions at most, however many the domain has.
  for (int n = 2; n <= std::min(domain_.RegionCount(), 3); ++n) {
    distribute(regionCodeEntries[n]);
    distribute(regionWeightEntries[n]);
    WriteGridOnce(regionCodeEntries[n]);
    WriteGridOnce(regionWeightEntries[n]);
  }
}

// Process 0 checks and ranks the codes in two passes over the grid, then broadcasts the result,
// which each process adopts.
void defaultini::RankRegions(int regionEntry) {
  const GridEntry& entry = RegisteredAt(regionEntry).Entry();
  const Grid region = entry.grid;
  const Grid zones = ZoneGridHandle().Data();
  int sizes[2] = {0, 0};
  RegionRanking ranking;
  if (processNumber == 0) {
    *log << "ranking regions from " << entry.fileName << " for " << name << "[end-entry]";
    std::vector<char> present(kMaxRegionCode + 1, 0);
    int count = 0, largest = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (zones[r][c] == nodata) continue;
        const double code = std::trunc(region[r][c]);
        // The negated range test also catches a NaN, and it must precede the cast to an index into
        // present.
        if (!(code >= 1 && code <= kMaxRegionCode)) {
          Fatal(*log, error_code::kInvalidZoneCode, "invalid region code in ", entry.fileName,
                "!\n (codes has to be between 1 and ", kMaxRegionCode, ")!\n Row ", r, ", column ",
                c, ": ", FormatRoundTrip(region[r][c]), " read");
        }
        const auto k = static_cast<std::size_t>(code);
        if (present[k]) continue;
        if (++count > kMaxRegions) {
          Fatal(*log, error_code::kTooManyZones, "too much zones in ", entry.fileName, ", (max. ",
                kMaxRegions, ")!\n");
        }
        present[k] = 1;
        largest = std::max(largest, static_cast<int>(k));
      }
    // Region numbers follow the ascending codes.
    ranking.codeMap.assign(static_cast<std::size_t>(largest) + 1, 0);
    // Codes 3, 7 and 12 become numbers 1, 2 and 3, so codeMap[7] is 2. Codes that do not occur
    // keep 0, and so table[0] belongs to no region.
    for (int code = 1, number = 0; code <= largest; ++code)
      if (present[static_cast<std::size_t>(code)])
        ranking.codeMap[static_cast<std::size_t>(code)] = ++number;
    ranking.table.assign(static_cast<std::size_t>(count) + 1, RegionRecord{});
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (zones[r][c] == nodata || region[r][c] == nodata) continue;
        RegionRecord& rec = ranking.table[static_cast<std::size_t>(
            ranking.codeMap[static_cast<std::size_t>(std::trunc(region[r][c]))])];
        rec.centroidRow += r;
        rec.centroidCol += c;
        rec.cellCount += 1;
      }
    for (int i = 1; i <= count; ++i) {
      RegionRecord& rec = ranking.table[static_cast<std::size_t>(i)];
      rec.centroidRow /= rec.cellCount;
      rec.centroidCol /= rec.cellCount;
      // Cut to a cell, so a mean row of 10.8 gives row 10. The centroid of a ring-shaped region
      // may lie outside the region.
      rec.row = static_cast<int>(rec.centroidRow);
      rec.col = static_cast<int>(rec.centroidCol);
    }
    sizes[0] = count;
    sizes[1] = largest;
  }
  Parallel::Barrier();
  // The sizes go first, as the other processes need them to make room for the map and the table.
  // On process 0 the resizes change nothing.
  Parallel::Broadcast(sizes, sizeof sizes, 0);
  ranking.count = sizes[0];
  ranking.largestCode = sizes[1];
  Parallel::Barrier();
  ranking.codeMap.resize(static_cast<std::size_t>(ranking.largestCode) + 1);
  Parallel::Barrier();
  Parallel::Broadcast(ranking.codeMap.data(), ranking.codeMap.size() * sizeof(int), 0);
  Parallel::Barrier();
  ranking.table.resize(static_cast<std::size_t>(ranking.count) + 1);
  Parallel::Broadcast(ranking.table.data(), ranking.table.size() * sizeof(RegionRecord), 0);
  domain_.AdoptRegions(std::move(ranking));
}

void defaultini::ComputeRegionWeights() {
  if (processNumber != 0) return;
  *log << "generating region weight grids"
       << "[end-entry]";
  // Keeps D above 0, as BlendWeights divides by it. Once D is below 1 the disc holds only the cell
  // itself, and regions meet without a transition.
  if (transitionDistance <= 0) transitionDistance = 0.01;
  // The distance in cells: 500 with a cell size of 100 gives 5.
  const double D = transitionDistance / cellsize;
  const Grid zones = ZoneGridHandle().Data();
  WeightGrids g;
  g.region = regionGrid;
  g.w1 = RegisteredAt(regionWeightEntries[1]).Data();
  if (domain_.RegionCount() >= 2) {
    g.r2 = RegisteredAt(regionCodeEntries[2]).Data();
    g.w2 = RegisteredAt(regionWeightEntries[2]).Data();
  }
  if (domain_.RegionCount() >= 3) {
    g.r3 = RegisteredAt(regionCodeEntries[3]).Data();
    g.w3 = RegisteredAt(regionWeightEntries[3]).Data();
  }
  // The whole grid is masked before the search starts, because SearchDisc also reads cells that
  // the loop below has yet to reach.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (!(zones[r][c] > nodata)) g.region[r][c] = nodata;

  for (int k = 1; k <= nrows; ++k) {
    const RowExtent e = (*rowExtent)[static_cast<std::size_t>(k)];
    for (int l = e.first; l <= e.last; ++l) {
      if (!(zones[k][l] > nodata)) {
        for (Grid grid : {g.region, g.w1, g.r2, g.w2, g.r3, g.w3})
          if (grid) grid[k][l] = nodata;
        continue;
      }
      // The search needs D as its starting distance and 0 as the code of a region not yet found.
      g.w1[k][l] = D;
      if (domain_.RegionCount() == 1) {
        g.w1[k][l] = 1;
        continue;
      }
      g.w2[k][l] = D;
      g.r2[k][l] = 0;
      if (g.r3) {
        g.w3[k][l] = D;
        g.r3[k][l] = 0;
      }
      Nearest second, third;
      SearchDisc(*this, g, k, l, D, second, third);
      BlendWeights(g, domain_.RegionCount(), k, l, D, second, third);
    }
    *log << ".";
  }
  *log << "[end-entry]";
}
