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
#include "set_up_run_fixture.h"
#include "surface/surfrout.h"

namespace {

using kalmo_test::SetUpRun;

// Every row holds valid cells of two subbasins; the middle rows are what
// two and three processes divide.
const std::vector<std::string> kBasin = {
    "..111111..", ".11111122.", "1111112222", "1111122222", "1112222222",
    "1122222222", "1111222222", ".111122222", "..1112222.", "...1122...",
};

const char* const kSection =
    "[SurfaceRoutingModel]\n1\n60\n1 method\nqd 0\nqi 0\nqb 0\nqg 0\nvelo.stk\n0\nflux.stk\n0\n"
    "0.0001\n20\n0.000001\n40\n10\n600\n0.005\n1.5\n0\n";

// Land uses of every resistance type, by their position.
LanduseTable ThreeLanduses() {
  LanduseTable table(4);
  kalmo_test::CapturedLog log;
  for (int p = 1; p <= 3; ++p) {
    LanduseRecord& r = table[static_cast<std::size_t>(p)];
    r.ParseBlock(log.log(),
                 std::to_string(p) +
                     " crop { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; "
                     "JulDays = 1 366; Albedo = 1 1; rsc = 1 1; LAI = 1 1; Z0 = 1 1; VCF = 1 1; "
                     "RootDepth = 1 1; AltDep = 0 0; SR_StemDiameter = 0.004 0.006; "
                     "SR_ResidCovrg = 0.2 0.4; }",
                 "VariableDayCount");
    r.SR_cultivation = p;
    r.SR_K_ST = 10.0 + 5 * p;
  }
  return table;
}

double Elevation(int r, int c) {
  // Holes in every row, so that some lie beside any process border.
  if ((r + 2 * c) % 7 == 0 && c > 1) return kNodata;
  return 500 - 3.0 * r + 1.5 * c + 4 * std::sin(0.8 * c) * std::cos(0.7 * r);
}

struct Divided {
  SetUpRun run{kBasin, 20};
  LanduseTable landuse = ThreeLanduses();
  kalmo_test::TempDir files;
  std::unique_ptr<surfaceroutingclass> model, twin;
  int demEntry = 0;

  Divided() {
    demEntry = run.Give("[elevation_model]", "dem.asc", Elevation, true);
    // The module takes the elevation model from entry 2, where the run's
    // grid list puts it; the decomposition's grid lies there meanwhile.
    std::swap(run.run.registry[2], run.run.registry[demEntry]);
    run.Give("landuse1", "lu.asc", [](int r, int c) { return 1.0 + (r + c) % 3; });
    for (const char* n :
         {"vegetation_coverage_degree1", "soil_types", "directflow", "interflow", "river_links"})
      run.Give(n, std::string(n) + ".asc", [](int, int) { return 1.0; });
    run.Give("SurfStorSiltingUp", "s.asc", [](int r, int c) { return 3.0 * r + c; });
    for (const char* n : {"river_depth", "river_width"})
      run.Give(n, std::string(n) + ".asc", [](int r, int c) { return r == 9 && c < 6 ? 1 : 0; });
    kalmo_test::WriteTextFile(files.file("run.ctl"), kSection);
    model =
        Make(run.run.registry.data(), run.d, &run.run.extents, run.run.first, run.run.last, true);
    twin = Make(run.twin.table.data(), *run.twin.d, run.twin.d->rowExtent, run.twin.d->firstOwnRow,
                run.twin.d->lastOwnRow, false);
  }
  ~Divided() {
    model->Finish();
    twin->Finish();
    std::swap(run.run.registry[2], run.run.registry[demEntry]);
  }

  std::unique_ptr<surfaceroutingclass> Make(GridEntry* registry, defaultini& d,
                                            const std::vector<RowExtent>* extents, int first,
                                            int last, bool divided) {
    SurfaceRoutingArgs a;
    a.base.base.log = &run.run.captured.log();
    a.base.base.controlFilePath = files.file("run.ctl");
    a.base.base.outputDirectory = &run.outputDirectory;
    if (divided) {
      a.base.base.cellCounts = &run.run.counts;
      a.base.base.haloSend = &run.run.send;
      a.base.base.haloReceive = &run.run.receive;
    }
    a.base.grids = registry;
    a.base.zoneCodeMap = d.zoneCodeMap;
    a.base.zoneTable = d.zoneTable;
    a.base.nzones = d.nzones;
    a.base.maxZoneCode = d.maxZoneCode;
    a.base.rowExtent = extents;
    a.base.ncols = d.ncols;
    a.base.nrows = d.nrows;
    a.base.firstOwnRow = first;
    a.base.lastOwnRow = last;
    a.base.cellsize = 20;
    a.base.landuseTable = &landuse;
    int errorWord = -1;
    auto m = std::make_unique<surfaceroutingclass>(errorWord, a);
    EXPECT_EQ(errorWord, 0) << run.run.captured.console();
    return m;
  }

  // Compares a grid or stack of the module with the twin's at the own
  // cells, and with halo also at the halo cells, of the rows the module
  // holds; the cells compared.
  int ExpectLikeTwin(const char* name, bool halo) {
    const GridEntry& m = run.run.registry[model->FindGrid(name, true)];
    const GridEntry& s = run.twin.table[twin->FindGrid(name, true)];
    int compared = 0;
    for (int r = std::max<int>(1, static_cast<int>(m.firstRow));
         r <= std::min<int>(run.d.nrows, static_cast<int>(m.lastRow)); ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!(run.Own(r, c) || (halo && run.Halo(r, c)))) continue;
        ++compared;
        // Of a stack only the levels are exchanged, not the grid with it.
        if (!m.stack || run.Own(r, c)) {
          EXPECT_EQ(m.grid[r][c], s.grid[r][c]) << name << " " << r << "," << c;
        }
        for (int l = 0; m.stack && l <= 9; ++l)
          EXPECT_EQ(m.stack[r][c][l], s.stack[r][c][l]) << name << " " << r << "," << c << " " << l;
      }
    return compared;
  }
};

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
    const Grid kappa = d.twin->Cells().planCurvature;
    for (int r = 2; r < d.run.d.nrows; ++r)
      for (int c = 2; c < d.run.d.ncols; ++c)
        filled += Elevation(r, c) != kNodata && kappa[r][c] != kNodata &&
                          (Elevation(r - 1, c - 1) == kNodata || Elevation(r + 1, c + 1) == kNodata)
                      ? 1
                      : 0;
    EXPECT_GT(filled, 0);
  }
}

// One explicit sweep of the module's per-cell operations over its own rows.
void Sweep(surfaceroutingclass& m, int k) {
  const surface_routing::SurfaceCells& s = m.Cells();
  const int head = m.FindGrid("SurfaceRoutingHead");
  m.MPIExchangeHaloGrid(head, nullptr);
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
  m.MPIExchangeHaloStack(m.FindGrid("SurfaceRoutingFluxes", true), nullptr);
}

TEST(SurfaceRoutingSetupMpi, OneExplicitSweepAsOneProcess) {
  for (int method : {1, 2, 3, 5})
    for (int threads : {1, 4}) {
      omp_set_num_threads(threads);
      Divided d;
      for (surfaceroutingclass* m : {d.model.get(), d.twin.get()}) {
        surface_routing::SurfaceCells& s = m->Cells();
        s.method = method;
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
