// Solutes of the unsaturated zone on a basin divided among processes: the
// soil columns move them cell by cell, and process 0's subbasin
// concentrations are the flow-weighted means over the whole basin, alike
// for every division and thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SetUpRun;
using Runoff = SubbasinRunoff;

// The half time decides on decay: 3 makes the tracer radioactive, -9999 gives radioactive = 0 and
// is stored as it stands.
TracerRecord Tracer(const char* id, int evaporating, double halfTime) {
  TracerRecord r;
  r.id = id;
  r.evaporating = evaporating;
  r.radioactive = halfTime > 0 ? 1 : 0;
  r.half_time = halfTime;
  r.max_conc = 1e6;
  r.gwini = 0.4;
  r.soilini = 0.1;
  r.statext = "sta";
  r.gridext = "grd";
  return r;
}

// A divided basin with its model and two tracers. The constructor does not check for failure but
// leaves the code in error, which each test asserts before its first step.
struct SoluteRun {
  SoluteRun() : run(kalmo_test::kTwoSubbasins, 100) {
    run.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 3 * r + c; }, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    // Heavy rain on every fifth cell runs off.
    run.Give("precipitation", "rain.asc",
             [](int r, int c) { return (r + c) % 5 == 0 ? 80.0 : 2.0 + 0.5 * ((r + c) % 5); });
    // Tracer 1 varies by column and tracer 2 by row, so the two have different means and an
    // exchange of tracers or cells would change the result.
    run.Give("concflux_tracer_1_input", "c1.asc", [](int, int c) { return 0.1 * c; });
    run.Give("concflux_tracer_2_input", "c2.asc", [](int r, int) { return 0.2 + 0.05 * r; });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
      run.Give(name, name + ".asc", [&name](int, int) {
        if (name == "slope_angle") return 15.0;  // the layers give interflow
        // Written as doubles, because every return of a lambda without a declared type must have
        // the same type.
        return name == "soil_types" || name == "landuse1" ? 1.0 : 0.0;
      });
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::TwoSubbasinUnsatzonSection());
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    // Each row's valid columns alone, as the run's sub-models hold them.
    args.base.base.domain.storedColumns = run.d.storedColumns;
    args.base.soilTypeTable = &soils;
    args.base.landuseTable = &landuse;
    // The address is already in args, but the table is filled before the model is constructed with
    // it.
    landuse = kalmo_test::UnsatzonLanduse();
    // Tracers count from 1, so entry 0 is an empty record and the count passed below is 2 for a
    // table of three.
    tracers = {TracerRecord{}, Tracer("amt", 0, -9999), Tracer("rad", 1, 3)};
    for (TracerRecord& t : tracers) t.path = dir.file("");
    model = std::make_unique<unsatzonmodellklasse>(error, args, nullptr);
    // The tracers are set up only in a model that was built without error; the same word then
    // takes their result.
    if (error == 0) model->InitTracers(error, 2, &tracers, nullptr, 0);
  }
  ~SoluteRun() {
    if (model) model->Cleanup();
  }
  Grid operator()(const std::string& name) {
    return run.run.registry[RegistryIndex(run.d, name)].grid;
  }

  // The model is given addresses of members declared before it, so they must outlive it; keep it
  // behind them.
  SetUpRun run;
  kalmo_test::TempDir dir;
  SoilTypeTable soils = kalmo_test::LoamTable({6}, 0.3);
  LanduseTable landuse;
  TracerTable tracers;
  std::unique_ptr<unsatzonmodellklasse> model;
  int error = -1;
};

}  // namespace

