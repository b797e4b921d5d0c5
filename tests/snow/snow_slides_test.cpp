// Snow slides: the pass over whole grids against hand cases and against a
// numpy reading of the rules on random 50 x 50 grids, where the snow of all
// packs is conserved to round-off; the elevation order, the deposition
// limit, the temperature of the layer adjustment, and slide method 8 in
// whole steps of the snow model.
#include "snow/snow_slides.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "snow/glacier_state.h"
#include "snow/slide_pass.h"
#include "snow/snowmod.h"
#include "vertical_module_fixture.h"

namespace {

// Marks cells outside the basin. The code compares it with ==, so grids must hold exactly this
// value and not a rounded one.
constexpr double kNo = -9999;

// A grid over rows and columns 1..n, row and column 0 unused.
struct Field {
  int nrows, ncols;
  std::vector<double> cells;
  std::vector<double*> rows;
  // All cells lie in one block and rows holds pointers into it: in a 3 x 3 field there are 16
  // cells, and row 2, column 1 is cells[2 * 4 + 1]. A moved Field keeps its block and so its row
  // pointers, while a copied one would still point into the cells of its source.
  Field(int r, int c, double value)
      : nrows(r),
        ncols(c),
        cells(static_cast<std::size_t>((r + 1) * (c + 1)), value),
        rows(static_cast<std::size_t>(r + 1)) {
    for (int i = 0; i <= r; ++i) rows[i] = cells.data() + static_cast<std::size_t>(i * (c + 1));
  }
  Grid grid() { return rows.data(); }
  double& at(int r, int c) { return rows[r][c]; }
  // Adds up the cells inside the zones, weighted by the share itself or, with complement, by what
  // the share leaves over. Without a weight the share is 0, so complement must be true to get the
  // plain sum; false would give 0.
  double Sum(const Field& zone, const Field* weight, bool complement) const {
    double s = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        // The summed grid may hold -9999 here, which would swamp the balance.
        if (zone.rows[r][c] == kNo) continue;
        // A weight grid can carry nodata or values a little off 0..1; clamping makes -9999 count
        // as a share of 0.
        const double u = weight ? std::clamp(weight->rows[r][c], 0.0, 1.0) : 0.0;
        s += rows[r][c] * (complement ? 1 - u : u);
      }
    return s;
  }
};

// The whole basin on one process.
SlideLayout Layout(Field& zone, Field& elevation) {
  // The layout only borrows the row pointers, so both fields must outlive it. The share grids are
  // not set here; Scene::Run adds them when they are to be fixed.
  SlideLayout l;
  l.nrows = zone.nrows;
  l.ncols = zone.ncols;
  l.nodata = kNo;
  l.rows = {1, zone.nrows};
  l.zone = zone.grid();
  l.elevation = elevation.grid();
  return l;
}

// Every grid of one pass over the whole basin.
struct Scene {
  std::map<std::string, Field> f;
  bool glacier = false;
  int nrows, ncols;

