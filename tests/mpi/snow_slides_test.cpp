// Snow slides in a run divided among processes: with and without a glacier
// pack, and with snow that crosses the borders back and forth along a path
// through every cell, the snow packs and the three slide grids equal those
// of the whole basin stepped by one process, whatever the threads, while
// no process sends more than a value for each way across its borders; over
// static glaciers the slides keep the basin's snow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "snow/glacier_state.h"
#include "snow/snowmod.h"
#include "snow_twin_fixture.h"

using kalmo_test::DividedSnowModel;
using kalmo_test::SetUpRun;
using kalmo_test::SnowModelAndTwin;

namespace {

enum class Glaciers { kNone, kDynamic, kStatic };

// Snow method 8 (degree-day with slides); with glaciers their section
// follows.
std::string Sections(Glaciers glaciers) {
  std::string t = kalmo_test::SnowModelSection(8);
  t += "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  for (const char* g : {"input", "mobile", "deposition"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "55\n1.5\n25\n0.05\n1\n1\n1\n";
  if (glaciers == Glaciers::kNone) return t;
  return t + kalmo_test::IceFirnSection(glaciers == Glaciers::kStatic ? 1 : 11, 0, 0, 0);
}

// Static glaciers lie across the middle of both zones, below steep cells
// and above others: snow slides onto them and off them.
double IceFirn(int r, int c) {
  if (r < 3 || r > 4) return kNodata;
  return c % 2 == 0 ? 1 : 2;
}

void GiveInputs(SetUpRun& run, Glaciers glaciers) {
  kalmo_test::GiveBasin(run, [](int r, int c) { return 2500.0 - 60 * r - 15 * (c % 5); });
  run.Give("slope_angle", "slope.asc", [](int r, int c) { return 10.0 + 7 * ((r * 3 + c) % 7); });
  for (int k = 1; k <= 4; ++k)
    run.Give("slidefraction" + std::to_string(k), "sf.asc",
             [k](int r, int c) { return (r + c + k) % 3 == 0 ? 0.0 : 0.2 * k; });
  if (glaciers == Glaciers::kStatic) run.Give("ice_firn", "ice.asc", IceFirn);
  if (glaciers == Glaciers::kDynamic) kalmo_test::GiveDynamicGlaciers(run);
  kalmo_test::GiveWeather(run);
}

void SetStepInputs(Grid T, Grid P, int first, int last, int ncols, int k) {
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      T[r][c] = (k < 14 ? -4.0 : 3.0) + 2 * std::sin(r + 0.7 * c);
      P[r][c] = k < 14 ? 4 + 0.3 * c : 0;
    }
}

// The divided packs and slide grids against the whole basin's; a glacier
// pack adds its own grids.
struct SlideCase {
  const char* what;
  Glaciers glaciers;
  std::vector<const char*> gathered;
};

const SlideCase kSlideCases[] = {
    {"no glaciers",
     Glaciers::kNone,
     {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "input_mass", "mobile_mass",
      "deposition"}},
    {"glacier packs",
     Glaciers::kDynamic,
     {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "input_mass", "mobile_mass",
      "deposition", "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
      "LiquidSnowStorage_onGlacier", "GlacierMassBalance"}},
};

void ExpectLikeTheWholeBasin(const SlideCase& slides) {
  for (int threads : {1, 4}) {
    const std::string context =
        std::string(slides.what) + ", " + std::to_string(threads) + " threads";
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(slides.glaciers));
    GiveInputs(run, slides.glaciers);
    SnowModelAndTwin snow(run, dir.file("run.ctl"));
    ASSERT_EQ(snow.error, 0) << run.run.captured.console();
    ASSERT_EQ(snow.twinError, 0) << snow.twinLog.console();
    double started = 0;
    // Snow, then melt; dynamic glaciers evaluate at the step stamped 24 and
    // the slides of the next steps take the new glacier fractions.
    for (int k = 0; k < 28; ++k) {
      snow.Step(run, SetStepInputs, k, ModelDate{k % 24 + 1, 10 + k / 24, 7, 2001}, threads);
      const Grid input = run.twin.Get("input_mass");
      for (int r = 1; r <= run.d.nrows; ++r)
        for (int c = 1; c <= run.d.ncols; ++c)
          if (run.twin.Valid(r, c)) started += input[r][c];
    }
    EXPECT_GT(started, 1) << context;
    for (const char* name : slides.gathered) run.ExpectGatheredLikeTwin(name, context);
    snow.Cleanup();
  }
}