TEST(SlidesDumpsSolutesMpi, SoluteRunoffIsTheBasinsFlowWeightedMean) {
  // Holds the results of the run with one thread, against which the run with four is compared.
  std::vector<double> firstThreads;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SoluteRun r;
    ASSERT_EQ(r.error, 0) << r.run.run.captured.console();
    std::vector<double> results;
    for (int step = 1; step <= 3; ++step) {
      r.model->BeginStep(step, 1, 1, 2020);
      r.model->RunStep(step, 1, 1, 2020);
      // Per tracer and subbasin: direct, interflow and baseflow loads and
      // water.
      std::vector<double> sums(2 * 3 * 6, 0.0);
      // The cells are read between RunStep and EndStep, the subbasin results after EndStep.
      Grid direct = r("directflow"), inter = r("interflow"), base = r("baseflow");
      Grid level = r("groundwater_level");
      for (int i = r.run.d.firstOwnRow; i <= r.run.d.lastOwnRow; ++i)
        for (int c = 1; c <= r.run.d.ncols; ++c) {
          if (!r.run.twin.Valid(i, c) || !r.run.Own(i, c)) continue;
          const int s = static_cast<int>(r.run.twin.table[1].grid[i][c]);
          for (int t = 1; t <= 2; ++t) {
            const std::string n = std::to_string(t);
            const double cd = r("_CONC_QD_" + n + "_")[i][c], ci = r("_CONC_QI_" + n + "_")[i][c];
            // Tracer 2's grids hold concentrations, which are multiplied by the flow to give a
            // load; tracer 1's values are added as they stand.
            const bool evaporating = t == 2;
            // Six sums per tracer and zone, with an unused place for zone 0: tracer 2 in subbasin
            // 1 begins at (3 + 1) * 6 = 24, and the last block, subbasin 2, fills 30 to 35.
            double* e = &sums[static_cast<std::size_t>(((t - 1) * 3 + s) * 6)];
            e[0] += evaporating ? direct[i][c] * cd : cd;
            e[1] += direct[i][c];
            e[2] += evaporating ? inter[i][c] * ci : ci;
            e[3] += inter[i][c];
            // The level is cut to a whole layer and kept within the six of the soil: 0.3 becomes 0
            // and then 1, 7.4 becomes 7 and then 6.
            const int layer = std::clamp(static_cast<int>(level[i][c]), 1, 6);
            e[4] += base[i][c] * r.model->Solutes().Concentration(t, i, c, layer);
            e[5] += base[i][c];
          }
        }
      Parallel::AllReduceSum(sums.data(), sums.size());
      r.model->EndStep(step, 1, 1, 2020);
      // The other processes leave only after the sum and EndStep, which all of them call.
      if (Parallel::Rank() != 0) continue;
      for (int t = 1; t <= 2; ++t)
        for (int s = 1; s <= 2; ++s) {
          const double* e = &sums[static_cast<std::size_t>(((t - 1) * 3 + s) * 6)];
          // Some water must have flowed, otherwise the comparison could be 0 against 0 for all
          // three flows.
          ASSERT_GT(e[1] + e[3] + e[5], 0);
          const Runoff& runoff = r.model->Runoff();
          const double got[3] = {runoff.QD(t, s), runoff.QI(t, s), runoff.QBb(t, s)};
          for (int k = 0; k < 3; ++k) {
            // Load and water lie side by side: k = 1, the interflow, divides e[2] by e[3]. A flow
            // without water is expected to give 0 instead of a division by zero.
            const double water = e[2 * k + 1], expected = water > 0 ? e[2 * k] / water : 0.0;
            // The tolerance is relative, as the order of adding changes with the division; an
            // expected 0 must be met exactly.
            EXPECT_NEAR(got[k], expected, 1e-12 * expected)
                << "tracer " << t << " subbasin " << s << " step " << step << " flow " << k;
          }
          EXPECT_GT(runoff.Qg(t, s), 0);
          for (double v : {got[0], got[1], got[2], runoff.Qg(t, s)}) results.push_back(v);
        }
    }
    // On processes other than 0 the results stay empty, so they take this branch each time and
    // compare nothing.
    if (firstThreads.empty())
      firstThreads = results;
    else
      EXPECT_EQ(results, firstThreads) << "threads " << threads;
  }
  omp_set_num_threads(1);
}

// The solutes' grids of each process hold its own rows' valid columns alone,
// as the module's other grids do (a process with many narrow rows would
// otherwise hold the width of the grid in each), and a gather reads them back
// as whole rows.
TEST(SlidesDumpsSolutesMpi, SoluteGridsHoldTheValidColumnsOfTheOwnRows) {
  SoluteRun r;
  ASSERT_EQ(r.error, 0) << r.run.run.captured.console();
  r.model->BeginStep(1, 1, 1, 2020);
  r.model->RunStep(1, 1, 1, 2020);
  RegistryHolder& d = r.run.d;
  const RowRange own = OwnRows(d);
  // The direct and interflow grids are made alike; the interflow's are
  // still 0 after one step.
  for (const char* name : {"_CONC_QD_1_", "_CONC_QD_2_", "concstor_tracer_1_unsatzon_model",
                           "concstor_tracer_2_unsatzon_model"}) {
    const int entry = RegistryIndex(d, name);
    // Must hold before the index is used on the registry in the next line.
    ASSERT_GT(entry, 0) << name;
    const Grid g = r.run.run.registry[entry].grid;
    const memory_handling::HeldColumns held(g, d.ncols);
    EXPECT_TRUE(held.Trimmed()) << name;
    double ownSum = 0;
    for (int i = own.first; i <= own.last; ++i) {
      const RowRange columns = r.model->StoredColumnsOf(i);
      EXPECT_EQ(held.Of(i).first, columns.first) << name << " row " << i;
      EXPECT_EQ(held.Of(i).last, columns.last) << name << " row " << i;
      // Only the stored columns may be read here; outside them the row has no values of its own.
      for (int c = columns.first; c <= columns.last; ++c)
        if (r.run.twin.Valid(i, c) && r.run.Own(i, c)) ownSum += g[i][c];
    }
    Parallel::AllReduceSum(&ownSum, 1);
    // Every process takes part in the gather, and those left without a copy get a null grid, hence
    // the tests on it below.
    const Grid gathered = kalmo_test::HolderOf(d).MPIGatherGridCopy(entry, nullptr);
    if (Parallel::Rank() == 0 && gathered) {
      double sum = 0;
      for (int i = 1; i <= d.nrows; ++i)
        for (int c = 1; c <= d.ncols; ++c)
          if (r.run.twin.Valid(i, c)) sum += gathered[i][c];
      // The two sums add the same cells in a different order, so they may differ by rounding.
      EXPECT_NEAR(sum, ownSum, 1e-12 * std::fabs(ownSum)) << name;
      // Keeps the comparison from passing on grids that are 0 everywhere.
      EXPECT_NE(sum, 0.0) << name;
    }
    // The gathered copy has whole rows, so it is freed with the bounds of the full grid and not
    // with the stored columns.
    if (gathered) d.FreeMatrix(gathered, 1, d.nrows, 1, d.ncols, d.nrows);
  }
  r.model->EndStep(1, 1, 1, 2020);
}
