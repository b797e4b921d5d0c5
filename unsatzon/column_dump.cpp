/*
 * Compares a column after a water sub-step with the snapshot taken at its start, and records and
 * mends values that left their range. Take fills the snapshot; Inspect later runs FindTriggers,
 * writes the files, then stops or repairs, and logs the repair. The column's arrays are pointers
 * to the soil surface with snow at negative indices, while the snapshot's vectors begin at index
 * -m, so moving between them needs an offset of m. The heat and snow parts are handled only where
 * the state's temperature and snowSolid pointers are set.
 */
#include "unsatzon/column_dump.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>

#include "framework/diagnostics_log.h"
#include "framework/dump_files.h"
#include "framework/error_codes.h"
#include "framework/output_file.h"

namespace soil_dump {

namespace {

constexpr double kNodataBelow = -9998.9;  // values at or below are nodata
constexpr double kThetaTolerance = 0.001;
constexpr double kExtremeMargin = 0.001;         // K
constexpr double kColdest = -70, kWarmest = 70;  // degC
constexpr double kBaseflowLimit = 10;

// The column arrays in snapshot order.
std::array<const double*, Snapshot::kColumnArrays> ColumnArrays(const SoilColumn& c) {
  // This order is also the order in the binary file, and theta must stay last because
  // Snapshot::kTheta is 13. The header lists the same sequence.
  return {c.source, c.sink,      c.suctionStart, c.thetaStart, c.thetaIter, c.head,     c.z,
          c.q,      c.interflow, c.thetaSat,     c.thickness,  c.thetaAux,  c.thetaRes, c.theta};
}

// Above every comparison value by more than the margin: +1; below every
// one: -1; else 0.
int Extreme(double value, std::initializer_list<double> others) {
  // Against {4, 4.5} a value of 5 gives +1, but against {4, 5} it gives 0, since it must pass
  // every entry by more than the margin. An empty list would give +1, so callers pass at least one
  // value.
  bool above = true, below = true;
  for (double o : others) {
    above = above && value > o + kExtremeMargin;
    below = below && value < o - kExtremeMargin;
  }
  return above ? 1 : below ? -1 : 0;
}

// The comparison values of layer i: the top computed layer meets the
// surface boundary n_f T_b, every other layer its upper neighbour; the
// deepest meets the lower boundary in place of a layer below it.
template <typename Test>
auto WithNeighbours(const ColumnState& s, const Snapshot& snap, int i, bool topLayer, Test test) {
  const double* T = s.temperature;
  const int n = s.column->n;
  // The layer's own value at the start of the sub-step is in each list, so a temperature that has
  // not moved is never an extreme. Neighbours enter with both their old and their present values.
  const double own = snap.Temperature(i);
  if (topLayer) {
    const double surface = s.nFactor * s.boundary;
    if (i < n) return test({own, surface, snap.Temperature(i + 1), T[i + 1]});
    return test({own, surface, s.lower});
  }
  if (i < n)
    return test({own, snap.Temperature(i - 1), T[i - 1], snap.Temperature(i + 1), T[i + 1]});
  return test({own, snap.Temperature(i - 1), T[i - 1], s.lower});
}

bool HeatOutOfRange(const ColumnState& s, const Snapshot& snap, int i) {
  const double t = s.temperature[i];
  // Nodata has to be sorted out first, because a value such as -9999 would otherwise count as
  // colder than kColdest.
  if (t <= kNodataBelow) return false;
  if (t < kColdest || t > kWarmest) return true;
  return WithNeighbours(s, snap, i, i == s.column->top + 1,
                        [t](std::initializer_list<double> o) { return Extreme(t, o) != 0; });
}

// A local extreme clipped to the largest or smallest comparison value.
double Clip(double t, std::initializer_list<double> others) {
  // With comparison values 3, 5 and 6, a temperature of 9 becomes 6 and one of 1 becomes 3, while
  // 6.0005 lies within the margin and stays.
  const int extreme = Extreme(t, others);
  if (extreme > 0) return std::max(others);
  if (extreme < 0) return std::min(others);
  return t;
}

void RepairHeat(ColumnState& s, const Snapshot& snap) {
  double* T = s.temperature;
  // Works downwards in place, so a layer is compared with the already repaired temperature of the
  // layer above it, but with the unrepaired one below.
  for (int l = 1; l <= s.column->n; ++l) {
    if (T[l] <= kNodataBelow) continue;
    if (T[l] < kColdest || T[l] > kWarmest) {
      // A value outside the absolute range is only limited, so 85 becomes 70, and it is not
      // compared with its neighbours afterwards.
      T[l] = std::clamp(T[l], kColdest, kWarmest);
      continue;
    }
    const double t = T[l];
    T[l] = WithNeighbours(s, snap, l, l == 1,
                          [t](std::initializer_list<double> o) { return Clip(t, o); });
  }
}

void WriteInt(std::FILE* f, int value) {
  // A fixed 32-bit width keeps the file layout independent of the size of int.
  const auto v = static_cast<std::int32_t>(value);
  std::fwrite(&v, sizeof v, 1, f);
}

void WriteDoubles(std::FILE* f, const double* values, std::size_t count) {
  std::fwrite(values, sizeof(double), count, f);
}

void WriteDouble(std::FILE* f, double value) { WriteDoubles(f, &value, 1); }

void WriteLine(std::FILE* f, const char* label, const double* values, int first, int last) {
  std::fputs(label, f);
  // Both ends are included, and first may be negative when values points to the surface element of
  // a longer array.
  for (int i = first; i <= last; ++i) std::fprintf(f, "%g\t", values[i]);
  std::fputs("\n", f);
}

}  // namespace

Snapshot::Snapshot(int soilLayers, int snowLayers, int vegetation)
    : n(soilLayers), m(snowLayers), vegetationLayers(vegetation) {
  // One element for each index from -m to n: 30 soil and 3 snow layers need 34, with the surface
  // at element 3.
  const auto N = static_cast<std::size_t>(soilLayers + snowLayers) + 1;
  transpiration.assign(static_cast<std::size_t>(vegetation) + 1, 0.0);
  for (std::vector<double>& a : columnArrays) a.assign(N, 0.0);
  for (std::vector<double>& a : heatArrays) a.assign(N, 0.0);
  for (std::vector<double>& a : snowArrays) a.assign(static_cast<std::size_t>(snowLayers) + 1, 0);
}

// Copies by the layer counts given to the constructor, so the column must have at least that many
// snow and soil layers around element 0. Nothing is resized here; the vectors are overwritten at
// each call.
void Snapshot::Take(const ColumnState& s) {
  const SoilColumn& c = *s.column;
  top = c.top;
  int k = 0;
  for (const double* a : ColumnArrays(c))
    std::copy(a - m, a + n + 1, columnArrays[static_cast<std::size_t>(k++)].begin());
  // Without heat transfer the heat arrays and the boundary keep their earlier contents, so readers
  // must test the state's temperature pointer before using them.
  if (s.temperature) {
    k = 0;
    for (const double* a :
         {s.unfrozen, static_cast<const double*>(s.temperature), s.lambda, s.latent, s.capacity,
          s.flux, static_cast<const double*>(s.temperature)})
      std::copy(a - m, a + n + 1, heatArrays[static_cast<std::size_t>(k++)].begin());
    boundary = s.boundary;
  }
  if (s.snowSolid) {
    k = 0;
    for (const double* a : {s.snowSolid, s.snowLiquid, s.snowDensity, s.snowThickness})
      std::copy(a, a + m + 1, snowArrays[static_cast<std::size_t>(k++)].begin());
    snowValues[0] = s.upperIndexSnow;
    snowValues[1] = s.solidStorage;
    snowValues[2] = s.liquidStorage;
    snowValues[3] = s.totalStorage;
  }
  // Transpiration and baseflow are read in every case, so both pointers must be set even for a
  // column without heat or snow.
  std::copy(s.transpiration, s.transpiration + vegetationLayers + 1, transpiration.begin());
  rootLayers = s.rootLayers;
  suction = s.suction;
  inputRate = s.inputRate;
  baseflow = *s.baseflow;
}

std::string Triggers::NameParts() const {
  std::string parts;
  // Zero and negative numbers are valid column indices for snow layers, which is why kNone is
  // INT_MIN and a part such as theta(-2)_ can occur.
  if (heat != kNone) parts += "heat(" + std::to_string(heat) + ")_";
  if (theta != kNone) parts += "theta(" + std::to_string(theta) + ")_";
  if (dgw) parts += "dgw_";
  if (thetaSnow != kNone) parts += "thetasnow(" + std::to_string(thetaSnow) + ")_";
  return parts;
}

// Each loop ends at its first hit, so a trigger names the uppermost offending layer only. The
// column is not changed here.
Triggers FindTriggers(const ColumnState& s, const Snapshot& snap) {
  const SoilColumn& c = *s.column;
  Triggers fired;
  fired.dgw = *s.baseflow < -kBaseflowLimit || *s.baseflow > kBaseflowLimit;
  // Snow layers are checked too. With a saturated content of 0.4, a content of 0.4005 passes and
  // 0.402 fires; a negative content fires unless it is nodata.
  for (int i = 1 - c.m; i <= c.n && fired.theta == Triggers::kNone; ++i)
    if ((c.theta[i] < 0 && c.theta[i] > kNodataBelow) ||
        c.theta[i] > c.thetaSat[i] + kThetaTolerance)
      fired.theta = i;
  // Looks for a gap in the pack: a layer with water directly above one that holds nodata. It
  // starts at 2 - m because it reads the layer above, so fewer than two snow layers give no pass.
  for (int i = 2 - c.m; i <= 0 && fired.thetaSnow == Triggers::kNone; ++i)
    if (c.theta[i - 1] > 0 && c.theta[i] <= kNodataBelow) fired.thetaSnow = i;
  // Layers above the column top hold no snow and no temperature of their own.
  if (s.temperature)
    for (int i = c.top + 1; i <= c.n && fired.heat == Triggers::kNone; ++i)
      if (HeatOutOfRange(s, snap, i)) fired.heat = i;
  return fired;
}

void Repair(const Triggers& fired, ColumnState& s, const Snapshot& snap) {
  SoilColumn& c = *s.column;
  // The sign is kept: 12.5 becomes 10 and -12.5 becomes -10.
  if (fired.dgw) *s.baseflow = *s.baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
  // The trigger names one layer, but others further down may offend as well, so all soil layers
  // are gone through.
  if (fired.theta != Triggers::kNone)
    for (int l = 1; l <= c.n; ++l) {
      // A nodata content stays nodata.
      if (c.theta[l] < 0 && c.theta[l] > kNodataBelow) c.theta[l] = 0;
      if (c.theta[l] > c.thetaSat[l] + kThetaTolerance) c.theta[l] = c.thetaSat[l];
    }
  if (fired.heat != Triggers::kNone && s.temperature) RepairHeat(s, snap);
}

// The file carries no lengths or marks, so a reader must know the layer and vegetation counts and
// whether heat and snow were active. Any change in the order or width of a write changes the
// format. Array values come from the snapshot, that is from before the iteration, while soil type,
// date and step sizes come from the present state.
void WriteBinaryDump(DiagnosticsLog& log, const std::string& fileName, const ColumnState& s,
                     const Snapshot& snap) {
  OutputFile file(log, fileName, "wb");
  file.RequireOpen();
  std::FILE* f = file.Stream();
  // One length serves the column and the heat arrays, since the constructor sizes them alike; the
  // snow arrays are shorter and use their own size.
  const std::size_t N = snap.columnArrays[0].size();
  WriteInt(f, snap.rootLayers);
  WriteDouble(f, snap.suction);
  WriteDouble(f, snap.inputRate);
  WriteDouble(f, snap.baseflow);
  WriteDoubles(f, snap.transpiration.data(), snap.transpiration.size());
  for (const std::vector<double>& a : snap.columnArrays) WriteDoubles(f, a.data(), N);
  if (s.temperature) {
    for (const std::vector<double>& a : snap.heatArrays) WriteDoubles(f, a.data(), N);
    WriteDouble(f, s.heatSeconds);
  }
  if (s.snowSolid) {
    for (const std::vector<double>& a : snap.snowArrays) WriteDoubles(f, a.data(), a.size());
    WriteDoubles(f, snap.snowValues, 4);
  }
  WriteInt(f, s.soilType);
  // Land-use codes start at element 1, and the test keeps the pointer from being used when there
  // are no vegetation layers.
  if (s.vegetationLayers > 0)
    WriteDoubles(f, s.landuse + 1, static_cast<std::size_t>(s.vegetationLayers));
  for (std::int64_t v : {s.date.hour, s.date.day, s.date.month, s.date.year})
    WriteInt(f, static_cast<int>(v));
  WriteDouble(f, s.waterSteps);
  WriteDouble(f, s.waterSeconds);
  WriteInt(f, snap.top);
  if (s.temperature) {
    WriteDouble(f, s.heatSteps);
    WriteInt(f, s.heatPasses);
    WriteDouble(f, s.air);
    WriteDouble(f, s.boundary);
  }
  file.Close();
}

// Prints pairs of lines, the present values first and the snapshot's values below them under a
// dump label, so that the change over the sub-step can be read off.
void WriteTextDump(DiagnosticsLog& log, const std::string& fileName, const ColumnState& s,
                   const Snapshot& snap) {
  OutputFile file(log, fileName, "wt");
  file.RequireOpen();
  std::FILE* f = file.Stream();
  const SoilColumn& c = *s.column;
  const int m = c.m;
  std::fputs(
      "this file contains some values in human readabel format for layered snow model and heat "
      "transfer model\n",
      f);
  if (s.snowSolid) {
    const char* labels[4][2] = {{"     swes ", "dump.swes "},
                                {"     swel ", "dump.swel "},
                                {"     thickSnow ", "dump.thickSnow "},
                                {"     densSnow ", "dump.densSnow "}};
    const double* current[4] = {s.snowSolid, s.snowLiquid, s.snowThickness, s.snowDensity};
    const int order[4] = {0, 1, 3, 2};  // the snapshot keeps density before thickness
    for (int k = 0; k < 4; ++k) {
      // Level 0 of the snow stacks is left out; the levels run from 1 to m.
      WriteLine(f, labels[k][0], current[k], 1, m);
      WriteLine(f, labels[k][1], snap.snowArrays[order[k]].data(), 1, m);
    }
  }
  if (s.temperature) {
    const char* labels[6][2] = {
        {"     theta_sl ", "dump.theta_sl "},       {"     SE_sl ", "dump.SE_sl "},
        {"     temper_sl ", "dump.temper_sl "},     {"     lambda_sl ", "dump.lambda_sl "},
        {"     dEOverdT_sl ", "dump.dEOverdT_sl "}, {"     heatcap_sl ", "dump.heatcap_sl "}};
    const double* current[6] = {c.theta, s.unfrozen, s.temperature, s.lambda, s.latent, s.capacity};
    // Adding m makes the saved vectors indexable like the column. With m = 3 the first printed
    // index, -2, is element 1 of the vector. Theta comes from the column arrays because the heat
    // arrays do not hold it.
    const double* saved[6] = {snap.columnArrays[Snapshot::kTheta].data() + m,
                              snap.heatArrays[0].data() + m,
                              snap.heatArrays[1].data() + m,
                              snap.heatArrays[2].data() + m,
                              snap.heatArrays[3].data() + m,
                              snap.heatArrays[4].data() + m};
    for (int k = 0; k < 6; ++k) {
      WriteLine(f, labels[k][0], current[k], 1 - m, c.n);
      WriteLine(f, labels[k][1], saved[k], 1 - m, c.n);
    }
    // A single value is printed as a range from 0 to 0 starting at its address.
    WriteLine(f, "    Tsurf ", &s.boundary, 0, 0);
    WriteLine(f, "dump.Tsurf ", &snap.boundary, 0, 0);
  }
  file.Close();
}

void ColumnDumper::Inspect(ColumnState& s, const Snapshot& snap) {
  const Triggers fired = FindTriggers(s, snap);
  if (!fired.Any()) return;
  // Each fired inspection raises the event count, even when no files are written for it.
  const DumpCounter::Event event = events_.Raise(options_.maxDumpFiles);
  if (event.writesFiles) {
    const std::string parts = fired.NameParts();
    // The files come before the repair, since the text dump prints the present values and would
    // otherwise show the mended ones.
    WriteBinaryDump(log_, DumpFileName(rank_, parts, s.row, s.col, s.subStep, s.date, ".dmp"), s,
                    snap);
    if (s.temperature || s.snowSolid)
      WriteTextDump(log_, DumpFileName(rank_, parts, s.row, s.col, s.subStep, s.date, ".dmp_asc"),
                    s, snap);
  }
  if (options_.closeAfterDump) StopAfterDump(log_, error_code::kSoilDumpClose);
  if (!options_.repairAfterDump) return;
  Repair(fired, s, snap);
  LogRepair(event.count);
}

void ColumnDumper::LogRepair(std::int64_t events) const {
  const std::int64_t most = options_.maxDumpFiles;
  // With a maximum of 5, events 1 to 5 are logged, the fifth with the closing remark, and later
  // ones pass silently. A maximum of 0 logs nothing, though the repair itself has been done.
  if (most == 0 || events > most) return;
  DiagnosticsLog::EntryGuard hold(log_);
  log_ << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
       << "setting the misbehaving parameter back to what is expected of it :-)";
  if (events == most) log_ << "\n continuing from now on without that message...";
  log_ << "[end-entry]";
}

}  // namespace soil_dump
