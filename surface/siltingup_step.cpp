// The silting-up step: the cell loop over the process's rows, the copy to
// response-unit members, the statistics and the output.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/zone_table_batch.h"
#include "submodel_base/glacier_cover.h"
#include "surface/expression_parser.h"
#include "surface/siltingup.h"

using siltingup::kNoTillage;

struct siltingupclass::StepInputs {
  int day, month, year, dayOfYear;
  double minutes;
  std::array<double, 7> constants;
};

struct siltingupclass::CellValues {
  const SoilTypeRecord* soil;
  double dg, tsbb, p, energySum, minutes;
};

namespace {

constexpr std::string_view kBanner = "\n-----------------error------------\nin instance ";

// The soil record of a table position, null outside the table.
template <typename Table>
const typename Table::value_type* At(const Table* table, double position) {
  if (!table || !(position >= 0) || position >= static_cast<double>(table->size())) return nullptr;
  return &(*table)[static_cast<std::size_t>(position)];
}

}  // namespace

// Method 3: the statements of the control file over one row's cells, with
// the row's own parser and variable list.
class siltingupclass::StatementRunner {
 public:
  explicit StatementRunner(const siltingupclass& model) : model_(model), parser_(&variables_) {}

  void Start(const CellValues& v) {
    static constexpr std::string_view kParameters[] = {"A", "B", "C", "D", "E",
                                                       "F", "G", "H", "I", "J"};
    variables_.Clear();
    for (std::size_t k = 0; k < 10; ++k)
      variables_.Set(kParameters[k], v.soil ? v.soil->SU_PAR[k + 1] : 0.0);
    variables_.Set("K", v.dg);
    variables_.Set("L", v.soil ? v.soil->sand : 0.0);
    variables_.Set("M", v.soil ? v.soil->clay : 0.0);
    variables_.Set("N", v.soil ? v.soil->silt : 0.0);
    variables_.Set("O", v.tsbb);
    variables_.Set("P", v.p);
    variables_.Set("Q", v.energySum);
    variables_.Set("R", v.minutes);
  }
  void Set(std::string_view name, double value) { variables_.Set(name, value); }

  // Statements [from, to); a failing one ends the run.
  void Run(std::size_t from, std::size_t to) {
    const std::vector<std::string>& s = model_.settings_.statements;
    for (std::size_t k = from; k < to; ++k) {
      // The parser runs a statement only where its program cannot.
      double value = 0;
      if (model_.programs_[k].Run(variables_, value)) continue;
      const std::string& result = parser_.Parse(s[k]);
      if (result.find("Error") != std::string::npos)
        Fatal(*model_.log, error_code::kSiltingUpStatement, kBanner, model_.name, "\nexpression ",
              s[k], " could not be parsed correctly. ", "Parser message: ", result,
              Facts(k, "a statement the parser reads"));
    }
  }

  // A result variable after statements [from, to): 0 when none assigned
  // it; a value that is not finite ends the run.
  double Result(std::string_view name, std::size_t from, std::size_t to) const {
    double v = 0;
    if (!variables_.Get(name, v) || std::isfinite(v)) return v;
    const std::vector<std::string>& s = model_.settings_.statements;
    // The last statement that assigns the name, else the range's last.
    std::size_t culprit = to > from ? to - 1 : to;
    for (std::size_t k = from; k < to; ++k)
      if (s[k].size() > 1 && std::toupper(static_cast<unsigned char>(s[k][0])) == name[0] &&
          s[k][1] == '=')
        culprit = k;
    const bool found = culprit < to;
    Fatal(*model_.log, error_code::kSiltingUpStatement, kBanner, model_.name, "\nexpression ",
          found ? std::string_view(s[culprit]) : std::string_view(), " gave ", name, " = ", v,
          ", which is not a finite number",
          found ? Facts(culprit, "a statement whose value is a finite number on every cell")
                : std::string());
  }

 private:
  // "\nbasin.ctl, line 57, [SiltingUpModel], SiltingUpExpressions: "Z=A/B"
  // read, expected <expected>": built on the refusal path only.
  std::string Facts(std::size_t k, std::string_view expected) const {
    const SiltingUpSettings& s = model_.settings_;
    std::string facts = "\n";
    facts.append(s.statementPlaces[k]).append(", SiltingUpExpressions: \"");
    return facts.append(s.statements[k]).append("\" read, expected ").append(expected);
  }

  const siltingupclass& model_;
  expression_parser::ParserVariables variables_;
  expression_parser::ExpressionParser parser_;
};

bool siltingupclass::Computed(int row, int column) const {
  return zoneGrid[row][column] != nodata &&
         (!mpiRegions || mpiRegions[row][column] == static_cast<double>(processNumber)) &&
         !(hruSwitch != 0 && masterHruGrid && masterHruGrid[row][column] == nodata);
}

