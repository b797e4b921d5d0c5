#include "routing/reservoir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "framework/control_file.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/output_file.h"
#include "framework/step_limits.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"
#include "routing/abstraction.h"
#include "routing/description_text.h"
#include "routing/flow_arrays.h"
#include "routing/result_file.h"
#include "routing/wq_table_file.h"
#include "submodel_base/radioactive_decay.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

constexpr int kLineValues = 30;
constexpr const char* kHead =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]"
    "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]"
    "\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]"
    "\tErr[m3]\tErr[mm]\tErr[m3s]";

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// The number just read, as written: the word that ends at the position.
std::string LastNumber(const DescriptionText& d) {
  const std::string& text = d.Text();
  const std::size_t start = text.find_last_of(" \t=", d.Position() - 1);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  return text.substr(from, d.Position() - from);
}

// A reservoir cannot start with less than no water, and the concentrations
// of its water must be numbers.
constexpr ValueCheck kVolume = ValueCheck::AtLeast(0).WithCode(error_code::kReservoirEntry);
constexpr ValueCheck kConcentration = ValueCheck::Finite().WithCode(error_code::kReservoirEntry);

}  // namespace

double SP_class::MixConcentrations(double c1, double c2, double V1, double V2) {
  const double total = std::fabs(V1) + std::fabs(V2);
  return total == 0 ? 0.0 : (c1 * std::fabs(V1) + c2 * std::fabs(V2)) / total;
}

void SP_class::SetContext(const ReservoirContext& c) {
  context = c;
  const std::size_t n = At(c.tracerCount) + 1;
  state.assign(n, 0.0);
  previous.assign(n, 0.0);
  pondingState.assign(n, 0.0);
}

// A tenth number after the nine was passed over: the concentrations were
// not what the user counted.
void SP_class::RequireNineValues(const DescriptionText& d, const std::string& where) const {
  const std::string_view more = d.WordsAfterValue(std::string::npos);
  if (number_word::BeginsLikeNumber(number_word::FirstWord(more)))
    RefuseWord(*context.log, error_code::kReservoirEntry, where, "C0",
               LastNumber(d) + " " + OneLine(more),
               "nine numbers, one per possible tracer, and no more");
  RequireValueAlone(d, *context.log, error_code::kReservoirEntry, where, "C0", LastNumber(d));
}

void SP_class::MissingKey(const DescriptionText& d, const char* key) const {
  Fatal(*context.log, error_code::kReservoirEntry, "for reservoir ", number, ": no \"", key,
        " =\" found!",
        EntryFacts(context.controlFile, entryLine, context.routingCode, d.Text(),
                   std::string("\"") + key + " =\" and its value"));
}

// Each entry is read within its own text, so that a key it lacks is never
// taken from a later entry.
void SP_class::ReadReservoirParams(int n, const std::string& entry, int line) {
  number = n;
  entryLine = line;
  DescriptionText d(entry);
  const std::string where =
      EntryWhere(context.controlFile, line, context.routingCode, "SP " + std::to_string(n));
  const std::vector<NamedValue> pairs = NamedValues(entry);
  // Each key by its name whole, in any order: "resultfile=" or "V0old=" is
  // none of them (the description refuses such names).
  if (!d.SeekToValue(pairs, "file")) MissingKey(d, "file");
  const std::string fileWord = d.Word();
  resultFileName = fileWord.substr(0, fileWord.find(')'));
  if (resultFileName.empty()) MissingKey(d, "file");
  if (fileWord.find(')') == std::string::npos)
    RequireValueAlone(d, *context.log, error_code::kReservoirEntry, where, "file", fileWord);
  const std::string* directory = context.outputDirectory;
  if (directory && resultFileName[0] != '/' && resultFileName[0] != '~')
    resultFileName = *directory + resultFileName;
  if (!d.SeekToValue(pairs, "V0") ||
      !ReadPairValue(d, *context.log, error_code::kReservoirEntry, where, "V0", state[0]))
    MissingKey(d, "V0");
  RequireValue(*context.log, state[0], kVolume, where, "V0", LastNumber(d));
  if (!d.SeekToValue(pairs, "C0")) MissingKey(d, "C0");
  for (int k = 1; k <= 9; ++k) {
    double c = 0;
    if (!d.TryReal(c)) {
      if (number_word::MeantAsNumber(d.NumberWord()))
        RefuseWord(*context.log, error_code::kReservoirEntry, where, "C0", d.NumberWord());
      MissingKey(d, "C0");
    }
    if (k == 9) RequireNineValues(d, where);
    if (k > context.tracerCount) continue;
    RequireValue(*context.log, c, kConcentration, where, "C0", LastNumber(d));
    state[At(k)] = c;
  }
  // "dTmin" written without its "=" is no default.
  const bool subStepGiven = d.SeekToValue(pairs, "dTmin");
  if (subStepGiven
          ? !ReadPairValue(d, *context.log, error_code::kReservoirEntry, where, "dTmin", dTmin)
          : entry.find("dTmin") != std::string::npos)
    MissingKey(d, "dTmin");
  if (!subStepGiven) NoteDefaultTaken("dTmin", dTmin);
  // A sub-step must be positive and fit into the routing step, else the
  // element could never release water; the sub-steps of a step are counted.
  const double subSteps = 60 * context.timeStep / dTmin;
  if (!(dTmin > 0) || !(subSteps >= 1 && subSteps <= kMostSubSteps))
    Fatal(*context.log, error_code::kReservoirEntry, "for reservoir ", number,
          ": \"dTmin\" = ", dTmin, " s must be above 0 and not longer than the routing step of ",
          60 * context.timeStep, " s, nor split it into more than 1e9 sub-steps",
          EntryFacts(context.controlFile, entryLine, context.routingCode, d.Text(),
                     "\"dTmin =\" and a number of seconds above 0, up to " +
                         ValueText(60 * context.timeStep) + " (the routing step)"));
  const std::int64_t perLine = context.tracerCount + 35;
  lineCapacity = std::max<std::int64_t>(1, kResultBufferBytes / (perLine * 8));
  // Reserved, not filled: the lines take memory as they come, and a short run
  // never touches most of it.
  buffer.clear();
  buffer.reserve(static_cast<std::size_t>(lineCapacity * perLine));
}

