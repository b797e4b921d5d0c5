// Whole model steps of the surface routing on a basin divided among the
// processes equal those of one process: storage, river water and heads of
// every own cell, the sub-steps and iterations, and the total runoff, with
// 1 and 4 threads and three loop schedules.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "surface_routing_divided.h"

namespace {

using kalmo_test::Divided;

// Ponded water and interflow of a step, mm.
double Ponded(int step, int r, int c) { return 4.0 + step + 0.5 * ((r * 3 + c) % 5); }
double Interflow(int step, int r, int c) { return 0.2 * step + 0.01 * r * c; }

// Works on rows first to last only and skips a null row, so a row without storage is no error.
// Nodata cells keep their marker, since a value written there would make them look valid.
void Fill(Grid g, int first, int last, int ncols, double (*value)(int, int, int), int step) {
  for (int r = first; r <= last; ++r)
    if (g[r])
      for (int c = 1; c <= ncols; ++c)
        if (g[r][c] != kNodata) g[r][c] = value(step, r, c);
}

struct StepCase {
  int method, innerSteps, threads;
  omp_sched_t schedule;
};

// Scaled by b, which is the one-process value at each call here. The equality test comes first so
// that two zeros give 0 and not 0/0, a NaN that would fail the bound. A nonzero a against a zero b
// gives infinity and fails it too.
double Relative(double a, double b) { return a == b ? 0 : std::fabs(a - b) / std::fabs(b); }

TEST(SurfaceRoutingStepMpi, DividedStepsAsOneProcess) {
  const StepCase cases[] = {
      {1, 1, 1, omp_sched_static}, {2, 2, 4, omp_sched_dynamic}, {5, 1, 4, omp_sched_guided},
      {6, 1, 1, omp_sched_static}, {6, 2, 4, omp_sched_dynamic}, {6, 1, 4, omp_sched_guided},
  };
  for (const StepCase& k : cases) {
    SCOPED_TRACE("method " + std::to_string(k.method) + ", " + std::to_string(k.innerSteps) +
                 " inner steps, " + std::to_string(k.threads) + " threads");
    Divided d(k.method, k.innerSteps, true);
    // Minutes for every subbasin: 90, 150, 210, ...
    std::vector<double> recession(static_cast<std::size_t>(d.model->nzones) + 1, 0.0);
    for (std::size_t s = 1; s < recession.size(); ++s)
      recession[s] = 30.0 + 60.0 * static_cast<double>(s);
    StatisticsRegistry statistics;
    // Both models take the same recession times, as their flows are compared below. Since word
    // starts at -1, an InitTracers that never sets it fails the assertion.
    for (surfaceroutingclass* m : {d.model.get(), d.twin.get()}) {
      int word = -1;
      m->InitTracers(word, 0, nullptr, statistics.data(), 200);
      ASSERT_EQ(word, 0) << d.run.run.captured.console();
      m->SetDirectFlowRecession(recession.data());
      m->SetInterflowRecession(recession.data());
    }
    const int before = omp_get_max_threads();
    // Later steps start from the state the earlier ones left, so a deviation that builds up from
    // step to step shows as well.
    for (int step = 0; step < 3; ++step) {
      const struct {
        surfaceroutingclass* m;
        int threads;
        omp_sched_t schedule;
      } runs[] = {{d.model.get(), k.threads, k.schedule}, {d.twin.get(), 1, omp_sched_static}};
      for (const auto& run : runs) {
        surfaceroutingclass& m = *run.m;
        // Thread count and schedule belong to OpenMP and not to a model, so they are set again
        // before each run. The schedule acts only on loops declared schedule(runtime).
        omp_set_num_threads(run.threads);
        omp_set_schedule(run.schedule, 1);
        m.BeginStep(step, 1, 5, 2003);
        for (int i = 0; i < k.innerSteps; ++i) {
          const int first = m.firstOwnRow, last = m.lastOwnRow;
          // The inputs are written again before each RunStep and change with step + i. At step 1,
          // i = 1, row 1, column 2, Ponded gives 4 + 2 + 0.5 * (5 % 5) = 6 mm.
          Fill(RegistryEntry(m, RegistryIndex(m, "directflow")).grid, first, last, m.ncols, Ponded,
               step + i);
          Fill(RegistryEntry(m, RegistryIndex(m, "interflow")).grid, first, last, m.ncols,
               Interflow, step + i);
          m.RunStep(step, 1, 5, 2003);
        }
        // Called once per model step, after the last inner step, and not once per RunStep.
        m.RouteSubbasinFlows();
      }
      omp_set_num_threads(before);
      EXPECT_EQ(d.model->SubStepsRun(), d.twin->SubStepsRun()) << step;
      EXPECT_EQ(d.model->IterationsRun(), d.twin->IterationsRun()) << step;
      EXPECT_GT(d.ExpectLikeTwin("SurfaceRoutingHead", false), 0);
      EXPECT_GT(d.ExpectLikeTwin("SurfStorSiltingUp", false), 0);
      if (k.method != 6) {
        EXPECT_GT(d.ExpectLikeTwin("directflow", false), 0);
      } else {
        // The river cells' share of the subbasin's loss comes from sums
        // reduced over the processes.
        const Grid mine = d.run.Get("directflow"), single = d.run.twin.Get("directflow");
        for (int r = d.run.run.first; r <= d.run.run.last; ++r)
          for (int c = 1; c <= d.run.d.ncols; ++c)
            if (d.run.Own(r, c)) {
              // Sums added in another order round differently, so bit equality cannot be asked of
              // these cells.
              EXPECT_LE(Relative(mine[r][c], single[r][c]), 1e-12) << r << "," << c;
            }
      }
      // The other processes go on to the next step and do not leave the test, because a divided
      // step needs all of them.
      if (Parallel::Rank() != 0) continue;
      for (int s = 1; s <= 2; ++s) {
        const double divided = d.model->GetTotalRunoff()[0][s];
        const double single = d.twin->GetTotalRunoff()[0][s];
        // Two zero runoffs would agree without showing anything, so the reference must be
        // positive.
        EXPECT_GT(single, 0);
        EXPECT_LE(Relative(divided, single), 1e-12) << step << " " << s;
        EXPECT_LE(Relative(d.model->QD()[0][s], d.twin->QD()[0][s]), 1e-12) << step << " " << s;
        EXPECT_LE(Relative(d.model->QI()[0][s], d.twin->QI()[0][s]), 1e-12) << step << " " << s;
      }
    }
  }
}

}  // namespace