void siltingupclass::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                             std::int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
  if (active == 0) return;
  if (!routingLookedUp_) {
    // The surface routing registers its stacks after this module's set-up.
    surfaceRouting_ = static_cast<bool>(FindDeclared("SurfaceRoutingWeights"));
    routingLookedUp_ = true;
  }
  if (!input_) SelectInputWater(false);
  sdispTable_.table->BeginStep();
  qdsuTable_.table->BeginStep();
  for (int t = 1; t <= tracerCount; ++t)
    tracerStates[static_cast<std::size_t>(t)].statistic->BeginStep();
  const int d = static_cast<int>(day), m = static_cast<int>(month), y = static_cast<int>(year);
  const StepInputs in{
      d, m, y, LanduseRecord::DayOfYear(d, m, y), timeInterval, siltingup::kGrainConstants};
  ForEachOwnRow(*this, [this, &in](int row) { ComputeRow(row, in); });
  CopyToMembers();
  AddStatistics();
  EndStep(ModelDate{hour, day, month, year});
}

void siltingupclass::ComputeRow(int row, const StepInputs& in) {
  const RowRange columns = ValidColumns(rowExtent, row, ncols);
  if (settings_.Method() != 3) {
    for (int c = columns.first; c <= columns.last; ++c)
      if (Computed(row, c)) ComputeCell(row, c, in, nullptr);
    return;
  }
  StatementRunner runner(*this);
  for (int c = columns.first; c <= columns.last; ++c)
    if (Computed(row, c)) ComputeCell(row, c, in, &runner);
}

double siltingupclass::Cover(int row, int column, const LanduseRecord* use,
                             const StepInputs& in) const {
  int k = layers_;
  while (k > 1 && landuse_[static_cast<std::size_t>(k)][row][column] == nodata) --k;
  const double vegetation = cover_[static_cast<std::size_t>(k)][row][column];
  const double residue =
      use ? use->ResidueCoverageOnDate(*log, in.day, in.month, in.year, 1, row, column,
                                       altitude_ ? altitude_[row][column] : 0.0)
          : 0.0;
  return std::min(1.0, residue + vegetation);
}

void siltingupclass::ComputeCell(int row, int column, const StepInputs& in,
                                 StatementRunner* runner) {
  double water = input_[row][column];
  double storage = surfaceRouting_ ? surfaceStorage_[row][column] : 0.0;
  if (tracerCount > 0) TracersIn(row, column, water, storage);
  const LanduseRecord* use = At(landuseTable, landuse_[1][row][column]);
  int n = 0;
  std::span<const int> tillage;
  if (use) use->GetSoilTillage(n, tillage);
  const bool tilled = !tillage.empty() && tillage[0] >= kNoTillage;
  const double cover = Cover(row, column, use, in);
  CellValues v{At(soilTypeTable, soilTypes_[row][column]), 1.0, 0.0, 0.0, 0.0, in.minutes};
  if (v.soil) v.dg = siltingup::GeometricMeanDiameter(*v.soil, in.constants);
  const double sand = v.soil ? v.soil->sand : 0.0;
  v.tsbb = siltingup::TimeSinceTillage(in.dayOfYear, n, tillage);
  v.p = water / (in.minutes / 60);
  double& pause = results_[kRainPauseGrid].grid[row][column];
  pause = v.p > siltingup::kPauseIntensity ? 0.0 : pause + in.minutes / 1440;
  double& energySum = results_[kEkinGrid].grid[row][column];
  v.energySum = energySum;
  double disposition = 0, energy = 0, finalCapacity = 0;
  const std::size_t k = capacityStatement_, all = settings_.statements.size();
  if (runner) {
    runner->Start(v);
    runner->Run(0, k);
    disposition = runner->Result("Z", 0, k);
    energy = runner->Result("W", 0, k);
  } else {
    finalCapacity = siltingup::FinalCapacity(par_, v.dg, sand);
    energy = siltingup::RainEnergy(v.p);
    disposition = siltingup::Disposition(par_, v.dg, sand, v.tsbb);
  }
  if (v.tsbb > 0) {
    const double e = (1 - cover) * (v.p * energy) * in.minutes / 60;
    const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][column])];
    energySum = settings_.minRainPause[static_cast<std::size_t>(zone)] > pause ? energySum + e : e;
  } else {
    energySum = 0;
  }
  double capacity = 0;
  if (runner) {
    runner->Set("Q", energySum);
    runner->Run(k, all);
    capacity = std::max(0.0, runner->Result("V", k, all));
  } else {
    capacity = siltingup::StepCapacity(par_.A, finalCapacity, disposition, energySum, in.minutes);
  }
  // The step's new water takes the capacity first: what of it runs off is
  // the sealing's runoff, with the surface routing on or off. The water the
  // surface routing left here ran off a sealed or an open surface before
  // and was counted there.
  const double newRunoff = tilled ? water - std::min(water, capacity) : 0.0;
  if (!UnderGlacierWhole(iceFirn_, row, column)) {
    water += storage;
    storage = water;
  }
  const double runoff = tilled ? water - std::min(water, capacity) : 0.0;
  water -= runoff;
  if (tracerCount > 0) TracersOut(row, column, runoff, storage);
  results_[kTsbbGrid].grid[row][column] = v.tsbb;
  results_[kSdispGrid].grid[row][column] = disposition;
  results_[kQdsuGrid].grid[row][column] = newRunoff;
  soilRunoff_.grid[row][column] = runoff;
  // The surface routing takes the water at the surface over and leaves on
  // the cell what stays there. Without it all of that water went into the
  // input water and the direct runoff: none stays, and a copy held as
  // surface storage would be counted twice.
  surfaceStorage_[row][column] = surfaceRouting_ ? storage : 0.0;
  input_[row][column] = water;
}

