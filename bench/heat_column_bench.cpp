// The heat transfer of soil columns with frozen soil over hourly model
// steps: 10 layers of a loam with its freezing curves, methods 1
// (explicit), 11 (implicit) and 12 (implicit with the heat carried by
// water), with and without five snow layers on top; one column, and a
// 200 x 200 grid of columns with 1 and 4 threads. Every column freezes from
// a warm start under -10 degC air. Reports cell-steps per second
// ("cells/s") and the mean count of heat sub-steps ("n_h").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "framework/cell_loop.h"
#include "unsatzon/heat_column.h"

namespace {

// Builds synthetic soil and snow records, points a cell view at the vectors that own a column's
// state, and times repeated AdvanceStep calls on that view. Materials must outlive the columns,
// because a cell keeps pointers to its soil and snow records. Nothing resets a column between
// iterations, so a step starts from whatever state the one before it left. The grid case shares
// one Materials among the threads but has each thread work with its own HeatColumn.
constexpr int kSoilLayers = 10, kSnowLayers = 5, kGrid = 200;
constexpr double kHour = 3600;

// The arrays are filled from index 0 although layers count from 1, so a layer number indexes them
// directly. The filling has to precede the table and curve calls, which get no other source for
// these values.
SoilTypeRecord Layered(int layers, double thickness, double thetaSat, double dryDensity,
                       double conductivity) {
  SoilTypeRecord r(1);
  r.layerCount = layers;
  r.CreateLayerArrays();
  for (int l = 0; l <= layers; ++l) {
    const std::size_t i = static_cast<std::size_t>(l);
    r.theta_sat[i] = thetaSat;
    r.theta_res[i] = 0.078;
    r.alpha[i] = 3.6;
    r.Par_n[i] = 1.56;
    // Follows the usual van Genuchten relation m = 1 - 1/n, about 0.359 for n = 1.56, so a new
    // Par_n has to be entered here as well.
    r.Par_m[i] = 1 - 1 / 1.56;
    r.Par_tau[i] = 0.5;
    r.thickness[i] = thickness;
    r.DryHeatCapacity[i] = 800;
    r.DryDensity[i] = dryDensity;
    r.DryThermalConduct[i] = conductivity;
  }
  r.BuildAllLayerTables();
  for (int l = 1; l <= layers; ++l) r.BuildFreezingCurve(l, 1.22);
  return r;
}

struct Materials {
  explicit Materials(int method) {
    settings.heatTransferSwitch = 1;
    settings.method = method;
    // Element 0 is a filler, so soilLayers[j] belongs to layer j. The 2.5 and 0.43 repeat what
    // Layered gets for the soil, as 0.3 and 0.9 do for the snow, and have to change together.
    for (int l = 0; l <= kSoilLayers; ++l)
      soilLayers.push_back(soil_heat::MakeConductivityLayer(2.5, 0.43, settings.dTModLamWat));
    for (int l = 0; l <= kSnowLayers; ++l)
      snowLayers.push_back(soil_heat::MakeConductivityLayer(0.3, 0.9, settings.dTModLamWat));
  }
  HeatTransferSettings settings;
  SoilTypeRecord soil = Layered(kSoilLayers, 0.2, 0.43, 1500, 2.5);
  SoilTypeRecord snow = Layered(kSnowLayers, 0.05, 0.9, 250, 0.3);
  std::vector<soil_heat::ConductivityLayer> soilLayers, snowLayers;
};

// The state of one column, element 0 the surface (index kSnowLayers).
struct ColumnState {
  // The vectors hold 10 + 5 + 2 = 17 elements, for j from -5 to 11. The member layers has to stay
  // declared ahead of the other vectors, which take their size from it during initialization. A
  // copied column would keep cell pointers into the vectors of its source.
  ColumnState(const Materials& m, bool snow)
      : layers(kSoilLayers + kSnowLayers + 2),
        theta(layers.size(), 0.3),
        thetaRes(layers.size(), 0.078),
        thickness(layers.size(), 0.2),
        temperature(layers.size(), 0),
        q(layers.size(), -1e-7),
        macropore(layers.size(), 0) {
    for (int j = 1; j <= kSoilLayers; ++j) {
      layers[Index(j)] = m.soilLayers[static_cast<std::size_t>(j)];
      temperature[Index(j)] = 2 + 0.5 * j;
    }
    // Snow layer k goes to element k - 5, so layers 1 to 5 fill elements -4 to 0, directly above
    // soil layer 1. With snow off the loop ends at once.
    for (int k = 1; k <= kSnowLayers && snow; ++k) {
      const int j = k - kSnowLayers;
      layers[Index(j)] = m.snowLayers[static_cast<std::size_t>(k)];
      thickness[Index(j)] = 0.05;
      theta[Index(j)] = 0.25;
      thetaRes[Index(j)] = 0.02;
      temperature[Index(j)] = -1;
    }
    // The top is the element just above the first layer: -5 over snow, 0 over bare soil.
    cell.top = snow ? -kSnowLayers : 0;
    cell.bottom = kSoilLayers;
    cell.soil = &m.soil;
    cell.snow = snow ? &m.snow : nullptr;
    cell.snowLayers = kSnowLayers;
    // The shifted pointers allow negative element numbers: cell.theta[-5] is theta[0] and
    // cell.theta[1] is theta[6].
    cell.layers = layers.data() + kSnowLayers;
    cell.theta = theta.data() + kSnowLayers;
    cell.thetaRes = thetaRes.data() + kSnowLayers;
    cell.thickness = thickness.data() + kSnowLayers;
    cell.temperature = temperature.data() + kSnowLayers;
    cell.q = q.data() + kSnowLayers;
    cell.macropore = macropore.data() + kSnowLayers;
    cell.airTemperature = -10;
    cell.waterTemperature = 0;
    cell.lower = {false, 4};
  }
  static std::size_t Index(int j) { return static_cast<std::size_t>(j + kSnowLayers); }
  std::vector<soil_heat::ConductivityLayer> layers;
  std::vector<double> theta, thetaRes, thickness, temperature, q, macropore;
  soil_heat::HeatColumnCell cell;
};

void OneColumn(benchmark::State& state) {
  const Materials m(static_cast<int>(state.range(0)));
  ColumnState column(m, state.range(1) != 0);
  soil_heat::HeatColumn heat(m.settings, kSoilLayers, kSnowLayers);
  double passes = 0;
  for (auto _ : state) passes += heat.AdvanceStep(column.cell, kHour);
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["n_h"] = passes / static_cast<double>(state.iterations());
}

void ColumnGrid(benchmark::State& state) {
  const Materials m(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  std::vector<ColumnState> columns;
  columns.reserve(kGrid * kGrid);
  for (int c = 0; c < kGrid * kGrid; ++c) columns.emplace_back(m, false);
  PerThread<soil_heat::HeatColumn> heat(
      soil_heat::HeatColumn(m.settings, kSoilLayers, kSnowLayers));
  double passes = 0;
  for (auto _ : state) {
    const std::int64_t n = CountOverRows(nullptr, {1, kGrid}, [&](int r) {
      std::int64_t rowPasses = 0;
      // Fetched inside the row function, so a row is advanced with the solver of the thread that
      // runs it.
      soil_heat::HeatColumn& mine = heat.Mine();
      // Rows count from 1 but c from 0: r = 2, c = 3 is column (2 - 1) x 200 + 3 = 203.
      for (int c = 0; c < kGrid; ++c)
        rowPasses +=
            mine.AdvanceStep(columns[static_cast<std::size_t>((r - 1) * kGrid + c)].cell, kHour);
      return rowPasses;
    });
    passes += static_cast<double>(n);
  }
  const double cells = static_cast<double>(state.iterations()) * kGrid * kGrid;
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["n_h"] = passes / cells;
}

}  // namespace

// Method, snow layers on (1) or off (0).
BENCHMARK(OneColumn)->Args({1, 0})->Args({11, 0})->Args({12, 0})->Args({11, 1});
// Method, threads.
BENCHMARK(ColumnGrid)
    ->Args({11, 1})
    ->Args({11, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
