// Snow slides in a run divided among processes: with and without a glacier
// pack, the snow packs and the three slide grids equal those of the whole
// basin stepped by one process, whatever the threads; over static glaciers
// the slides keep the basin's snow.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "set_up_run_fixture.h"
#include "snow/glacier_state.h"
#include "snow/snowmod.h"
#include "snow_model_args.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string> kBasin = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

enum class Glaciers { kNone, kDynamic, kStatic };

// Snow method 8 (degree-day with slides); with glaciers their section
// follows.
std::string Sections(Glaciers glaciers) {
  std::string t =
      "[snow_model]\n1\n60\n8 method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
      "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
  t += "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  for (const char* g : {"input", "mobile", "deposition"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "55\n1.5\n25\n0.05\n1\n1\n1\n";
  if (glaciers == Glaciers::kNone) return t;
  const char* ice =
      "6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
      "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
      "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\n";
  if (glaciers == Glaciers::kStatic) return t + "[ice_firn]\n1\n" + ice;
  return t + "[ice_firn]\n11\n" + ice +
         "qsg.txt 0\n0 read\n2 2800 0.5\n10 7\n28.5 1.36 3 1\nfirnstack.asc\n0\n"
         "we.txt 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1\n"
         "snow_wo.txt 0\ng39\n0\ng41\n0\ng43\n0\ng45\n0\ng47\n0\ng49\n0\ng51\n0\n30 0.5\n";
}

// Static glaciers lie across the middle of both zones, below steep cells
// and above others: snow slides onto them and off them.
double IceFirn(int r, int c) {
  if (r < 3 || r > 4) return kNodata;
  return c % 2 == 0 ? 1 : 2;
}

void GiveInputs(SetUpRun& run, Glaciers glaciers) {
  run.Give(
      "[elevation_model]", "dem.asc", [](int r, int c) { return 2500.0 - 60 * r - 15 * (c % 5); },
      true);
  const Grid zones = run.twin.table[1].grid;
  run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
  run.Give("albedo", "albedo.asc", [](int, int) { return 0.2; });
  run.Give("landuse1", "lu1.asc", [](int, int) { return 1; });
  run.Give("slope_angle", "slope.asc", [](int r, int c) { return 10.0 + 7 * ((r * 3 + c) % 7); });
  for (int k = 1; k <= 4; ++k)
    run.Give("slidefraction" + std::to_string(k), "sf.asc",
             [k](int r, int c) { return (r + c + k) % 3 == 0 ? 0.0 : 0.2 * k; });
  if (glaciers == Glaciers::kStatic) run.Give("ice_firn", "ice.asc", IceFirn);
  if (glaciers == Glaciers::kDynamic) {
    run.Give("GlacierizedCells", "gc.asc", [](int r, int c) {
      return r > 3 ? 0.0 : (c + r) % 3 == 0 ? 0.6 : 1.0;
    });
    run.Give("GlacierCodes", "codes.asc", [zones](int r, int c) {
      if (r > 3) return kNodata;
      return zones[r][c] == 1 ? 3.0 : 4.0;
    });
  }
  for (const char* n : {"temperature", "precipitation"})
    run.Give(n, std::string(n) + ".asc", [](int, int) { return 0; });
}

void SetStepInputs(Grid T, Grid P, int first, int last, int ncols, int k) {
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      T[r][c] = (k < 14 ? -4.0 : 3.0) + 2 * std::sin(r + 0.7 * c);
      P[r][c] = k < 14 ? 4 + 0.3 * c : 0;
    }
}

