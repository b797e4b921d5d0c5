#pragma once
// The grids and settings the per-cell operations of the surface routing
// read and write, gathered once at set-up so that a cell loop reaches them
// without any look-up. Directions 1..8 run clockwise from up; they are also
// the levels 1..8 of the velocity, flux and weights stacks.

#include <array>
#include <cstdint>
#include <vector>

#include "framework/model_types.h"
#include "tables/landuse_record.h"

class DiagnosticsLog;

namespace surface_routing {

inline constexpr int kDirections = 8;
// Levels 0..9 of the three stacks: 0 the main direction (velocity), the
// flux in it (fluxes) or the count of unchanged weights (weights), 1..8 the
// directions, 9 the water-surface elevation from the surface storage.
inline constexpr int kTopLevel = 9;
inline constexpr int kSurfaceLevel = 9;
// Row and column offsets of directions 1..8 (index 0 unused).
inline constexpr std::array<int, 9> kRowStep = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr std::array<int, 9> kColumnStep = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr double kDiagonal = 1.414;            // distance factor of the drops
inline constexpr double kDiagonalWeight = 1.4142135;  // of the weights and fluxes

// The direction opposite to d.
constexpr int Opposite(int d) { return (d + 3) % 8 + 1; }
// The directions before and after d, around the circle.
constexpr int Before(int d) { return d == 1 ? 8 : d - 1; }
constexpr int After(int d) { return d == 8 ? 1 : d + 1; }
constexpr bool IsDiagonal(int d) { return d % 2 == 0; }

// Cell types of SlopeAspect.
enum CellType { kRiverCell = 1, kInteriorCell = 2, kOtherCell = 3 };

struct SurfaceCells {
  int nrows = 0, ncols = 0;
  double w = 0;  // cell size, m
  double nodata = kNodata;
  int method = 1;  // flow-path method 1..6

  ConstGrid z = nullptr;     // elevation model
  ConstGrid zone = nullptr;  // validity mask
  Grid head = nullptr;       // water depth, m (methods 1..5)
  ConstGrid riverDepth = nullptr, riverWidth = nullptr;
  ConstGrid planCurvature = nullptr;
  Grid surfaceStorage = nullptr;  // mm, the silting-up model's
  Grid criticalShear = nullptr;   // N/m2
  Grid manning = nullptr;
  Grid velocityGrid = nullptr, fluxGrid = nullptr, weightsGrid = nullptr;
  Stack velocity = nullptr, flux = nullptr, weights = nullptr;
  Grid qIn = nullptr, qOut = nullptr;

  // Methods 1 and 2 take slopes and flow weights from the ground alone, so a
  // cell's are found once: per own cell its final type and, from bit 2 on,
  // its main direction; 0 until found. Null: found anew every sub-step.
  std::uint8_t* fixedPaths = nullptr;
  int fixedPathsFirstRow = 0;

  std::vector<ConstGrid> landuse;  // layers 1..n (index 0 unused)
  const LanduseTable* landuseTable = nullptr;

  // Settings of the section.
  double dtMin = 0, dtMax = 0;  // s
  double velocityError = 0;     // m/s
  int velocitySteps = 0;
  double wakeError = 0;  // m
  int wakeSteps = 0;
  double cropDepth = 0;  // m
  double concentration = 1.0;

  // The date of the step for the land-use values that change with it.
  DiagnosticsLog* log = nullptr;
  int day = 1, month = 1, year = 2000;

  bool Exists(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
  // A neighbour that takes part in the depth gathering.
  bool Wet(int r, int c) const { return Exists(r, c) && zone[r][c] > 0; }
  bool ComparesWaterSurfaces() const { return method >= 3 && method <= 5; }
  bool IsRiver(int r, int c) const { return riverWidth[r][c] > 0 && riverDepth[r][c] > 0; }
  // The water-surface elevation of a neighbour as the depth gathering sees it.
  double Surface(int r, int c) const {
    return z[r][c] + (ComparesWaterSurfaces() && Wet(r, c) ? head[r][c] : 0.0);
  }
  // The cell's own water-surface elevation.
  double OwnSurface(int r, int c) const {
    return z[r][c] + (ComparesWaterSurfaces() ? head[r][c] : 0.0);
  }
  // The distance to the neighbour in direction d as the drops take it.
  double DropDistance(int d) const { return IsDiagonal(d) ? kDiagonal * w : w; }
  double FlowDistance(int d) const { return IsDiagonal(d) ? kDiagonalWeight * w : w; }
  // The land-use position of the cell: the last layer that holds one.
  int LanduseAt(int r, int c) const {
    for (int l = static_cast<int>(landuse.size()) - 1; l >= 1; --l)
      if (landuse[static_cast<std::size_t>(l)][r][c] != kNodata)
        return static_cast<int>(landuse[static_cast<std::size_t>(l)][r][c]);
    return 0;
  }
  std::uint8_t* FixedPath(int r, int c) const {
    return fixedPaths
               ? fixedPaths + static_cast<std::ptrdiff_t>(r - fixedPathsFirstRow) * (ncols + 1) + c
               : nullptr;
  }
  int LanduseLayers() const { return static_cast<int>(landuse.size()) - 1; }
};

}  // namespace surface_routing