void siltingupclass::TracersIn(int row, int column, double water, double storage) {
  for (int t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const TracerRecord& r = (*tracerTable)[i];
    double& stored = tracerStates[i].storage[row][column];
    if (r.radioactive) stored *= r.decayFactor;
    if (!(water > 0)) continue;
    const double cin = tracerInput_[i][row][column];
    // An evaporating tracer is a concentration of the surface water, any other a mass.
    stored = r.evaporating ? WeightedMean(stored, cin, storage, water) : stored + water * cin;
  }
}

void siltingupclass::TracersOut(int row, int column, double runoff, double storage) {
  for (int t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const TracerRecord& r = (*tracerTable)[i];
    TracerState& s = tracerStates[i];
    double& stored = s.storage[row][column];
    if (r.evaporating) {
      if (runoff > 0) s.flux[row][column] = stored;
      continue;
    }
    // The mass leaving with the runoff stays within max_conc.
    const double volume = runoff + storage;
    const double leaving =
        runoff > 0 && volume > 0 ? std::min(runoff * r.max_conc, runoff * stored / volume) : 0.0;
    stored -= leaving;
    s.flux[row][column] = runoff > 0 ? leaving / runoff : 0.0;
  }
}

void siltingupclass::CopyToMembers() {
  if (hruSwitch == 0) return;
  if (!hruCopy_.Built()) hruCopy_.Build(*this, zoneGrid, name);
  for (Grid g : {surfaceStorage_, results_[kTsbbGrid].grid, results_[kRainPauseGrid].grid,
                 results_[kEkinGrid].grid, results_[kSdispGrid].grid, input_,
                 results_[kQdsuGrid].grid, soilRunoff_.grid})
    hruCopy_.Apply(g);
}

void siltingupclass::AddStatistics() {
  const RowRange rows = OwnRows(*this);
  const Grid sdisp = results_[kSdispGrid].grid, qdsu = results_[kQdsuGrid].grid;
  const Grid leaving = soilRunoff_.grid;
  for (int row = rows.first; row <= rows.last; ++row) {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (zoneGrid[row][c] == nodata || hruCopy_.Skips(row, c)) continue;
      if (mpiRegions && mpiRegions[row][c] != static_cast<double>(processNumber)) continue;
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][c])];
      sdispTable_.table->AddCellValue(row, c, zone, sdisp[row][c], 1);
      qdsuTable_.table->AddCellValue(row, c, zone, qdsu[row][c], 1);
      for (int t = 1; t <= tracerCount; ++t) {
        const TracerState& s = tracerStates[static_cast<std::size_t>(t)];
        s.statistic->AddCellValue(row, c, zone, s.flux[row][c], leaving[row][c]);
      }
    }
  }
}

void siltingupclass::EndStep(const ModelDate& d) {
  ZoneTableBatch tables;
  tables.Add(sdispTable_.table.get());
  tables.Add(qdsuTable_.table.get());
  for (int t = 1; t <= tracerCount; ++t)
    tables.Add(tracerStates[static_cast<std::size_t>(t)].statistic.get());
  tables.EndStep(d.year, d.month, d.day, d.hour);
  ModuleOutputs& outputs = StartOutputs();
  for (const ResultGrid& r : results_) outputs.Grid(OwnGrid(r.entry));
  for (int t = 1; t <= tracerCount; ++t) {
    const TracerState& s = tracerStates[static_cast<std::size_t>(t)];
    // The surface routing moves the surface water's solutes later in the
    // step and writes them then; without it they stand as this step left
    // them.
    if (!surfaceRouting_) outputs.Grid(OwnGrid(s.storageEntry));
    outputs.Grid(OwnGrid(s.fluxEntry));
  }
  OutputRegistryGrids(outputs);
}