void SP_class::BuildLevelVolumeTable() {
  if (!context.lake) return;
  table.Build(*context.log, context.cells, number, context.routingCode);
  table.Write(*context.log, number, context.outputDirectory);
  RequireRoomForStartVolume();
}

// A lake started from its "V0" lays it out as ponding, and its cells' ponds
// hold no more than their maximum: the rest would run off them at the first
// step, out of the lake's balance.
void SP_class::RequireRoomForStartVolume() const {
  if (context.readGrids != 0 || !(state[0] > table.volumes.front())) return;
  Fatal(*context.log, error_code::kReservoirEntry, "for reservoir ", number,
        ": \"V0\" = ", ValueText(state[0]), " m3 is more than lake ", number,
        " holds at its top level of ", ValueText(table.levels.front()), " m (",
        ValueText(table.volumes.front()), " m3)");
}

void SP_class::OpenResultFile() {
  std::string head = kHead;
  for (int t = 1; t <= context.tracerCount; ++t) head += "\t" + (*context.tracers)[At(t)].id;
  CreateOutputFile(
      *context.log, resultFileName,
      head + "\nreservoir_" + std::to_string(number) + "\n" + head + "\n",
      {error_code::kInflowFileOpen, "error opening ", " for reservoir " + std::to_string(number)},
      "the result file of reservoir " + std::to_string(number));
}

void SP_class::StartLake() {
  if (!context.lake) return;
  if (context.readGrids != 0)
    VolumeFromPonding();
  else
    WriteLevelToPonding(state[0]);
}

void SP_class::ReadRuleSection(ControlFile& file) {
  rules.Read(*context.log, file, FormatText("[abstraction_rule_reservoir_%d]", number));
  if (context.lake) spillLevel = VolumeToLevel(rules.thresholds[At(rules.rows)]);
}

double SP_class::VolumeToLevel(double volume) const {
  return context.lake ? table.VolumeToLevel(volume) : 0.0;
}

double SP_class::LevelToVolume(double level) const {
  return context.lake ? table.LevelToVolume(level) : 0.0;
}

// Above the top row a reservoir passes its inflow on; a lake continues the
// table's last segment (a one-row table its value), and releases at least
// its inflow once it stands half a metre above the spill level.
double SP_class::RuleRate(const RuleColumn& c, double F, double inflow, bool window) const {
  const RuleTable& r = rules;
  const int R = r.rows;
  if (!r.flowIndexed && F > r.thresholds[At(R)]) {
    if (!context.lake) return inflow;
    const double dF = F - r.thresholds[At(R)];
    const auto segment = [&](int t) {
      const double slope = R > 1 ? r.slopes[At(t)][At(R - 1)] : 0.0;
      return r.values[At(t)][At(R)] + slope * dF;
    };
    const double L = c.t == 1 ? segment(1) : c.f * segment(c.t) + c.g * segment(c.t - 1);
    return VolumeToLevel(F) > spillLevel + 0.5 ? std::max(inflow, L) : L;
  }
  return window ? r.Lookup(F, c) : 0.0;
}