  // Every grid starts at 0, so a case sets only what it needs. The glacier grids exist in either
  // kind of scene, but Grids() hands them over and Snow() counts them only when the flag is set.
  Scene(int r, int c, bool withGlacier) : glacier(withGlacier), nrows(r), ncols(c) {
    for (const char* n :
         {"zone", "elevation", "slope", "fraction1", "fraction2", "fraction3", "fraction4",
          "max_deposition", "total", "solid", "liquid", "input_mass", "mobile_mass", "deposition",
          "glacier", "glacier_total", "glacier_solid", "glacier_liquid"})
      f.emplace(n, Field(r, c, 0));
  }
  // Goes through at(), so a misspelt grid name throws instead of quietly adding an empty grid.
  Field& operator[](const std::string& n) { return f.at(n); }
  SlideGrids Grids() {
    SlideGrids g;
    g.slope = f.at("slope").grid();
    g.maxDeposition = f.at("max_deposition").grid();
    // Names count the shares from 1, the array from 0. As the hand cases show, 1 points to the row
    // above, 2 to the column on the left, 3 to the right and 4 to the row below.
    for (int k = 0; k < 4; ++k) g.fraction[k] = f.at("fraction" + std::to_string(k + 1)).grid();
    g.pack = {f.at("total").grid(), f.at("solid").grid(), f.at("liquid").grid()};
    if (glacier) {
      g.glacier = f.at("glacier").grid();
      g.glacierPack = {f.at("glacier_total").grid(), f.at("glacier_solid").grid(),
                       f.at("glacier_liquid").grid()};
    }
    g.inputMass = f.at("input_mass").grid();
    g.mobileMass = f.at("mobile_mass").grid();
    g.deposition = f.at("deposition").grid();
    return g;
  }
  // With fixed shares the pass leaves out the neighbours that get none.
  void Run(const SlideParameters& p, bool fixedShares = false) {
    // The layout and the pass are built anew on each call from the grids as they are now, so
    // zones, elevations and shares have to be filled in before. The pass changes the packs and the
    // slide grids in place.
    SlideLayout layout = Layout(f.at("zone"), f.at("elevation"));
    if (fixedShares)
      for (int k = 0; k < 4; ++k)
        layout.fraction[k] = f.at("fraction" + std::to_string(k + 1)).grid();
    SlidePass(layout).Run(Grids(), p);
  }
  // The snow of all packs, each weighted by the part of the cell it covers.
  double Snow() {
    // The packs are depths over their own part of a cell, so the weights turn them into depths
    // over the whole cell: 100 beside and 50 on a glacier covering 0.3 give 70 + 15 = 85.
    const Field& zone = f.at("zone");
    if (!glacier) return f.at("total").Sum(zone, nullptr, true);
    return f.at("total").Sum(zone, &f.at("glacier"), true) +
           f.at("glacier_total").Sum(zone, &f.at("glacier"), false);
  }
  // Sets the three grids together so that solid plus liquid equals total. The stem is "" for the
  // pack beside the glacier and "glacier_" for the one on it.
  void Pack(const char* stem, int r, int c, double total, double liquid) {
    const std::string s(stem);
    f.at(s + "total").at(r, c) = total;
    f.at(s + "liquid").at(r, c) = liquid;
    f.at(s + "solid").at(r, c) = total - liquid;
  }
};

// A 3 x 3 scene of zone 1, higher to the north and west, flat and empty,
// every cell able to take 1000 mm.
Scene Flat(bool glacier = false) {
  Scene s(3, 3, glacier);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      s["zone"].at(r, c) = 1;
      // Gives 89 at (1,1), 87 at (1,3), 79 at (2,1) and 67 at (3,3). No two cells are equal, so
      // the walk from high to low goes row by row, and the hand cases rely on that order.
      s["elevation"].at(r, c) = 100 - 10 * r - c;
      s["max_deposition"].at(r, c) = 1000;
    }
  return s;
}

struct EdgeCase {
  // Printed with each failed check, since all cases run in one test.
  const char* name;
  // Changes a scene fresh from Flat(), so cases cannot affect each other.
  std::function<void(Scene&)> make;
  bool glacier;
  // grid, row, column, value after the pass
  std::vector<std::tuple<const char*, int, int, double>> expected;
};

