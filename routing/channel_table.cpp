/*
 * Turns one channel's geometry into a table of depths, velocities and travel times per discharge,
 * and finds the row for a given discharge. FromLine comes first: it sets the defaults and the
 * logarithmic spacing dln that BuildWqTable and GetTableRow share. BuildWqTable fills the rows
 * from the largest discharge down through ComputeRow, which balances main channel and flood plain
 * by repeated ManningVelocity calls. The travel times of the first and last row then give the
 * sub-channel count, which sizes the queues and scales the delays. Counts stay doubles until they
 * are checked, so that none overflows an int.
 */
#include "routing/channel_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "framework/fatal_error.h"
#include "framework/memory_room.h"

namespace {

constexpr double kVelocityTolerance = 0.005;
constexpr double kLevelTolerance = 0.01;
constexpr int kMaxRounds = 50;
// Larger tables or queues are refused as an allocation failure instead of
// overflowing an int count.
constexpr double kMaxCount = std::numeric_limits<int>::max() / 4;

// A NaN fails the comparison too and takes the fallback.
double Positive(double value, double fallback) { return value > 0 ? value : fallback; }

// A table or queue beyond the memory, named with the bytes it needs (none
// where that is no number) and the room the process has left.
[[noreturn]] void AllocationError(DiagnosticsLog& log, int number, double bytes) {
  // 1.8e19 lies just below 2^64, so the cast stays within the range of the integer.
  const std::optional<std::uint64_t> need = bytes >= 0 && bytes < 1.8e19
                                                ? std::optional(static_cast<std::uint64_t>(bytes))
                                                : std::nullopt;
  Fatal(log, error_code::kNoMemory, "memory allocation error ", number, " (",
        AllocationShortfall("[routing_model]", "the water-level/discharge tables of its channels",
                            need),
        "): ", kMemoryRemedies);
}

template <typename T>
void Allocate(DiagnosticsLog& log, std::vector<T>& target, double count, int number) {
  const double bytes = count * static_cast<double>(sizeof(T));
  // Negated so that a NaN count is refused as well, before the cast to size_t.
  if (!(count >= 0 && count <= kMaxCount)) AllocationError(log, number, bytes);
  try {
    target.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    AllocationError(log, number, bytes);
  }
}

void AllocateRows(DiagnosticsLog& log, WqTable& t, double rows) {
  // The columns take the numbers 1017 to 1027 in the order of this list; reordering it changes
  // which number a message names.
  int number = 1017;
  for (std::vector<double>* column : {&t.specificDischarge, &t.dischargeDepth, &t.discharge,
                                      &t.velocity, &t.mainVelocity, &t.floodVelocity, &t.travelTime,
                                      &t.mainRadius, &t.floodRadius, &t.mainDepth, &t.floodDepth})
    Allocate(log, *column, rows, number++);
  Allocate(log, t.delay, rows, 1028);
  Allocate(log, t.floodShare, rows, 1029);
}

void AllocateSubChannels(DiagnosticsLog& log, WqTable& t, int N, int tracerCount) {
  const double slots = t.subChannels + 2;
  Allocate(log, t.Qaus, slots, 1030);
  for (auto& row : t.Qaus) Allocate(log, row, N + 2.0, 1030);
  Allocate(log, t.QausFlood, slots, 1030);
  for (auto& row : t.QausFlood) Allocate(log, row, N + 2.0, 1030);
  Allocate(log, t.qvzuq, slots, 1031);
  Allocate(log, t.queueEnd, slots, 1032);
  Allocate(log, t.surplusStore, tracerCount + 1.0, 1033);
  for (auto& row : t.surplusStore) Allocate(log, row, slots, 1033);
}

// One row: the main channel alone, and above its bank the flood plain until
// the water surface is level across both.
void ComputeRow(const ChannelParameters& c, WqTable& t, int r, double& vm) {
  const double Q = t.specificDischarge[r] / 1000.0 * c.Ac;
  double Qm = Q, Qf = 0;
  ManningState main =
      ManningVelocity(Qm, c.Bm, c.Mm, c.sqrtSlope, vm, kVelocityTolerance, kMaxRounds);
  ManningState flood;
  if (main.d > c.Tm) {
    flood.v = main.v;
    for (int round = 0; round < kMaxRounds; ++round) {
      const double dp = main.d;
      // The new level is the mean of the two water surfaces. With Tm = 1, a main depth of 1.4 and
      // an empty flood plain it is 1.2, which leaves 0.2 on the flood plain.
      main.d = (flood.d + dp + c.Tm) * 0.5;
      flood.d = main.d - c.Tm;
      const double delta = std::fabs(dp - main.d);
      // The smaller of the two flows that the level change stands for is moved, from the higher
      // surface to the lower, so Qm + Qf stays Q.
      const double moved = std::min(c.Bm * delta * main.v, delta * c.Bf * flood.v);
      if (dp > main.d) {
        Qm -= moved;
        Qf += moved;
      } else {
        Qm += moved;
        Qf -= moved;
      }
      main = ManningVelocity(Qm, c.Bm, c.Mm, c.sqrtSlope, main.v, kVelocityTolerance, kMaxRounds);
      flood = ManningVelocity(Qf, c.Bf, c.Mf, c.sqrtSlope, flood.v, kVelocityTolerance, kMaxRounds);
      if (std::fabs(main.d - flood.d - c.Tm) <= kLevelTolerance) break;
    }
  }
  // Handed to the next row, whose discharge is close, as its starting velocity.
  vm = main.v;
  const double total = Qm + Qf;
  t.discharge[r] = Q;
  t.mainVelocity[r] = main.v;
  t.floodVelocity[r] = flood.v;
  t.velocity[r] = Qf / total * flood.v + Qm / total * main.v;
  t.mainRadius[r] = main.R;
  t.floodRadius[r] = flood.R;
  t.mainDepth[r] = main.d;
  t.floodDepth[r] = flood.d;
  t.floodShare[r] = Qf / total;
  t.travelTime[r] = c.L / t.velocity[r] / 3600.0;
}

}  // namespace