double SP_class::ComputeOutflow(FlowArrays& flows, std::vector<AL_class>& abstractions, int year,
                                int month, int day, int hour, double inflow, double dt) {
  date = ModelDate{hour, day, month, year};
  const RuleColumn c = rules.ColumnFor(month, day);
  const double delta = dTmin;
  const std::int64_t steps = static_cast<std::int64_t>(60 * dt / delta);
  const bool window = month > 0 && rules.WindowActive(c.t, RuleWeekday(year, month, day), hour);
  const double cap = rules.targetCap[At(c.t)];
  for (std::size_t k = 1; k < abstractions.size(); ++k)
    if (abstractions[k].Mode() == AbstractionMode::kFromReservoir) abstractions[k].values[0] = 0;
  double W = state[0], out = 0;
  for (std::int64_t k = 1; k <= steps; ++k) {
    const double F = W + inflow * delta;
    double q = RuleRate(c, F, inflow, window);
    if (cap > 0) q = std::min(q, cap);
    if (q * delta > F) q = F / delta;
    q = std::max(q, 0.0);
    // The working storage never falls below 0.
    W = std::max(0.0, F - q * delta);
    out += q / static_cast<double>(steps);
    for (std::size_t i = 1; i < abstractions.size(); ++i) {
      AL_class& e = abstractions[i];
      if (e.Mode() != AbstractionMode::kFromReservoir) continue;
      const double a = std::min(W, e.EvaluateRule(flows, year, month, day, hour, W) * delta);
      W = std::max(0.0, W - a);
      e.values[0] += a;
    }
  }
  for (std::size_t i = 1; i < abstractions.size(); ++i)
    if (abstractions[i].Mode() == AbstractionMode::kFromReservoir)
      abstractions[i].values[0] /= 60 * dt;
  return out;
}

template <typename Visit>
void SP_class::ForEachLakeCell(Visit visit) const {
  const LakeCellGrids& g = context.cells;
  for (int r = table.firstRow; r <= table.lastRow; ++r)
    for (int c = table.firstColumn; c <= table.lastColumn; ++c)
      if (g.lakeCodes[r][c] == number) visit(r, c);
}

void SP_class::LakeTerms() {
  const double area = context.cells.cellsize * context.cells.cellsize;
  const ReservoirContext& x = context;
  // The cells the lake covered through the step, as the last step levelled
  // it: their ponds took the water input with the surface water beside it
  // (the silting-up model's direct runoff, or the surface routing's
  // storage), and their soil columns passed on what they exchanged with the
  // ground below. A lake cell above that level is shore: its rain went into
  // its soil, and what ponds on it runs into the lake.
  const double level = table.LevelHolding(state[0]);
  const ConstGrid e = context.cells.elevation;
  ForEachLakeCell([&](int r, int c) {
    if (!(level > e[r][c])) {
      if (x.ponding[r][c] > 0) terms.PREC += x.ponding[r][c] * area / 1000;
      return;
    }
    const auto m3 = [&](ConstGrid mm) { return mm ? mm[r][c] * area / 1000 : 0.0; };
    terms.ETR += m3(x.transpiration);
    terms.QGW += m3(x.fromGround);
    terms.PREC += m3(x.precOnLakes) + m3(x.surfaceWater);
  });
  ReadPondingContent(pondingState);
  WriteLevelToPonding(pondingState[0]);
  ForEachLakeCell([&](int r, int c) {
    if (x.ponding[r][c] > 0) terms.A += area;
  });
  previous = state;
  state = pondingState;
}

void SP_class::ComputeBalance(FlowArrays& flows, const std::vector<double>& values,
                              std::vector<AL_class>& abstractions, double dt, double irrigation,
                              double abstraction, int year, int month, int day, int hour) {
  BeginStep(irrigation);
  FinishStep(flows, values, abstractions, dt, abstraction, year, month, day, hour);
}

void SP_class::BeginStep(double irrigation) {
  terms = ReservoirTerms{};
  if (context.lake) LakeTerms();
  double& V = state[0];
  const double wanted = irrigation + owedIrrigation;
  terms.Irrig = std::clamp(wanted, 0.0, std::max(V, 0.0));
  owedIrrigation = wanted - terms.Irrig;
  V -= terms.Irrig;
}