TEST(SlidesDumpsSolutes, SlideEdgeCases) {
  // Slides start from 30 degrees and take 1 % of the pack, so a pack of 100 sets 1 in motion.
  const SlideParameters p{30, 0.01};
  const std::vector<EdgeCase> cases = {
      {"a cell whose neighbours lie in another zone keeps its sliding snow",
       [](Scene& s) {
         // All neighbours go to zone 2 and only the middle returns to zone 1. The 1 mm that starts
         // finds no receiver, is reported as mobile and stays in the pack, so total, liquid and
         // solid end as they began.
         for (int r = 1; r <= 3; ++r)
           for (int c = 1; c <= 3; ++c) s["zone"].at(r, c) = 2;
         s["zone"].at(2, 2) = 1;
         s["slope"].at(2, 2) = 45;
         s.Pack("", 2, 2, 100, 10);
         for (int k = 1; k <= 4; ++k) s["fraction" + std::to_string(k)].at(2, 2) = 1;
       },
       false,
       {{"input_mass", 2, 2, 1},
        {"mobile_mass", 2, 2, 1},
        {"deposition", 2, 2, 0},
        {"deposition", 3, 2, 0},
        {"total", 2, 2, 100},
        {"liquid", 2, 2, 10},
        {"solid", 2, 2, 90}}},
      {"a full neighbour passes its surplus on, and a flat cell what it received",
       [](Scene& s) {
         // 1 % of 1000 sends 10 down to (2,2), which keeps 4 and hands 6 to (3,2). The middle cell
         // is flat, so its input mass stays 0 although snow passes through it.
         s["slope"].at(1, 2) = 40;
         s.Pack("", 1, 2, 1000, 0);
         s["fraction4"].at(1, 2) = 1;
         s["max_deposition"].at(2, 2) = 4;
         s["fraction4"].at(2, 2) = 1;
         s["max_deposition"].at(3, 2) = 100;
       },
       false,
       {{"input_mass", 1, 2, 10},
        {"total", 1, 2, 990},
        {"input_mass", 2, 2, 0},
        {"deposition", 2, 2, 4},
        {"mobile_mass", 2, 2, 0},
        {"deposition", 3, 2, 6},
        {"mobile_mass", 3, 2, 0},
        {"total", 2, 2, 4},
        {"total", 3, 2, 6},
        {"liquid", 3, 2, 0}}},
      {"snow reaching a cell already visited stays there",
       [](Scene& s) {
         // Exactly 30 degrees already slides: 1 % of 200 sends 2 up to (1,2), which was visited
         // earlier because it is higher. It deposits 0.5 and the other 1.5 stays there as mobile
         // mass, despite its share towards the row below. The source loses solid and liquid in
         // proportion, while the receiver gets solid snow only.
         s["slope"].at(2, 2) = 30;
         s.Pack("", 2, 2, 200, 20);
         s["fraction1"].at(2, 2) = 1;
         s["max_deposition"].at(1, 2) = 0.5;
         s["fraction4"].at(1, 2) = 1;
       },
       false,
       {{"input_mass", 2, 2, 2},
        {"deposition", 1, 2, 0.5},
        {"mobile_mass", 1, 2, 1.5},
        {"total", 1, 2, 2},
        {"solid", 1, 2, 2},
        {"total", 2, 2, 198},
        {"liquid", 2, 2, 19.8},
        {"deposition", 3, 2, 0}}},
      {"a fully glacierized cell slides from its glacier pack only",
       [](Scene& s) {
         // With a glacier share of 1 the pack beside the glacier covers nothing, so its 50 stays
         // and only 1 % of 200 moves. The receiver has no glacier and takes the 2 into its
         // ordinary pack.
         s["glacier"].at(2, 2) = 1;
         s["slope"].at(2, 2) = 45;
         s.Pack("", 2, 2, 50, 5);
         s.Pack("glacier_", 2, 2, 200, 0);
         s["fraction4"].at(2, 2) = 1;
       },
       true,
       {{"input_mass", 2, 2, 2},
        {"total", 2, 2, 50},
        {"glacier_total", 2, 2, 198},
        {"total", 3, 2, 2},
        {"glacier_total", 3, 2, 0}}},
      {"a partly glacierized cell slides from both packs by their parts",
       [](Scene& s) {
         // Each pack loses 1 % of its depth, and the cell's input is 0.7 * 1 + 0.3 * 0.5 = 0.85.
         // The receiver adds 0.85 to both of its packs, which over the parts 0.7 and 0.3 is again
         // 0.85 for the cell.
         s["glacier"].at(2, 2) = s["glacier"].at(3, 2) = 0.3;
         s["slope"].at(2, 2) = 45;
         s.Pack("", 2, 2, 100, 0);
         s.Pack("glacier_", 2, 2, 50, 10);
         s["fraction4"].at(2, 2) = 1;
       },
       true,
       {{"input_mass", 2, 2, 0.85},
        {"total", 2, 2, 99},
        {"glacier_total", 2, 2, 49.5},
        {"glacier_liquid", 2, 2, 9.9},
        {"total", 3, 2, 0.85},
        {"glacier_total", 3, 2, 0.85}}},
      {"shares are normalised over the neighbours of the same zone",
       [](Scene& s) {
         // The right neighbour leaves the zone and its share of 5 drops out, so the 1 mm is split
         // 2 / 8 upwards and 6 / 8 to the left.
         s["zone"].at(2, 3) = 2;
         s["slope"].at(2, 2) = 35;
         s.Pack("", 2, 2, 100, 0);
         s["fraction1"].at(2, 2) = 2;
         s["fraction2"].at(2, 2) = 6;
         s["fraction3"].at(2, 2) = 5;
       },
       false,
       {{"deposition", 1, 2, 0.25}, {"deposition", 2, 1, 0.75}, {"deposition", 2, 3, 0}}},
      {"a share that leaves the grid goes to the neighbours inside it",
       [](Scene& s) {
         // The shares upwards and to the left point out of the grid from this corner. They drop
         // out of the sum, so the whole 1 mm goes to the row below instead of a third of it.
         s["slope"].at(1, 1) = 35;
         s.Pack("", 1, 1, 100, 0);
         s["fraction1"].at(1, 1) = s["fraction2"].at(1, 1) = 1;
         s["fraction4"].at(1, 1) = 1;
       },
       false,
       {{"deposition", 2, 1, 1}, {"mobile_mass", 1, 1, 0}, {"total", 1, 1, 99}}},
      {"a cell below the slide slope or without snow starts nothing",
       [](Scene& s) {
         // Just under the limit of 30, a full pack does not move; at (1,2) the slope is steep
         // enough but the pack is empty.
         s["slope"].at(1, 1) = 29.999;
         s.Pack("", 1, 1, 100, 0);
         s["fraction4"].at(1, 1) = 1;
         s["slope"].at(1, 2) = 80;
         s["fraction4"].at(1, 2) = 1;
       },
       false,
       {{"input_mass", 1, 1, 0},
        {"total", 1, 1, 100},
        {"deposition", 2, 1, 0},
        {"input_mass", 1, 2, 0},
        {"deposition", 2, 2, 0}}},
  };
  for (const EdgeCase& k : cases) {
    Scene s = Flat(k.glacier);
    k.make(s);
    // Has to follow make(), which puts the snow into the scene. The check after the pass covers
    // all cells, also those a case does not list.
    const double before = s.Snow();
    s.Run(p);
    for (const auto& [grid, r, c, value] : k.expected)
      EXPECT_NEAR(s[grid].at(r, c), value, 1e-12) << k.name << ": " << grid << " " << r << "," << c;
    EXPECT_NEAR(s.Snow(), before, 1e-12 * before) << k.name;
  }
}

