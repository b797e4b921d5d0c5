// One silting-up step on a 1000 x 1000 basin, with 1 and 4 threads: method
// 2, and method 3 with three statements restating method 2. Reports
// cell-steps per second ("cells/s"); for method 3 also the parser's share,
// timed on the same statements for one row's worth of cells.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "application/defltuzr.h"
#include "surface/expression_parser.h"
#include "surface/siltingup.h"
#include "vertical_bench_basin.h"

namespace {

constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;

const std::string kOutputs =
    "sdisp.stat 0\nqdsu.stat 0\nsdisp\n0\nrp\n0\nekin\n0\ntsbb\n0\nqdsu\n0\n1\n0.5\n0\n";
// Comparisons act as 0 or 1 factors, so each formula is written without branches. At O = 0 the
// base O+(O<=0) becomes 1, which keeps the negative power H away from zero, and (O>0) then clears
// the product. LOG10 is guarded likewise: P = 0 gives LOG10(1) = 0. At P = 5, W is about 17.99. Z
// stands before V because V reads it.
const char* kStatements[] = {"Z=(O>0)*E*(100*L)^F*K^G*(O+(O<=0))^H",
                             "W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33",
                             "V=(B*K^C*(100*L)^D+(A-B*K^C*(100*L)^D)*EXP(-Z*Q))*R/60"};

// Only the tail depends on the method: 2 gets its eight numbers, 3 the statements in braces, each
// closed here with a semicolon that kStatements leaves out. The same eight numbers stand in the
// constructor's par and in the parser benchmark's values, so change all three together.
std::string Section(int method) {
  std::string s = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) + "\n" + kOutputs;
  if (method == 2) s += "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
  if (method == 3)
    s += "SiltingUpExpressions {\n" + std::string(kStatements[0]) + ";\n" + kStatements[1] + ";\n" +
         kStatements[2] + ";\n}\n";
  return s;
}

// A single land use with id 1, the value that fills the landuse1 grid. Each list after JulDays has
// four entries, one for each of the four days.
const char* kLanduse =
    "[landuse_table]\n1\n1 field { method = VariableDayCount; SoilTillage = 100 250; "
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 120 240 366; "
    "Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; "
    "VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; "
    "SR_ResidCovrg = 0.1 0.1 0.1 0.1; }\n";

// Owns the basin, the tables and the module of one method. The constructor sets up the tables and
// input grids first and builds the module last, from arguments that point into those members.
class SiltingUpStep {
 public:
  explicit SiltingUpStep(int method) : basin_(Section(method)) {
    int errorWord = 0;
    tables_ = std::make_unique<defaultini>(errorWord, basin_.args.base.log, "control", nullptr, 0,
                                           defaultini::kRichardsVariant, nullptr);
    tables_->controlFile.OpenText(kLanduse);
    tables_->ReadLanduseTable(defaultini::kRichardsVariant);
    basin_.args.landuseTable = &tables_->Tables().Landuse();
    soils_[1].sand = 0.6;
    soils_[1].silt = 0.3;
    soils_[1].clay = 0.1;
    // The leading 0 is padding, so that par[k] goes to SU_PAR[k] with k counted from 1.
    const double par[] = {0, 65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    for (int k = 1; k <= 8; ++k) soils_[1].SU_PAR[static_cast<std::size_t>(k)] = par[k];
    basin_.args.soilTypeTable = &soils_;
    basin_.Add("elevation", [](int, int) { return 400.0; });
    basin_.Add("landuse1", [](int, int) { return 1.0; });
    basin_.Add("vegetation_coverage_degree1", [](int r, int) { return 0.001 * (r % 500); });
    basin_.Add("soil_types", [](int, int) { return 1.0; });
    basin_.Add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    // Runs from 0 to 11 in steps of 0.5, so dry and wet cells mix within each row: row 1, column 1
    // gives 0.5 * 8 = 4.
    basin_.Add("precipitation", [](int r, int c) { return 0.5 * ((r * 7 + c) % 23); });
    module_ = std::make_unique<siltingupclass>(errorWord, basin_.args);
    if (errorWord != 0) throw std::runtime_error("silting-up not built");
    module_->SelectInputWater(false);
  }
  ~SiltingUpStep() { module_->Cleanup(); }
  void Run() { module_->RunStep(12, 10, 1, 2001); }
  double Checksum() const { return module_->Result(kQdsuGrid)[kSize / 2][kSize / 3]; }

 private:
  // Members are destroyed in reverse order, so module_ goes first, while the basin, tables and
  // soils its arguments point to still exist. Keep it declared last.
  kalmo_bench::VerticalBenchBasin basin_;
  std::unique_ptr<defaultini> tables_;
  // Two entries, because the soil_types grid holds 1 and that index must exist.
  SoilTypeTable soils_ = SoilTypeTable(2);
  std::unique_ptr<siltingupclass> module_;
};

void Measure(benchmark::State& state, int method) {
  // Indexed by method and built on first use, so the costly set-up stays outside the timed loop
  // and the runs with 1 and 4 threads share one instance.
  static SiltingUpStep* steps[4] = {};
  if (!steps[method]) steps[method] = new SiltingUpStep(method);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    steps[method]->Run();
    benchmark::DoNotOptimize(steps[method]->Checksum());
  }
  // The rate multiplies the cells of one step by the iterations and divides by the elapsed time:
  // 20 ms a step on 1,000,000 cells gives 50 million cells/s.
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SiltingUpMethod2(benchmark::State& state) { Measure(state, 2); }
void BM_SiltingUpMethod3(benchmark::State& state) { Measure(state, 3); }

// The parser alone: the variables of a cell and the three statements, as
// method 3 runs them per cell.
void BM_ParserPerCell(benchmark::State& state) {
  expression_parser::ParserVariables variables;
  // The parser holds a pointer to the variables, so they are declared first and outlive it.
  expression_parser::ExpressionParser parser(&variables);
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                         "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
  // Paired with names by position: A to H are method 2's eight numbers, and L, M and N repeat the
  // sand, clay and silt of the soil above.
  const double values[] = {65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19, 0,
                           0,  61.7, 0.6,  0.1,   0.3,   126,   5,   3,     60};
  for (auto _ : state) {
    variables.Clear();
    for (int k = 0; k < 18; ++k) variables.Set(names[k], values[k]);
    for (const char* s : kStatements) benchmark::DoNotOptimize(parser.Parse(s).size());
  }
  state.counters["cells/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_SiltingUpMethod2)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SiltingUpMethod3)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is one cell on one thread. The parser's share is method 3's single-thread rate
// divided by this one: 200,000 against 250,000 cells/s means 80 %.
BENCHMARK(BM_ParserPerCell);

BENCHMARK_MAIN();