void SP_class::FinishStep(FlowArrays& flows, const std::vector<double>& values,
                          std::vector<AL_class>& abstractions, double dt, double abstraction,
                          int year, int month, int day, int hour) {
  const double m = 60 * dt;
  double& V = state[0];
  // The abstractions saw this storage; a return flow (below 0) adds to it.
  terms.Abstr = std::min(abstraction, std::max(V, 0.0));
  terms.Qin = values[0] * m;
  V = std::max(0.0, V - terms.Abstr);
  date = ModelDate{hour, day, month, year};
  if (year > 0) {
    for (int k = 1; k <= context.tracerCount; ++k) {
      const TracerRecord& t = (*context.tracers)[At(k)];
      if (t.radioactive == 1 && t.half_time > 0)
        state[At(k)] *= radioactive_decay::Factor(dt, t.half_time);
      state[At(k)] = MixConcentrations(state[At(k)], flows.F(k, context.routingSlot), V, terms.Qin);
    }
  }
  outflow = ComputeOutflow(flows, abstractions, year, month, day, hour, values[0], dt);
  if (year > 0) {
    for (std::size_t i = 1; i < abstractions.size(); ++i) {
      const AL_class& e = abstractions[i];
      if (e.Mode() != AbstractionMode::kFromReservoir) continue;
      V -= e.values[0] * m;
      terms.Abstr += e.values[0] * m;
    }
    V += terms.Qin;
  }
  if (outflow * m > V) outflow = std::max(0.0, V / m);
  if (year > 0) {
    V = std::max(0.0, V - outflow * m);
    if (context.lake) SpillAboveTop(V, m);
    if (context.lake) WriteLevelToPonding(V);
  }
  terms.Qout = outflow * m;
  terms.V = V;
  if (context.lake) {
    terms.W = VolumeToLevel(V);
    terms.dV =
        terms.Qin + terms.QGW + terms.PREC - terms.ETR - terms.Irrig - terms.Abstr - terms.Qout;
    terms.Err = V - previous[0] - terms.dV;
  }
}

// The lake's cells hold no more than their top: water above it would run off
// them as the soil's runoff and come back as the lake's inflow, out of its
// balance, while nothing left it downstream. It overflows with the release.
void SP_class::SpillAboveTop(double& V, double m) {
  const double top = table.volumes.front();
  if (!(V > top)) return;
  outflow += (V - top) / m;
  V = top;
}

void SP_class::ReadPondingContent(std::vector<double>& content) const {
  std::fill(content.begin(), content.end(), 0.0);
  if (!context.lake) return;
  const double area = context.cells.cellsize * context.cells.cellsize;
  ForEachLakeCell([&](int r, int c) {
    const double p = context.ponding[r][c];
    if (!(p > 0)) return;
    const double v = p / 1000 * area;
    content[0] += v;
    for (int k = 1; k <= context.tracerCount; ++k)
      content[At(k)] += context.tracerLevel0[At(k)][r][c] * v;
  });
  for (int k = 1; k <= context.tracerCount; ++k)
    content[At(k)] = content[0] > 0 ? content[At(k)] / content[0] : 0.0;
}

void SP_class::WriteLevelToPonding(double volume) {
  if (!context.lake) return;
  const double L = table.LevelHolding(volume);
  const ConstGrid e = context.cells.elevation;
  ForEachLakeCell([&](int r, int c) {
    const bool wet = L > e[r][c];
    context.ponding[r][c] = wet ? (L - e[r][c]) * 1000 : 0.0;
    for (int k = 1; k <= context.tracerCount; ++k)
      context.tracerLevel0[At(k)][r][c] = wet ? state[At(k)] : 0.0;
  });
}

void SP_class::VolumeFromPonding() {
  if (!context.lake) return;
  std::fill(state.begin(), state.end(), 0.0);
  const ConstGrid e = context.cells.elevation;
  bool found = false;
  ForEachLakeCell([&](int r, int c) {
    const double p = context.ponding[r][c];
    if (found || !(p > 0)) return;
    found = true;
    state[0] = LevelToVolume(p / 1000 + e[r][c]);
    for (int k = 1; k <= context.tracerCount; ++k) state[At(k)] = context.tracerLevel0[At(k)][r][c];
  });
}

void SP_class::AppendResultLine(int year, int month, int day, int hour) {
  if (lines == lineCapacity) FlushResultFile();
  const std::size_t perLine = At(context.tracerCount) + 35;
  buffer.resize((static_cast<std::size_t>(lines) + 1) * perLine);
  double* line = buffer.data() + static_cast<std::size_t>(lines) * perLine;
  const double m = 60 * context.timeStep;
  const ReservoirTerms& t = terms;
  line[0] = year;
  line[1] = month;
  line[2] = day;
  line[3] = hour;
  line[4] = t.W;
  line[5] = t.A;
  line[6] = t.V;
  int i = 7;
  for (double x : {t.Qin, t.Qout, t.Irrig, t.QGW, t.ETR, t.PREC, t.dV, t.Abstr, t.Err}) {
    line[i++] = x;
    line[i++] = t.A > 0 ? x / t.A * 1000 : 0.0;
    line[i++] = x / m;
  }
  for (int k = 1; k <= context.tracerCount; ++k) line[i++] = state[At(k)];
  ++lines;
}

void SP_class::FlushIfBuffered(int flag) {
  if (flag > 0 && lines > 0) FlushResultFile();
}

void SP_class::FlushResultFile() {
  AppendResultLines(*context.log, resultFileName, buffer, lines, At(context.tracerCount) + 35,
                    kLineValues + context.tracerCount);
  lines = 0;
}