ChannelParameters ChannelParameters::FromLine(const ChannelLine& line,
                                              const TableSettings& settings) {
  ChannelParameters c;
  const double* d = kChannelDefaults;
  c.kmFactor = Positive(line.Km, d[0]);
  c.kfFactor = Positive(line.Kf, d[1]);
  c.Bm = Positive(line.Bm, d[2]);
  c.Bf = Positive(line.Bf, d[3]);
  c.Tm = Positive(line.Tm, d[4]);
  c.Mm = Positive(line.Mm, d[5]);
  c.Mf = Positive(line.Mf, d[6]);
  // The default slope's root as the tables have always taken it.
  c.sqrtSlope = line.I > 0 ? std::sqrt(line.I) : 0.0316;
  c.L = Positive(line.L, d[8]);
  c.Ac = Positive(line.Ac, d[9]);
  c.qmin = settings.qSpecMin;
  c.qmax = settings.qSpecMax;
  c.intervals = settings.intervals;
  c.N = settings.subIntervals;
  // With qmin = 1, qmax = 1000 and 3 intervals dln is ln 10, and rows 1 to 4 hold 1, 10, 100 and
  // 1000.
  c.dln = std::log(c.qmax / c.qmin) / c.intervals;
  return c;
}

// Takes the area as Q / v, derives depth and radius from it, and uses the Manning velocity of that
// radius as the next v. startVelocity must be above 0: a velocity of 0 gives no area and so 0
// again. The returned d and R belong to the v before the last update, and when the rounds run out
// the last values are returned as they are.
ManningState ManningVelocity(double Q, double B, double M, double sqrtSlope, double startVelocity,
                             double tolerance, int maxRounds) {
  ManningState s;
  double v = startVelocity;
  for (int round = 0; round < maxRounds; ++round) {
    const double A = v > 0 ? Q / v : 0.0;
    s.d = A / B;
    const double wetted = 2 * s.d + B;
    s.R = wetted > 0 ? A / wetted : 0.0;
    const double next = s.R > 0 ? std::pow(s.R, 0.66667) * M * sqrtSlope : 0.0;
    const double change = std::fabs(v - next);
    v = next;
    if (change <= tolerance) break;
  }
  s.v = v;
  return s;
}

