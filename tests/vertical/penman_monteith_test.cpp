// Penman-Monteith through a canopy of three layers, cell by cell, against
// the numpy reference of tests/ref/layered_penman_monteith.py: the energy
// each layer's canopy takes from what the layers above left, the
// aerodynamic resistance growing with the leaf area above by the multilayer
// table's scale, the soil's evaporation under the lowest present layer, and
// open water in place of the lowest layer on a lake.
#include "vertical/penman_monteith.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tables/multilayer_landuse_record.h"
#include "test_support.h"

namespace {

constexpr int kCells = 12;
constexpr int kLayers = 3;
constexpr double kNone = -9999;

// One row of the cells at columns 1..kCells.
struct RowGrid {
  // Two rows of kCells + 1 values, because rows and columns count from 1: row 0 and column 0 are
  // there but stay unread. With 12 cells that makes 26 values.
  std::vector<double> values = std::vector<double>(2 * (kCells + 1), 0.0);
  // Points into values, so values must be declared first. A copied RowGrid would still point at
  // the buffer of the one it was copied from.
  std::vector<double*> rows{values.data(), values.data() + kCells + 1};
  Grid grid() { return rows.data(); }
  // Takes the cell counted from 0, as in the cell vector, and shifts it to its column: cell 0 is
  // rows[1][1], cell 11 is rows[1][12].
  double& at(int cell) { return rows[1][cell + 1]; }
};

// What a cell's canopy and weather hold, and what the step asks.
struct Cell {
  double tDay, tNight, z, humidity, u, s, shortWave, rse;
  int entry;  // of the multilayer table; 0 takes no entry
  bool lake;
  // Indexed from 0 at the top layer, while the model's layer vectors keep index 0 for the whole
  // canopy; layer l there is l - 1 here.
  double lai[kLayers], v[kLayers], rsc[kLayers], rsi[kLayers], z0[kLayers];
  bool present[kLayers];
};

std::vector<Cell> Cells() {
  // The fixed seed gives the same draws on each call. The order of the draws matters: one more or
  // one fewer changes every value drawn after it.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Cell> cells;
  for (int i = 0; i < kCells; ++i) {
    Cell k{};
    k.tDay = 5 + 25 * u(random);
    k.tNight = k.tDay - 8 * u(random);
    k.z = 2000 * u(random);
    k.humidity = 0.3 + 0.6 * u(random);
    k.u = 0.5 + 5 * u(random);
    k.s = u(random);
    k.shortWave = 50 + 550 * u(random);
    k.rse = 100 + 400 * u(random);
    // Cycles through no entry, entry 1 and entry 2, so the default and both table rows occur in
    // four cells each.
    k.entry = i % 3;
    for (int l = 0; l < kLayers; ++l) {
      k.lai[l] = 0.5 + 4 * u(random);
      k.v[l] = 0.3 + 0.7 * u(random);
      k.rsc[l] = 30 + 150 * u(random);
      k.rsi[l] = 5 * u(random);
      k.z0[l] = l == 0 ? 0.05 + 1.5 * u(random) : 0.01 + 0.1 * u(random);
      k.present[l] = true;
    }
    cells.push_back(k);
  }
  // The lowest layer absent: the middle one is the lowest; lakes under
  // either; a rough top layer; a layer without leaves, and one without a
  // canopy resistance.
  cells[1].present[2] = cells[4].present[2] = false;
  // Cell 3 has all three layers, so its water replaces layer 3; cell 4 has just lost layer 3, so
  // its water replaces layer 2.
  cells[3].lake = cells[4].lake = true;
  cells[5].z0[0] = 2.5;
  cells[6].lai[1] = 0;
  cells[7].rsc[2] = 0;
  return cells;
}

// Owns all settings, tables and grids of one model run. The inputs and outputs hold plain pointers
// into grids, and tablePointer points at the member table, so a Canopy has to stay in place and
// outlive the physics built on it.
struct Canopy {
  EvapotranspirationSettings settings;
  EvapotranspirationInputs inputs;
  EvapotranspirationOutputs outputs;
  MultilayerLanduseTable table = MultilayerLanduseTable(3);
  const MultilayerLanduseTable* tablePointer = &table;
  int layers = kLayers;
  double interval = 60, nodata = kNone;
  // The constructor takes 40 of these: 9 for the weather, lake and entry inputs, 18 for the three
  // layers, 12 for the layer outputs and 1 for the evaporation. Next does not check the limit, so
  // raise 64 before adding grids beyond it.
  std::vector<RowGrid> grids = std::vector<RowGrid>(64);
  int used = 0;