void ExpectLikeTheWholeBasin(Glaciers glaciers) {
  for (int threads : {1, 4}) {
    SetUpRun run(kBasin, 100);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(glaciers));
    GiveInputs(run, glaciers);
    StatisticsRegistry statistics, twinStatistics;
    kalmo_test::CapturedLog twinLog;
    int error = -1, twinError = -1;
    schneemodellklasse model(
        error, kalmo_test::SnowModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory, statistics));
    schneemodellklasse twin(
        twinError, kalmo_test::SnowModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(),
                                               dir.file("run.ctl"), &run.twin.outputDirectory,
                                               twinStatistics));
    ASSERT_EQ(error, 0) << run.run.captured.console();
    ASSERT_EQ(twinError, 0) << twinLog.console();
    model.SelectPrecipitationGrid(false);
    twin.SelectPrecipitationGrid(false);
    const int before = omp_get_max_threads();
    double started = 0;
    // Snow, then melt; dynamic glaciers evaluate at the step stamped 24 and
    // the slides of the next steps take the new glacier fractions.
    for (int k = 0; k < 28; ++k) {
      SetStepInputs(run.Get("temperature"), run.Get("precipitation"), run.run.lo(), run.run.hi(),
                    run.d.ncols, k);
      SetStepInputs(run.twin.Get("temperature"), run.twin.Get("precipitation"), 1, run.d.nrows,
                    run.d.ncols, k);
      const ModelDate date{k % 24 + 1, 10 + k / 24, 7, 2001};
      omp_set_num_threads(threads);
      model.RunSnowStep(date);
      model.FinishSnowStep(date);
      omp_set_num_threads(1);
      twin.RunSnowStep(date);
      twin.FinishSnowStep(date);
      const Grid input = run.twin.Get("input_mass");
      for (int r = 1; r <= run.d.nrows; ++r)
        for (int c = 1; c <= run.d.ncols; ++c)
          if (run.twin.Valid(r, c)) started += input[r][c];
    }
    omp_set_num_threads(before);
    EXPECT_GT(started, 1);
    std::vector<const char*> names = {"snow_storage_total", "snowstorage_solid",
                                      "snowstorage_liquid", "input_mass",
                                      "mobile_mass",        "deposition"};
    if (glaciers == Glaciers::kDynamic)
      names.insert(names.end(), {"TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                                 "LiquidSnowStorage_onGlacier", "GlacierMassBalance"});
    for (const char* name : names)
      run.ExpectGatheredLikeTwin(name, std::to_string(threads) + " threads");
    model.Cleanup();
    twin.Cleanup();
  }
}

}  // namespace

TEST(SlidesDumpsSolutesMpi, SlidesEqualTheWholeBasin) { ExpectLikeTheWholeBasin(Glaciers::kNone); }

TEST(SlidesDumpsSolutesMpi, SlidesWithGlacierPacksEqualTheWholeBasin) {
  ExpectLikeTheWholeBasin(Glaciers::kDynamic);
}

TEST(SlidesDumpsSolutesMpi, SlidesOverStaticGlaciersKeepTheBasinsSnow) {
  // A static glacier covers its cell: there its own pack is the cell's snow
  // and its outflow the cell's. The basin's snow thus changes by the
  // precipitation less the outflow of the pack each part of a cell holds.
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(Glaciers::kStatic));
  GiveInputs(run, Glaciers::kStatic);
  StatisticsRegistry statistics;
  int error = -1;
  schneemodellklasse model(
      error, kalmo_test::SnowModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                         dir.file("run.ctl"), &run.outputDirectory, statistics));
  ASSERT_EQ(error, 0) << run.run.captured.console();
  model.SelectPrecipitationGrid(false);
  const GlacierState& g = *model.Glaciers().State();
  const Grid zone = run.run.registry[1].grid;
  // Sums over the own cells, then over the processes: snow, precipitation,
  // outflow, snow that started to slide from glacier cells and that
  // reached them.
  auto sums = [&] {
    std::vector<double> s(5, 0.0);
    for (int r = run.run.lo(); r <= run.run.hi(); ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.Own(r, c) || zone[r][c] == kNodata) continue;
        const double f = std::clamp(g.glacier[r][c], 0.0, 1.0);
        s[0] += (1 - f) * (model.Solid()[r][c] + model.Liquid()[r][c]) + f * g.total[r][c];
        s[1] += model.SnowFraction()[r][c] + model.RainFraction()[r][c];
        s[2] += (1 - f) * model.Outflow()[r][c] + f * g.melt[r][c];
        s[3] += f * model.InputMass()[r][c];
        s[4] += f * (model.Deposition()[r][c] + model.MobileMass()[r][c]);
      }
    Parallel::AllReduceSum(s.data(), s.size());
    return s;
  };
  double in = 0, out = 0, slidOff = 0, slidOn = 0;
  const double before = sums()[0];
  for (int k = 0; k < 28; ++k) {
    SetStepInputs(run.Get("temperature"), run.Get("precipitation"), run.run.lo(), run.run.hi(),
                  run.d.ncols, k);
    const ModelDate date{k % 24 + 1, 10 + k / 24, 7, 2001};
    model.RunSnowStep(date);
    model.FinishSnowStep(date);
    const std::vector<double> s = sums();
    in += s[1];
    out += s[2];
    slidOff += s[3];
    slidOn += s[4];
  }
  const double after = sums()[0];
  EXPECT_GT(slidOff, 1);
  EXPECT_GT(slidOn, 1);
  EXPECT_GT(out, 1);
  EXPECT_NEAR(after - before, in - out, 1e-11 * in)
      << "snow " << before << " -> " << after << ", in " << in << ", out " << out;
  model.Cleanup();
}