TEST(SlidesDumpsSolutes, SlideElevationOrderPutsTheLaterOfEqualCellsFirst) {
  Field zone(2, 3, 1), elevation(2, 3, 0);
  // This cell has the greatest height, 99, and would come first if nodata cells were not left out
  // of the walk.
  zone.at(1, 2) = kNo;
  const double heights[2][3] = {{5, 99, 7}, {7, 9, 1}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) elevation.at(r, c) = heights[r - 1][c - 1];
  const SlideOrder walk(Layout(zone, elevation));
  const std::vector<SlideOrder::Cell>& order = walk.Cells();
  // The heights run 9, 7, 7, 5, 1. Of the two cells at 7, (2,1) comes later in row order than
  // (1,3) and is therefore visited first.
  const std::vector<std::pair<int, int>> expected = {{2, 2}, {2, 1}, {1, 3}, {1, 1}, {2, 3}};
  ASSERT_EQ(order.size(), expected.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i].row, expected[i].first) << i;
    EXPECT_EQ(order[i].column, expected[i].second) << i;
  }
}

TEST(SlidesDumpsSolutes, SlideDepositionLimitFallsWithTheSlope) {
  struct Case {
    double slope, maxSlope, factor, expected;
  };
  // The limit is factor * (1 - slope / maxSlope): 2 * (1 - 27.5 / 55) = 1 and 0.5 * (1 - 44 / 88)
  // = 0.25. Slopes beyond the maximum give 0 rather than a negative limit, and so does a maximum
  // of 0.
  const Case cases[] = {{0, 55, 1, 1},  {27.5, 55, 2, 1}, {55, 55, 1, 0},
                        {70, 55, 1, 0}, {10, 0, 1, 0},    {44, 88, 0.5, 0.25}};
  for (const Case& k : cases) {
    // The limit starts at -1, a value no case expects, so a cell that is not written shows up.
    Field zone(1, 2, 1), slope(1, 2, k.slope), limit(1, 2, -1);
    zone.at(1, 2) = kNo;
    FillMaxDeposition(limit.grid(), zone.grid(), slope.grid(), {1, 1}, 2, kNo, k.maxSlope,
                      k.factor);
    EXPECT_DOUBLE_EQ(limit.at(1, 1), k.expected) << k.slope << " " << k.maxSlope;
    EXPECT_EQ(limit.at(1, 2), kNo);
  }
}

