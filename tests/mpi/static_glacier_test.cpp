// Static and dynamic glaciers in a run divided among processes: the melt
// and glacier grids equal those of the whole basin stepped by one process,
// whatever the threads, and the glacier outflow of every subbasin agrees to
// round-off; only dynamic glaciers change their extent; the table of the
// outflow holds it whichever of the melt tables are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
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

// firnTable and iceTable: the codes of the two melt tables.
std::string Sections(int method = 2, int firnTable = 0, int iceTable = 0) {
  return kalmo_test::SnowModelSection(1) +
         kalmo_test::IceFirnSection(method, firnTable, iceTable, 2001);
}

// Glaciers in the upper rows of both subbasins, firn above 3 km.
double IceFirn(int r, int c) {
  if (r > 3) return kNodata;
  return 400.0 + 60 * r + 15 * c > 3000 ? 2 : 1;
}

void GiveInputs(SetUpRun& run) {
  kalmo_test::GiveBasin(run, [](int r, int c) { return 2500.0 + 60 * r + 15 * c; });
  run.Give("ice_firn", "ice.asc", IceFirn);
  kalmo_test::GiveDynamicGlaciers(run);
  run.Give("RelCellArea", "rel.asc", [](int, int c) { return c <= 6 ? 0.5 : 1.5; });
  run.Give("global_radiation", "rg.asc", [](int r, int c) { return 100.0 + 10 * ((r + c) % 5); });
  kalmo_test::GiveWeather(run);
}

void SetStepInputs(Grid T, Grid P, int first, int last, int ncols, int k) {
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      T[r][c] = (k < 6 ? -4.0 : 5.0) + 2 * std::sin(r + 0.7 * c);
      P[r][c] = k < 6 ? 1.2 + 0.1 * c : 0;
    }
}

}  // namespace

namespace {

// Static glaciers keep their extent; dynamic ones (method 11) evaluate the
// year at the step stamped 24 and shrink after a day of snow then melt.
struct GlacierCase {
  const char* what;
  int method;
  bool shrinks;
  std::vector<const char*> gathered;  // grids compared with the whole basin
};

const GlacierCase kGlacierCases[] = {
    {"static", 2, false, {"melt_from_ice", "melt_from_firn", "snow_storage_total"}},
    {"dynamic",
     11,
     true,
     {"GlacierizedCells", "GlacierCodes", "GlacierMassBalance", "OldGlacierMassBalance",
      "firn_WE_stack", "melt_from_ice"}},
};

// Glacier cells whose fraction is no longer one the basin started with.
int ChangedGlacierCells(SetUpRun& run) {
  const Grid fraction = run.twin.Get("GlacierizedCells");
  int changed = 0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= run.d.ncols; ++c)
      if (run.twin.Valid(r, c) && fraction[r][c] != 1 && fraction[r][c] != 0.6) ++changed;
  return changed;
}

}  // namespace

TEST(WarmStartGlaciersMpi, GlaciersEqualTheWholeBasin) {
  for (const GlacierCase& g : kGlacierCases)
    for (int threads : {1, 4}) {
      const std::string context = std::string(g.what) + ", " + std::to_string(threads) + " threads";
      SetUpRun run(kalmo_test::kTwoSubbasins, 100);
      kalmo_test::TempDir dir;
      kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(g.method));
      GiveInputs(run);
      SnowModelAndTwin snow(run, dir.file("run.ctl"));
      ASSERT_EQ(snow.error, 0) << run.run.captured.console();
      ASSERT_EQ(snow.twinError, 0) << snow.twinLog.console();
      double largest = 0;
      for (int k = 0; k < 24; ++k) {
        snow.Step(run, SetStepInputs, k, ModelDate{k + 1, 10, 7, 2001}, threads);
        for (int i = 1; i <= 2; ++i) {
          const double expected = snow.twin.GetGlacierOutflow()[i];
          EXPECT_NEAR(snow.model.GetGlacierOutflow()[i], expected, 1e-12 * std::fabs(expected))
              << "subbasin " << i << " step " << k << ", " << context;
          largest = std::max(largest, expected);
        }
      }
      EXPECT_GT(largest, 0.1) << context;
      // The twin updates the glaciers where it is process 0.
      if (run.rank == 0) {
        EXPECT_EQ(snow.twinLog.console().find("glaciers changed") != std::string::npos, g.shrinks)
            << context;
        EXPECT_EQ(ChangedGlacierCells(run) > 0, g.shrinks) << context;
      }
      for (const char* name : g.gathered) run.ExpectGatheredLikeTwin(name, context);
      snow.Cleanup();
    }
}

