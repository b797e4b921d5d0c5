#pragma once
// A basin of two subbasins divided among the processes of the test job,
// with the surface routing made over the divided reader and over its twin
// of one process.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain_builder.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "surface/surfrout.h"

namespace kalmo_test {

// Every row holds valid cells of two subbasins; the middle rows are what
// two and three processes divide.
inline const std::vector<std::string> kBasin = {
    "..111111..", ".11111122.", "1111112222", "1111122222", "1112222222",
    "1122222222", "1111222222", ".111122222", "..1112222.", "...1122...",
};

inline std::string Section(int method) {
  return "[SurfaceRoutingModel]\n1\n60\n" + std::to_string(method) +
         " method\nqd 0\nqi 0\nqb 0\nqg 0\nvelo.stk\n0\nflux.stk\n0\n"
         "0.0001\n20\n0.000001\n40\n10\n600\n0.005\n1.5\n0\n";
}

// Land uses of every resistance type, by their position.
inline LanduseTable ThreeLanduses() {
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

inline double Elevation(int r, int c) {
  // Holes in every row, so that some lie beside any process border.
  if ((r + 2 * c) % 7 == 0 && c > 1) return kNodata;
  return 500 - 3.0 * r + 1.5 * c + 4 * std::sin(0.8 * c) * std::cos(0.7 * r);
}

struct Divided {
  kalmo_test::SetUpRun run{kBasin, 20};
  LanduseTable landuse = ThreeLanduses();
  kalmo_test::TempDir files;
  std::unique_ptr<surfaceroutingclass> model, twin;
  int demEntry = 0;
  int subSteps = 1;

  // zones: flow-time zones 1 to 3 across the columns.
  explicit Divided(int method = 1, int innerSteps = 1, bool zones = false) {
    subSteps = innerSteps;
    demEntry = run.Give("[elevation_model]", "dem.asc", Elevation, true);
    // The module takes the elevation model from entry 2, where the run's
    // grid list puts it; the decomposition's grid lies there meanwhile.
    std::swap(run.run.registry[2], run.run.registry[demEntry]);
    if (zones) run.Give("flow_times", "ft.asc", [](int, int c) { return 1.0 + c % 3; });
    run.Give("landuse1", "lu.asc", [](int r, int c) { return 1.0 + (r + c) % 3; });
    for (const char* n :
         {"vegetation_coverage_degree1", "soil_types", "directflow", "interflow", "river_links"})
      run.Give(n, std::string(n) + ".asc", [](int, int) { return 1.0; });
    run.Give("SurfStorSiltingUp", "s.asc", [](int r, int c) { return 3.0 * r + c; });
    for (const char* n : {"river_depth", "river_width"})
      run.Give(n, std::string(n) + ".asc", [](int r, int c) { return r == 9 && c < 6 ? 1 : 0; });
    kalmo_test::WriteTextFile(files.file("run.ctl"), Section(method));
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
    a.base.SetRegistry(registry);
    DomainBuilder domain = SubModelDomain(d).RowExtents(extents).OwnRows(first, last).CellSize(20);
    if (divided)
      domain.Division(&run.run.counts, &run.run.send, &run.run.receive, run.run.Strips());
    a.base.base.domain = domain;
    a.base.landuseTable = &landuse;
    a.base.subStepCount = subSteps;
    int errorWord = -1;
    auto m = std::make_unique<surfaceroutingclass>(errorWord, a);
    EXPECT_EQ(errorWord, 0) << run.run.captured.console();
    return m;
  }

  // Compares a grid or stack of the module with the twin's at the own
  // cells, and with halo also at the halo cells, of the rows the module
  // holds; the cells compared.
  int ExpectLikeTwin(const char* name, bool halo) {
    const GridEntry& m = run.run.registry[RegistryIndex(*model, name, true)];
    const GridEntry& s = run.twin.table[RegistryIndex(*twin, name, true)];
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

}  // namespace kalmo_test
