// The surface routing of a run divided among processes is that of one
// process: the grids and stacks of its set-up, the plan curvature of an
// elevation model with holes beside the process borders, and one explicit
// sweep of slopes, weights and fluxes over wet cells, with 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/row_range.h"
#include "registry_lookup.h"
#include "surface_routing_divided.h"

namespace {

using kalmo_test::Divided;
using kalmo_test::Elevation;

TEST(SurfaceRoutingSetupMpi, SetUpGridsAsOneProcess) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    Divided d;
    for (const char* n : {"SurfaceRoutingVelocity", "SurfaceRoutingWeights", "SurfaceRoutingQIn",
                          "SurfaceRoutingQOut", "CriticalShearStress"})
      EXPECT_GT(d.ExpectLikeTwin(n, false), 0) << n;
    // The exchanged ones also at the halo cells.
    for (const char* n : {"SurfaceRoutingFluxes", "SurfaceRoutingHead", "SurfaceRoutingHeadOld",
                          "SurfaceRoutingRoughnessX", "SurfaceRoutingRoughnessY",
                          "SurfaceRoutingManningCoeff", "Plancurvature"})
      EXPECT_GT(d.ExpectLikeTwin(n, true), 0) << n;
    // Holes lie in every row; some cells were filled from their neighbours.
    int filled = 0;
    const ConstGrid kappa = d.twin->Cells().planCurvature;
    for (int r = 2; r < d.run.d.nrows; ++r)
      for (int c = 2; c < d.run.d.ncols; ++c)
        filled += Elevation(r, c) != kNodata && kappa[r][c] != kNodata &&
                          (Elevation(r - 1, c - 1) == kNodata || Elevation(r + 1, c + 1) == kNodata)
                      ? 1
                      : 0;
    EXPECT_GT(filled, 0);
  }
}

// Process 0 computes the plan curvature over every row and hands the others
// their cells; then it keeps its own rows and their halo alone, as they do.
// The rows it drops are null, so that a reader that strays off them fails at
// once instead of reading another process's cells.
TEST(SurfaceRoutingSetupMpi, PlanCurvatureKeepsTheOwnRowsOnEveryProcess) {
  Divided d;
  const surfaceroutingclass& m = *d.model;
  const GridEntry& e = RegistryEntry(m, RegistryIndex(m, "Plancurvature"));
  const RowRange rows = OwnRows(m, true);
  EXPECT_EQ(e.firstRow, rows.first);
  EXPECT_EQ(e.lastRow, rows.last);
  for (int r = 1; r <= m.nrows; ++r)
    EXPECT_EQ(e.grid[r] == nullptr, r < rows.first || r > rows.last) << "row " << r;
}

// One explicit sweep of the module's per-cell operations over its own rows.
void Sweep(surfaceroutingclass& m, int k) {
  const surface_routing::SurfaceCells& s = m.Cells();
  m.MPIExchangeHaloGrid(m.OwnGrid(RegistryIndex(m, "SurfaceRoutingHead")));
  ForEachOwnRow(m, [&](int r) {
    for (int c = 1; c <= m.ncols; ++c) {
      if (s.zone[r][c] == kNodata || (m.mpiRegions && m.mpiRegions[r][c] != m.processNumber))
        continue;
      double slope = 0, aspect = 0;
      int type = 0;
      m.SlopeAspect(r, c, slope, aspect, type);
      if (type != surface_routing::kRiverCell) m.FlowWeights(r, c, type, k, slope, aspect);
      m.CellFluxes(r, c, k, 0, type);
    }
  });
  m.MPIExchangeHaloStack(m.OwnStack(RegistryIndex(m, "SurfaceRoutingFluxes", true)));
}

TEST(SurfaceRoutingSetupMpi, OneExplicitSweepAsOneProcess) {
  for (int method : {1, 2, 3, 5})
    for (int threads : {1, 4}) {
      omp_set_num_threads(threads);
      Divided d(method);
      for (surfaceroutingclass* m : {d.model.get(), d.twin.get()}) {
        const surface_routing::SurfaceCells& s = m->Cells();
        for (int r = 1; r <= m->nrows; ++r)
          if (s.head[r])
            for (int c = 1; c <= m->ncols; ++c)
              if (s.head[r][c] != kNodata) s.head[r][c] = 0.002 * ((r * 7 + c * 3) % 11);
        Sweep(*m, 0);
        Sweep(*m, 1);
      }
      for (const char* n : {"SurfaceRoutingVelocity", "SurfaceRoutingWeights"})
        EXPECT_GT(d.ExpectLikeTwin(n, false), 0) << n << " method " << method;
      EXPECT_GT(d.ExpectLikeTwin("SurfaceRoutingFluxes", true), 0) << method;
    }
}

}  // namespace