namespace {

// The rows of a statistics table after its three header lines: the values
// after the date.
std::vector<std::vector<double>> TableRows(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  for (int k = 0; k < 3 && std::getline(in, line); ++k) {
  }
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    double v = 0;
    for (int k = 0; k < 4; ++k) words >> v;
    while (words >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Each subbasin's reservoirs fed from the melt grids of the own cells,
// summed over the processes: what a glacier cell's ice, firn and snow gave,
// weighted by its glacierized area.
class Reservoirs {
 public:
  // The outflow of subbasins 1 and 2 after the step, mm over the subbasin;
  // areas: their weight of cells.
  std::array<double, 2> Step(SetUpRun& run, const schneemodellklasse& model,
                             std::array<double, 2>& areas) {
    std::vector<double> s(10, 0.0);  // per subbasin: area, glacier, ice, firn, snow
    const Grid zone = run.Get("zonegrid_soilmodel"), weight = run.Get("RelCellArea");
    const Grid code = run.Get("ice_firn"), ice = run.Get("melt_from_ice");
    const Grid firn = run.Get("melt_from_firn"), snow = model.Glaciers().State()->melt;
    for (int r = run.run.lo(); r <= run.run.hi(); ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.Own(r, c) || zone[r][c] == kNodata) continue;
        double* t = &s[zone[r][c] == 1 ? 0 : 5];
        const double w = weight[r][c], f = code[r][c] == kNodata ? 0 : 1;
        const double onFirn = code[r][c] == 2 ? 1 : 0;
        t[0] += w;
        t[1] += w * f;
        t[2] += w * f * ice[r][c];
        t[3] += w * f * (firn[r][c] + onFirn * snow[r][c]);
        t[4] += w * f * (1 - onFirn) * snow[r][c];
      }
    Parallel::AllReduceSum(s.data(), s.size());
    std::array<double, 2> outflow = {};
    for (int i = 0; i < 2; ++i) {
      const double* t = &s[5 * i];
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        const double a = std::exp(-1 / kRecession[k]);
        held_[i][k] = a * held_[i][k] + (1 - a) * t[2 + k] / t[1];
        sum += held_[i][k];
      }
      outflow[i] = t[1] / t[0] * sum;
      areas[i] = t[0];
    }
    return outflow;
  }

 private:
  // Ice, firn, snow: recession in steps and the starting outflow.
  static constexpr double kRecession[3] = {3, 5, 2};
  std::array<std::array<double, 3>, 2> held_ = {{{1, 2, 0.5}, {1, 2, 0.5}}};
};

}  // namespace

TEST(WarmStartGlaciersMpi, OutflowTableHoldsTheOutflowWithoutTheIceOrFirnTable) {
  for (auto [firnTable, iceTable] : {std::pair{0, 1001}, {1001, 0}}) {
    const std::string context =
        "firn table " + std::to_string(firnTable) + ", ice table " + std::to_string(iceTable);
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Sections(2, firnTable, iceTable));
    GiveInputs(run);
    DividedSnowModel snow(run, dir.file("run.ctl"));
    ASSERT_EQ(snow.error, 0) << run.run.captured.console();
    const schneemodellklasse& model = snow.model;
    Reservoirs reservoirs;
    std::vector<std::array<double, 3>> expected;  // subbasins 1, 2 and the basin
    for (int k = 0; k < 24; ++k) {
      snow.Step(run, SetStepInputs, k, ModelDate{k % 24 + 1, 10, 7, 2001});
      std::array<double, 2> areas = {};
      const std::array<double, 2> q = reservoirs.Step(run, model, areas);
      for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(model.GetGlacierOutflow()[i + 1], q[i], 1e-12 * q[i])
            << "subbasin " << i + 1 << " step " << k << ", " << context;
      // The basin's mean: mm over each subbasin, weighted by its area.
      expected.push_back({q[0], q[1], (q[0] * areas[0] + q[1] * areas[1]) / (areas[0] + areas[1])});
    }
    EXPECT_GT(expected.back()[2], 0.1) << context;
    snow.model.Cleanup();
    if (run.rank != 0) continue;
    const std::vector<std::vector<double>> rows = TableRows(run.outputDirectory + "qglac.txt");
    ASSERT_EQ(rows.size(), expected.size()) << context;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 3u) << context;
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(rows[k][i], expected[k][i], 6e-6)
            << "column " << i << " step " << k << ", " << context;
    }
  }
}