// A path through every cell of a rectangle, from the highest cell to the
// lowest: down the first column, up the second and so on, or along the
// rows, right and left in turn. Every steep cell passes most of what it
// moves to the next cell of the path, which can hold little of it, so the
// snow of a step travels the whole path, across every border between
// processes that the path crosses, back and forth. A little goes to each
// other neighbour, so that cells take snow from several sides, in an order
// that changes their deposition. The path's last cell keeps its snow.
struct SnakeCase {
  const char* what;
  bool byColumns;
};

const std::vector<std::string> kRectangle(8, std::string(10, '1'));

// Towards row - 1, column - 1, column + 1 and row + 1.
constexpr int kRowStep[4] = {-1, 0, 0, 1}, kColumnStep[4] = {0, -1, 1, 0};

struct Snake {
  bool byColumns;
  int nrows = 8, ncols = 10;
  // The place of a cell on the path.
  int Place(int r, int c) const {
    if (byColumns) return (c - 1) * nrows + (c % 2 == 1 ? r - 1 : nrows - r);
    return (r - 1) * ncols + (r % 2 == 1 ? c - 1 : ncols - c);
  }
  // The direction to the next cell of the path; -1 at its end.
  int Next(int r, int c) const {
    for (int k = 0; k < 4; ++k) {
      const int r2 = r + kRowStep[k], c2 = c + kColumnStep[k];
      if (r2 >= 1 && r2 <= nrows && c2 >= 1 && c2 <= ncols && Place(r2, c2) == Place(r, c) + 1)
        return k;
    }
    return -1;
  }
};

void GiveSnake(SetUpRun& run, const Snake& snake) {
  kalmo_test::GiveBasin(run, [snake](int r, int c) { return 3000.0 - 10 * snake.Place(r, c); });
  run.Give("slope_angle", "slope.asc", [](int, int) { return 40.0; });
  run.Give("max_deposition", "md.asc",
           [](int r, int c) { return 0.3 + 0.17 * ((7 * r + 3 * c) % 5); });
  for (int k = 1; k <= 4; ++k)
    run.Give("slidefraction" + std::to_string(k), "sf.asc", [k, snake](int r, int c) {
      const int next = snake.Next(r, c);
      return next == k - 1 ? 1.0 : next >= 0 ? 0.1 * k : 0.0;
    });
  kalmo_test::GiveWeather(run);
}

// How often the path passes from one process's cell to another's.
int BorderCrossings(SetUpRun& run, const Snake& snake) {
  const Grid regions = run.run.regions();
  int crossings = 0;
  if (run.rank == 0)
    for (int r = 1; r <= snake.nrows; ++r)
      for (int c = 1; c <= snake.ncols; ++c) {
        const int k = snake.Next(r, c);
        if (k < 0) continue;
        crossings += regions[r][c] != regions[r + kRowStep[k]][c + kColumnStep[k]];
      }
  Parallel::Broadcast(&crossings, sizeof crossings, 0);
  return crossings;
}

std::uint64_t OwnCells(SetUpRun& run) {
  std::uint64_t cells = 0;
  for (int r = run.run.lo(); r <= run.run.hi(); ++r)
    for (int c = 1; c <= run.d.ncols; ++c) cells += run.run.Own(r, c);
  return cells;
}

}  // namespace