// A random case of tests/ref/snow_slides.py.
Scene ReadCase(const std::string& dir, bool glacier, SlideParameters& p) {
  Scene s(50, 50, glacier);
  for (auto& [name, field] : s.f) {
    std::ifstream in(dir + "/" + name + ".txt");
    // A grid without a file keeps the zeros it got from Scene.
    if (!in) continue;
    for (int r = 1; r <= 50; ++r)
      for (int c = 1; c <= 50; ++c) in >> field.at(r, c);
  }
  // The file holds the least slope first and the sliding part second.
  std::ifstream(dir + "/parameters.txt") >> p.minSlideSlope >> p.slideMassFrac;
  // The model's slide grids start as nodata outside the zones.
  for (const char* n : {"input_mass", "mobile_mass", "deposition"})
    for (int r = 1; r <= 50; ++r)
      for (int c = 1; c <= 50; ++c)
        if (s["zone"].at(r, c) == kNo) s[n].at(r, c) = kNo;
  return s;
}

TEST(SlidesDumpsSolutes, SlideRandomGridsConserveSnowAndMatchNumpy) {
  // The thread count is a setting of the OpenMP runtime and would carry over into later tests, so
  // it is put back at the end.
  const int before = omp_get_max_threads();
  for (int seed : {1, 2, 3})
    for (bool glacier : {false, true}) {
      kalmo_test::TempDir dir;
      // Starts as a failure, so the check below passes only if the run reports 0.
      int status = -1;
      const std::string out = kalmo_test::RunPython(
          "snow_slides.py", dir.path() + " " + std::to_string(seed) + (glacier ? " glacier" : ""),
          &status);
      ASSERT_EQ(status, 0) << out;
      std::vector<double> results[2];
      // The first run uses one thread and takes the shares from the grids alone; the second uses
      // four threads and gives them to the layout as well. Both must match numpy and then each
      // other exactly.
      for (int t = 0; t < 2; ++t) {
        SlideParameters p;
        // Read again for each run, because the pass overwrites the packs.
        Scene s = ReadCase(dir.path(), glacier, p);
        const double snow = s.Snow();
        omp_set_num_threads(t == 0 ? 1 : 4);
        s.Run(p, t == 1);
        EXPECT_NEAR(s.Snow(), snow, 1e-13 * snow) << seed << " " << glacier;
        double moved = 0;
        std::vector<std::string> names = {"total",      "solid",       "liquid",
                                          "input_mass", "mobile_mass", "deposition"};
        if (glacier)
          names.insert(names.end(), {"glacier_total", "glacier_solid", "glacier_liquid"});
        for (const std::string& n : names) {
          Field expected(50, 50, 0);
          std::ifstream in(dir.file("expected_" + n + ".txt"));
          for (int r = 1; r <= 50; ++r)
            for (int c = 1; c <= 50; ++c) {
              in >> expected.at(r, c);
              const double got = s[n].at(r, c);
              // The tolerance is absolute for values up to 1 and relative above, so large packs
              // are not held to more digits than a double carries.
              ASSERT_NEAR(got, expected.at(r, c), 1e-12 * std::max(1.0, std::fabs(got)))
                  << n << " " << r << "," << c << " seed " << seed;
              results[t].push_back(got);
              // Leaves out the -9999 of cells outside the zones, which would hide what moved.
              if (n == "input_mass" && got > 0) moved += got;
            }
        }
        // Without sliding snow the balance would hold trivially, so each case has to move a fair
        // amount.
        EXPECT_GT(moved, 100) << seed;
      }
      // Vectors of doubles compare without tolerance: neither the thread count nor the fixed
      // shares may change a single result.
      EXPECT_EQ(results[0], results[1]) << seed << " " << glacier;
    }
  omp_set_num_threads(before);
}

}  // namespace

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// [snow_model] with method 8 (degree-day with slides): deposition limit
// from 50 degrees, slides from 30 degrees, 5 % of a steep pack a step.
std::string SlideSection() {
  std::ostringstream t;
  t << "[snow_model]\n1\n60\n8 method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
    << "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
  t << "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  // These stems become the names of the output files; input.tab is looked for after the steps of
  // the slide method test.
  for (const char* g : {"input", "mobile", "deposition"})
    t << g << ".asc\n0\n" << g << ".tab 1001\n";
  t << "50\n1\n30\n0.05\n1\n1\n1\n";
  return t.str();
}