  Grid Next() { return grids[static_cast<std::size_t>(used++)].grid(); }
  RowGrid& Last() { return grids[static_cast<std::size_t>(used - 1)]; }
  template <typename Value>
  Grid Fill(const std::vector<Cell>& cells, Value value) {
    // Next must come before Last, which then names the grid just handed out.
    const Grid g = Next();
    for (int i = 0; i < kCells; ++i) Last().at(i) = value(cells[static_cast<std::size_t>(i)]);
    return g;
  }

  explicit Canopy(const std::vector<Cell>& cells) {
    settings.method = 1;
    // The first coefficient, 0.23, is written out again as c0 in CaseJson; the two must change
    // together.
    settings.c = {0.23, 0.77, 0, 0};
    table[1].k_extinct = 0.5;
    table[1].LAI_scale = 20;
    table[2].k_extinct = 0.7;
    table[2].LAI_scale = 5;
    inputs.temperature = Fill(cells, [](const Cell& k) { return k.tDay; });
    inputs.nightTemperature = Fill(cells, [](const Cell& k) { return k.tNight; });
    inputs.elevation = Fill(cells, [](const Cell& k) { return k.z; });
    inputs.humidity = Fill(cells, [](const Cell& k) { return k.humidity; });
    inputs.wind = Fill(cells, [](const Cell& k) { return k.u; });
    inputs.evaporationResistance = Fill(cells, [](const Cell& k) { return k.rse; });
    // Repeated as z0_water in CaseJson, so a change here needs the same change there.
    inputs.openWater.roughnessLength = 0.001;
    inputs.openWater.lakeCodes = Fill(cells, [](const Cell& k) { return k.lake ? 1.0 : kNone; });
    inputs.openWater.ponding = Fill(cells, [](const Cell& k) { return k.lake ? 30.0 : 0.0; });
    // One more than the layers: index 0 carries the multilayer table's entry, and its outputs
    // receive the totals.
    inputs.layer.resize(kLayers + 1);
    outputs.layer.resize(kLayers + 1);
    inputs.layer[0].landuse = Fill(cells, [](const Cell& k) { return double(k.entry); });
    for (int l = 1; l <= kLayers; ++l) {
      EvapotranspirationLayerInputs& g = inputs.layer[static_cast<std::size_t>(l)];
      // An absent layer is marked by nodata in both its land use and its leaf area. Its other
      // grids keep ordinary values, which must not reach the result.
      g.landuse = Fill(cells, [l](const Cell& k) { return k.present[l - 1] ? double(l) : kNone; });
      g.leafArea =
          Fill(cells, [l](const Cell& k) { return k.present[l - 1] ? k.lai[l - 1] : kNone; });
      g.coverage = Fill(cells, [l](const Cell& k) { return k.v[l - 1]; });
      g.canopyResistance = Fill(cells, [l](const Cell& k) { return k.rsc[l - 1]; });
      g.interceptionResistance = Fill(cells, [l](const Cell& k) { return k.rsi[l - 1]; });
      g.roughness = Fill(cells, [l](const Cell& k) { return k.z0[l - 1]; });
    }
    for (EvapotranspirationLayerOutputs& o : outputs.layer) {
      o.transpiration.grid = Next();
      o.interception.grid = Next();
      o.realTranspiration.grid = Next();
    }
    outputs.evaporation.grid = Next();
  }
};

std::string CaseJson(const std::vector<Cell>& cells, const MultilayerLanduseTable& table, double fd,
                     double fn) {
  std::ostringstream json;
  // Seventeen significant digits bring a double back exactly, so the reference computes from the
  // same inputs and not from rounded ones.
  json.precision(17);
  const auto cellArray = [&](const char* key, auto value) {
    // The leading comma is valid because the object opens with scalar fields, which must therefore
    // be written before any array.
    json << ", \"" << key << "\": [";
    for (int i = 0; i < kCells; ++i) json << (i ? ", " : "") << value(cells[i]);
    json << ']';
  };
  const auto layerArray = [&](const char* key, auto value) {
    json << ", \"" << key << "\": [";
    // Layers outside, cells inside: each key holds three lists of twelve values, the top layer
    // first.
    for (int l = 0; l < kLayers; ++l) {
      json << (l ? ", [" : "[");
      for (int i = 0; i < kCells; ++i) json << (i ? ", " : "") << value(cells[i], l);
      json << ']';
    }
    json << ']';
  };
  json << "{\"interval\": 60, \"c0\": 0.23, \"fd\": " << fd << ", \"fn\": " << fn
       << ", \"z0_water\": 0.001";
  cellArray("t_day", [](const Cell& k) { return k.tDay; });
  cellArray("t_night", [](const Cell& k) { return k.tNight; });
  cellArray("z", [](const Cell& k) { return k.z; });
  cellArray("humidity", [](const Cell& k) { return k.humidity; });
  cellArray("u", [](const Cell& k) { return k.u; });
  cellArray("s", [](const Cell& k) { return k.s; });
  cellArray("short_wave", [](const Cell& k) { return k.shortWave; });
  cellArray("rse", [](const Cell& k) { return k.rse; });
  cellArray("lake", [](const Cell& k) { return k.lake ? 1 : 0; });
  // Cells without an entry get 0.3 here and 10 for the scale below. These stand for the model's
  // own defaults, so the comparison also checks those in cells 0, 3, 6 and 9.
  cellArray("k", [&](const Cell& k) { return k.entry ? table[k.entry].k_extinct : 0.3; });
  cellArray("lai_scale", [&](const Cell& k) { return k.entry ? table[k.entry].LAI_scale : 10.0; });
  layerArray("present", [](const Cell& k, int l) { return k.present[l] ? 1 : 0; });
  layerArray("lai", [](const Cell& k, int l) { return k.lai[l]; });
  layerArray("v", [](const Cell& k, int l) { return k.v[l]; });
  layerArray("rsc", [](const Cell& k, int l) { return k.rsc[l]; });
  layerArray("rsi", [](const Cell& k, int l) { return k.rsi[l]; });
  layerArray("z0", [](const Cell& k, int l) { return k.z0[l]; });
  json << '}';
  return json.str();
}

TEST(PenmanMonteith, LayersOfACanopyAsNumpy) {
  const std::vector<Cell> cells = Cells();
  struct Step {
    double fd, fn;
  };
  // Both parts, and a day part alone (the night's share too small to run).
  for (const Step step : {Step{0.6, 0.4}, Step{0.995, 0.005}}) {
    // A fresh canopy for each step starts with zeroed output grids, so nothing of the first step
    // can pass for a result of the second.
    Canopy canopy(cells);
    PenmanMonteith physics(canopy.settings, canopy.inputs, canopy.outputs, canopy.layers,
                           canopy.tablePointer, canopy.interval, canopy.nodata);
    PotentialStepValues v;
    v.dayFraction = step.fd;
    v.nightFraction = step.fn;
    v.runDay = step.fd >= 0.01;
    // With a night share of 0.005 this is false, and only the day part runs; 0.4 runs both.
    v.runNight = step.fn >= 0.01;
    v.longWave = evaporation::kStefanBoltzmann * canopy.interval / 60;
    for (int i = 0; i < kCells; ++i) {
      const Cell& k = cells[static_cast<std::size_t>(i)];
      physics.Cell(1, i + 1, v, k.s, 0.5, k.shortWave);
    }
    const std::string path = testing::TempDir() + "layered_penman_monteith.json";
    kalmo_test::WriteTextFile(path, CaseJson(cells, canopy.table, step.fd, step.fn));
    // Starts as a failure, so a script run that never sets the status cannot pass the assertion
    // below.
    int status = -1;
    std::istringstream reference(
        kalmo_test::RunPython("layered_penman_monteith.py", path, &status));
    ASSERT_EQ(status, 0);
    for (int i = 0; i < kCells; ++i) {
      // Seven values a cell, in the order in which got is filled: transpiration of layers 1 to 3,
      // interception of layers 1 to 3, then the soil's evaporation. A missing number ends the
      // test.
      std::vector<double> expected(2 * kLayers + 1);
      for (double& x : expected) ASSERT_TRUE(reference >> x) << "cell " << i;
      std::vector<double> got;
      for (int l = 1; l <= kLayers; ++l)
        got.push_back(
            canopy.outputs.layer[static_cast<std::size_t>(l)].transpiration.grid[1][i + 1]);
      for (int l = 1; l <= kLayers; ++l)
        got.push_back(
            canopy.outputs.layer[static_cast<std::size_t>(l)].interception.grid[1][i + 1]);
      got.push_back(canopy.outputs.evaporation.grid[1][i + 1]);
      // The tolerance is relative above 1 and absolute below it: an expected 250 allows 2.5e-8, an
      // expected 0.01 allows 1e-10.
      for (std::size_t j = 0; j < got.size(); ++j)
        EXPECT_NEAR(got[j], expected[j], 1e-10 * std::max(1.0, std::fabs(expected[j])))
            << "cell " << i << ", value " << j << ", day share " << step.fd;
      // The totals of layer 0 add up the layers and the soil.
      double sum = got[2 * kLayers], interception = 0;
      for (int l = 0; l < kLayers; ++l) {
        sum += got[static_cast<std::size_t>(l)];
        interception += got[static_cast<std::size_t>(kLayers + l)];
      }
      EXPECT_NEAR(canopy.outputs.layer[0].transpiration.grid[1][i + 1], sum, 1e-12) << i;
      EXPECT_NEAR(canopy.outputs.layer[0].interception.grid[1][i + 1], interception, 1e-12) << i;
    }
  }
}

}  // namespace