TEST(SlidesDumpsSolutesMpi, SlideSnowCrossingBordersBackAndForthEqualsTheWholeBasin) {
  const SnakeCase cases[] = {{"down and up the columns", true}, {"along the rows", false}};
  for (const SnakeCase& k : cases)
    for (int threads : {1, 4}) {
      const std::string context = std::string(k.what) + ", " + std::to_string(threads) + " threads";
      const Snake snake{k.byColumns};
      SetUpRun run(kRectangle, 100);
      kalmo_test::TempDir dir;
      kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(Glaciers::kNone));
      GiveSnake(run, snake);
      const int crossings = BorderCrossings(run, snake);
      // Two processes share the rectangle at a row's end: the columns cross
      // their border ten times.
      if (run.run.size > 1 && k.byColumns) {
        EXPECT_GE(crossings, 10) << context;
      }
      SnowModelAndTwin snow(run, dir.file("run.ctl"));
      ASSERT_EQ(snow.error, 0) << run.run.captured.console();
      ASSERT_EQ(snow.twinError, 0) << snow.twinLog.console();
      // No process gathers or scatters a grid: a step sends at most a value
      // for each way from an own cell into another process's, fewer than
      // the process's own cells.
      std::uint64_t mostBytes = 0;
      for (int step = 0; step < 6; ++step) {
        const Parallel::Traffic before = Parallel::SentSoFar();
        snow.Step(run, SetStepInputs, step, ModelDate{step + 1, 10, 7, 2001}, threads);
        mostBytes = std::max(mostBytes, Parallel::SentSoFar().bytes - before.bytes);
      }
      EXPECT_LT(mostBytes, OwnCells(run) * sizeof(double)) << context;
      // The path's last cell keeps the snow that came along all of it.
      const Grid mobile = run.twin.Get("mobile_mass");
      const Grid input = run.twin.Get("input_mass");
      const int endRow = snake.byColumns ? 1 : 8, endColumn = snake.byColumns ? 10 : 1;
      EXPECT_GT(mobile[endRow][endColumn] - input[endRow][endColumn], 2) << context;
      for (const char* name : {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid",
                               "input_mass", "mobile_mass", "deposition"})
        run.ExpectGatheredLikeTwin(name, context + ", " + std::to_string(crossings) + " crossings");
      snow.Cleanup();
    }
}

TEST(SlidesDumpsSolutesMpi, SlidesWithAndWithoutGlacierPacksEqualTheWholeBasin) {
  for (const SlideCase& slides : kSlideCases) ExpectLikeTheWholeBasin(slides);
}

TEST(SlidesDumpsSolutesMpi, SlideShareBelowZeroOnAnyProcessStopsEveryProcess) {
  // Two offending cells: the first grid's, in the top rows that the highest
  // rank owns, is named, with its value, by process 0.
  SetUpRun run(kalmo_test::kTwoSubbasins, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(Glaciers::kNone));
  kalmo_test::GiveBasin(run, [](int r, int c) { return 2500.0 - 60 * r - 15 * (c % 5); });
  run.Give("slope_angle", "slope.asc", [](int, int) { return 40.0; });
  for (int k = 1; k <= 4; ++k)
    run.Give("slidefraction" + std::to_string(k), "sf.asc", [k](int r, int c) {
      if (k == 1 && r == 2 && c == 5) return -0.5;
      if (k == 3 && r == 7 && c == 6) return -0.25;
      return 0.25;
    });
  kalmo_test::GiveWeather(run);
  DividedSnowModel snow(run, dir.file("run.ctl"));
  EXPECT_EQ(snow.error, 409);
  if (run.rank == 0) {
    EXPECT_NE(run.run.captured.console().find(
                  "the slide grid slidefraction1 holds -0.5 at row 2 and col 5"),
              std::string::npos)
        << run.run.captured.console();
  }
}

TEST(SlidesDumpsSolutesMpi, SlidesOverStaticGlaciersKeepTheBasinsSnow) {
  // A static glacier covers its cell: there its own pack is the cell's snow
  // and its outflow the cell's. The basin's snow thus changes by the
  // precipitation less the outflow of the pack each part of a cell holds.
  SetUpRun run(kalmo_test::kTwoSubbasins, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(Glaciers::kStatic));
  GiveInputs(run, Glaciers::kStatic);
  DividedSnowModel snow(run, dir.file("run.ctl"));
  ASSERT_EQ(snow.error, 0) << run.run.captured.console();
  const schneemodellklasse& model = snow.model;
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
    snow.Step(run, SetStepInputs, k, ModelDate{k % 24 + 1, 10 + k / 24, 7, 2001});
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
  snow.model.Cleanup();
}