// With 10 h, 2.5 h and a step of 1 h the search starts at 6 and ends at 8, where 1.25 h is no more
// than 0.3125 h + 1 h.
double SubChannelCount(double slowest, double fastest, double stepHours) {
  if (!(slowest > fastest + stepHours)) return 1;
  // Start just below the answer so that very slow channels take few rounds.
  double P = std::max(2.0, std::floor((slowest - fastest) / stepHours) - 1);
  while (slowest / P > fastest / P + stepHours) P += 1;
  return P;
}

WqTable BuildWqTable(ChannelParameters& c, double timeStep, int tracerCount, DiagnosticsLog& log) {
  WqTable t;
  const double n = std::floor(c.intervals);
  AllocateRows(log, t, n + 2);
  const int last = static_cast<int>(n) + 1;
  // One spacing above ln(qmax), because the loop subtracts before it uses K; the last row thus
  // holds qmax.
  double K = std::log(c.qmax) + c.dln;
  double vm = 1.0;
  for (int r = last; r >= 1; --r) {
    K -= c.dln;
    t.specificDischarge[r] = std::exp(K);
    // From l/s/km² to mm per step: 1000 over 60 minutes is 3.6 mm.
    t.dischargeDepth[r] = 0.0036 * t.specificDischarge[r] * timeStep / 60.0;
    ComputeRow(c, t, r, vm);
  }
  t.subChannels = SubChannelCount(t.travelTime[1], t.travelTime[last], timeStep / 60.0);
  if (!(t.subChannels <= kMaxCount)) AllocationError(log, 1030, t.subChannels * sizeof(double));
  AllocateSubChannels(log, t, c.N, tracerCount);
  // Overwrites K in the caller's parameters, so building twice from the same ones would treat the
  // factor as a K.
  c.kmFactor = std::exp(-1.0 / c.kmFactor);
  c.kfFactor = std::exp(-1.0 / c.kfFactor);
  double largest = 0;
  for (int r = 1; r <= last; ++r) {
    // Travel time through one sub-channel, counted in sub-intervals: 6 h over 3 sub-channels with
    // a 60-minute step and N = 4 gives 8.
    const double delay = std::trunc(c.N * (t.travelTime[r] / t.subChannels / timeStep * 60.0));
    if (!(delay <= kMaxCount)) AllocationError(log, 1028, delay * sizeof(double));
    t.delay[r] = static_cast<int>(delay);
    largest = std::max(largest, delay);
  }
  const double elements = std::trunc((largest + c.N) * t.subChannels);
  // As there is at least one sub-channel, this bound also keeps delayWindow within an int.
  if (!(elements <= kMaxCount)) AllocationError(log, 1030, elements * sizeof(double));
  t.storageElements = static_cast<int>(elements);
  t.delayWindow = static_cast<int>(largest) + c.N;
  return t;
}

// Rounding up picks the row just below the discharge: in a table of 1, 10, 100 and 1000 a
// discharge of 50 gives ceil(1.7) = 2, the row of 10. Discharges outside the table take its first
// or last row.
int GetTableRow(const ChannelParameters& c, double q, double timeStep) {
  if (c.dln <= 0) return 1;
  double x = q * 16666.668 / timeStep;
  // std::max and std::clamp pass a NaN through: no flow may index the table
  // out of its rows.
  if (!(x > 1e-7)) x = 1e-7;
  const double row = std::ceil(std::log(x / c.qmin) / c.dln);
  if (!(row >= 1)) return 1;
  // Compared as a double first, since a huge row number could not be cast to int.
  return row < c.Rows() ? static_cast<int>(row) : c.Rows();
}