// SlideRun::Sum and the tests loop over rows and columns 1..5, so a change of size has to be made
// there too.
const std::vector<std::string> kSlope = {"11111", "11111", "1.111", "11112", "11122"};

// A slope falling to the south-east, steep in its upper rows.
struct SlideRun {
  ModuleSettings s{kSlope, 100};
  std::unique_ptr<schneemodellklasse> snow;
  int error = 0;

  explicit SlideRun(const std::function<void(ModuleSettings&)>& more = nullptr) {
    // Falls by 50 a row and 20 a column, from 2930 at (1,1) to 2650 at (5,5), so shares to the
    // right and below lead downhill.
    s.reader.Give("[elevation_model]", "dem",
                  [](int r, int c) { return 3000.0 - 50 * r - 20 * c; });
    for (const char* n :
         {"zonegrid_soilmodel", "albedo", "landuse1", "temperature", "precipitation"})
      s.reader.Give(n, n, [this](int r, int c) { return s.reader.Valid(r, c) ? 1 : kNo; });
    // Rows 1 to 3 lie above the slide slope of 30 degrees and start slides; rows 4 and 5 only
    // receive.
    s.reader.Give("slope_angle", "slope", [](int r, int) { return r <= 3 ? 40.0 : 10.0; });
    // The four shares add up to 1.6 and are normalised: where all neighbours can receive, 0.1 /
    // 1.6 = 0.0625 goes left, 0.3125 right and 0.625 down.
    s.reader.Give("slidefraction1", "sf1", [](int, int) { return 0; });
    s.reader.Give("slidefraction2", "sf2", [](int, int) { return 0.1; });
    s.reader.Give("slidefraction3", "sf3", [](int, int) { return 0.5; });
    s.reader.Give("slidefraction4", "sf4", [](int, int) { return 1; });
    // Runs after the default grids are registered and before the model is built, so a case can add
    // a grid or alter one and the set-up sees the change.
    if (more) more(s);
    s.Control(SlideSection());
    SnowModelArgs a;
    a.base = s.args;
    snow = std::make_unique<schneemodellklasse>(error, a);
    if (error == 0) snow->SelectPrecipitationGrid(false);
  }
  ~SlideRun() {
    // Only a model whose set-up succeeded is cleaned up; the range test leaves an error behind on
    // purpose.
    if (error == 0) snow->Cleanup();
  }
  double Sum(Grid g) {
    double sum = 0;
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c)
        if (s.reader.Valid(r, c)) sum += g[r][c];
    return sum;
  }
};

}  // namespace

TEST(SlidesDumpsSolutes, SlideMethodMovesSnowWithoutMakingOrLosingIt) {
  struct Case {
    const char* name;
    std::function<void(ModuleSettings&)> more;
    bool deposits;
  };
  const Case cases[] = {
      {"limit from the slope", nullptr, true},
      {"a registered limit of 0",
       [](ModuleSettings& s) { s.reader.Give("max_deposition", "md", [](int, int) { return 0; }); },
       false},
  };
  for (const Case& k : cases) {
    SlideRun run(k.more);
    ASSERT_EQ(run.error, 0) << run.s.Console();
    Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
    double started = 0, deposited = 0, mobile = 0;
    for (int step = 0; step < 12; ++step) {
      for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) {
          // Eight cold steps with 4 to 8 mm of precipitation build the pack, then four mild dry
          // ones act on it, so the slides are tested on growing and on thawing snow.
          T[r][c] = step < 8 ? -5 : 4;
          P[r][c] = step < 8 ? 3 + r : 0;
        }
      const ModelDate date{step + 1, 3, 2, 2001};
      run.snow->RunSnowStep(date);
      // Taken between the two calls because RunSnowStep changes the pack through the weather,
      // whereas the slides run in FinishSnowStep and may only shift snow.
      const double before = run.Sum(run.snow->Total());
      run.snow->FinishSnowStep(date);
      EXPECT_NEAR(run.Sum(run.snow->Total()), before, 1e-12 * before) << k.name << " " << step;
      started += run.Sum(run.snow->InputMass());
      deposited += run.Sum(run.snow->Deposition());
      mobile += run.Sum(run.snow->MobileMass());
      // In each step, whatever starts to slide must end either as deposition or as mobile mass.
      EXPECT_NEAR(run.Sum(run.snow->InputMass()),
                  run.Sum(run.snow->Deposition()) + run.Sum(run.snow->MobileMass()),
                  1e-12 * before);
    }
    EXPECT_GT(started, 1) << k.name;
    EXPECT_EQ(deposited > 0, k.deposits) << k.name;
    EXPECT_GT(mobile, 0) << k.name;
    // The zone table of the input mass holds the last step's mean.
    run.snow->FlushStatistics();
    EXPECT_TRUE(kalmo_test::FileExists(run.s.reader.out.file("input.tab"))) << k.name;
  }
}

// Shares outside 0..1 and negative deposition limits move more snow than
// slides, or make it.
TEST(SlidesDumpsSolutes, SlideGridsOutsideTheirRangeStopTheSetUp) {
  struct Case {
    const char* grid;
    double value;
    const char* message;
  };
  const Case cases[] = {
      {"slidefraction3", -0.5, "the slide grid slidefraction3 holds -0.5 at row 4 and col 2"},
      {"slidefraction1", 1.5, "the slide grid slidefraction1 holds 1.5 at row 4 and col 2"},
      {"slidefraction2", HUGE_VAL, "the slide grid slidefraction2 holds inf at row 4 and col 2"},
      {"max_deposition", -0.5, "the slide grid max_deposition holds -0.5 at row 4 and col 2"},
  };
  for (const Case& k : cases) {
    const std::string name = k.grid;
    SlideRun run([&name, &k](ModuleSettings& s) {
      // SlideRun registers no deposition limit by default, so the grid has to be given before
      // Get() can reach it. The 1 is a valid limit in all other cells.
      if (name == "max_deposition") s.reader.Give(name, "md", [](int, int) { return 1; });
      const Grid g = s.Get(name);
      g[4][2] = k.value;
      // Nodata also lies outside the allowed range; the message still has to name row 4, column 2.
      g[5][5] = kNo;
    });
    EXPECT_EQ(run.error, 409) << k.grid;
    EXPECT_NE(run.s.Console().find(k.message), std::string::npos) << run.s.Console();
  }
}

namespace {

// Dynamic glaciers (method 11) after the slide section.
std::string DynamicGlacierSection() {
  std::ostringstream t;
  t << "[ice_firn]\n11\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
    << "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
    << "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\nqsg.txt 0\n"
    << "0 read\n3 2000 0.5\n10 7\n28.5 1.36 3 0\nfirnstack.asc\n0\nwe.txt 0\n"
    << "gmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1 debris\nsnow_wo.txt 0\n";
  // Steps by two from 39 to 51, which makes seven grids.
  for (int k = 39; k <= 52; k += 2) t << "g" << k << ".asc\n0\n";
  t << "800 0.25\n";
  return t.str();
}

}  // namespace

// The mass balance of a glacier takes what the slides add to its own snow
// pack and take from it; the cell's slide grids would also count the snow of
// the cell's part without glacier.
TEST(SlidesDumpsSolutes, SlideGlacierMassBalanceTakesOnlyTheGlacierPartsSnow) {
  ModuleSettings s{std::vector<std::string>(4, "1111"), 100};
  for (const char* n : {"zonegrid_soilmodel", "albedo", "landuse1", "temperature", "precipitation"})
    s.reader.Give(n, n, [n](int, int) { return n[0] == 't' ? -10.0 : n[0] == 'p' ? 0.0 : 1.0; });
  s.reader.Give("[elevation_model]", "dem", [](int r, int c) { return 3000.0 - 50 * r - c; });
  // Only the top row is steep enough to slide, and it is also the only one with glacier, on half
  // of each cell.
  s.reader.Give("slope_angle", "slope", [](int r, int) { return r == 1 ? 40.0 : 10.0; });
  // The whole share goes to the row below, so no top cell receives snow from its neighbours and
  // each balance shows its own loss only.
  for (int k = 1; k <= 4; ++k)
    s.reader.Give("slidefraction" + std::to_string(k), "sf", [k](int, int) { return k == 4; });
  s.reader.Give("GlacierizedCells", "gc", [](int r, int) { return r == 1 ? 0.5 : 0.0; });
  s.reader.Give("GlacierCodes", "codes", [](int r, int) { return r == 1 ? 1.0 : kNo; });
  s.Control(SlideSection() + DynamicGlacierSection());
  SnowModelArgs a;
  a.base = s.args;
  int error = -1;
  schneemodellklasse snow(error, a);
  ASSERT_EQ(error, 0) << s.Console();
  snow.SelectPrecipitationGrid(false);
  // The state belongs to the model, so the reference must not be used after Cleanup(). It is
  // const, yet the cells behind its grid pointers can be written, as the loop below does.
  const GlacierState& g = *snow.Glaciers().State();
  const ModelDate date{1, 3, 2, 2001};
  snow.RunSnowStep(date);
  // Snow beside the glacier of every top cell; on the glacier of column 2 only.
  for (int c = 1; c <= 4; ++c) {
    // Set after RunSnowStep so that the step's own snow balance cannot alter the amounts, and
    // before FinishSnowStep, which lets them slide.
    snow.Total()[1][c] = snow.Solid()[1][c] = 100;
    g.total[1][c] = g.solid[1][c] = c == 2 ? 40 : 0;
  }
  // Serves as the starting value for column 2 as well, since both cells have had the same weather
  // and glacier share so far.
  const double balance = g.massBalance[1][1];
  snow.FinishSnowStep(date);
  EXPECT_DOUBLE_EQ(snow.InputMass()[1][1], 100 * 0.05 * 0.5);
  // Gives 3.5 for the cell, of which only 1 comes from the glacier's half.
  EXPECT_DOUBLE_EQ(snow.InputMass()[1][2], (100 + 40) * 0.05 * 0.5);
  EXPECT_DOUBLE_EQ(g.massBalance[1][1], balance);
  // The balance is a depth over the glacier part, so it falls by 40 * 0.05 = 2 and not by the 1
  // that this makes over the whole cell.
  EXPECT_DOUBLE_EQ(g.massBalance[1][2], balance - 40 * 0.05);
  EXPECT_DOUBLE_EQ(g.total[1][2], 38);
  snow.Cleanup();
}

// A periodic grid can change from step to step: the slides take its new
// shares, a fixed grid is gathered once.
TEST(SlidesDumpsSolutes, SlideSharesOfAPeriodicGridAreTakenAgainEveryStep) {
  SlideRun run;
  ASSERT_EQ(run.error, 0) << run.s.Console();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  // Holds the deposition of steps 0 to 2 with the first shares and of steps 3 to 5 with the zeroed
  // ones.
  double deposited[2] = {0, 0};
  for (int step = 0; step < 6; ++step) {
    if (step == 3) {
      // No share towards any neighbour: what starts to slide stays.
      for (int k = 1; k <= 4; ++k) {
        const std::string name = "slidefraction" + std::to_string(k);
        // Marks the grid as periodic. New values alone would not do, because the shares of a fixed
        // grid are not gathered again.
        run.s.reader.table[RegistryIndex(*run.s.reader.d, name)].periodicityN = 1;
        Grid g = run.s.Get(name);
        for (int r = 1; r <= 5; ++r)
          for (int c = 1; c <= 5; ++c) g[r][c] = 0;
      }
    }
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) {
        T[r][c] = -5;
        P[r][c] = 4;
      }
    const ModelDate date{step + 1, 3, 2, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
    deposited[step < 3 ? 0 : 1] += run.Sum(run.snow->Deposition());
    if (step >= 3) {
      // With no receiver, everything that starts in the step must remain mobile; the next check
      // makes sure that something did start.
      EXPECT_NEAR(run.Sum(run.snow->MobileMass()), run.Sum(run.snow->InputMass()), 1e-12) << step;
      EXPECT_GT(run.Sum(run.snow->InputMass()), 0) << step;
    }
  }
  EXPECT_GT(deposited[0], 0);
  // Exact, because without shares nothing at all may be deposited, not even a rounding remainder.
  EXPECT_EQ(deposited[1], 0);
}
