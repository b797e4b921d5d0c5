#pragma once
// The water-level/discharge table of one channel: rectangular main channel
// and flood plain by Manning-Strickler, rows evenly spaced in the logarithm
// of the specific discharge, and the sub-channels in series that keep the
// spread of travel times within one step.

#include <vector>

class DiagnosticsLog;

// The ten values of a channel line as written (0 or less: the default).
struct ChannelLine {
  double Km = 0, Kf = 0, Bm = 0, Bf = 0, Tm = 0, Mm = 0, Mf = 0, I = 0, L = 0, Ac = 0;
};

// What a channel takes for a value of 0 or less, in the order of the line:
// Km, Kf, Bm, Bf, Tm, Mm, Mf, I, L, Ac.
inline constexpr double kChannelDefaults[10] = {0.01, 0.01, 0.1,   0.1, 0.1,
                                                1.0,  1.0,  0.001, 1.0, 1e-6};

// The model-wide table settings of [routing_model], checked when read.
struct TableSettings {
  double qSpecMin = 0;  // l/s/km²
  double qSpecMax = 0;
  double intervals = 0;  // read as a real; its integer part counts the rows
  int subIntervals = 1;  // N
};

// A channel's values as the table and the channel step use them.
struct ChannelParameters {
  double kmFactor = 0, kfFactor = 0;  // exp(-1/K) once the table is built
  double Bm = 0, Bf = 0, Tm = 0, Mm = 0, Mf = 0;
  double sqrtSlope = 0;
  double L = 0, Ac = 0;
  double qmin = 0, qmax = 0, intervals = 0;
  double dln = 0;
  int N = 1;

  static ChannelParameters FromLine(const ChannelLine& line, const TableSettings& settings);
  int Rows() const { return static_cast<int>(intervals) + 1; }
};

struct ManningState {
  double v = 0;  // m/s
  double d = 0;  // m
  double R = 0;  // m
};

// The fixed-point velocity of a rectangular section of width B carrying Q,
// starting from start.v.
ManningState ManningVelocity(double Q, double B, double M, double sqrtSlope, double startVelocity,
                             double tolerance, int maxRounds);

struct WqTable {
  // Per row 1..n+1 (index 0 unused).
  std::vector<double> specificDischarge, dischargeDepth, discharge, velocity, mainVelocity,
      floodVelocity, travelTime, mainRadius, floodRadius, mainDepth, floodDepth, floodShare;
  std::vector<int> delay;
  double subChannels = 1;  // P
  int storageElements = 0;
  // W: the largest delay plus N, the positions of one sub-channel's line.
  int delayWindow = 0;
  // Sub-channel state 0..P+1, changed by the channel step.
  std::vector<int> queueEnd;
  std::vector<std::vector<double>> surplusStore;  // [tracer][sub-channel]
  std::vector<double> qvzuq;
  std::vector<std::vector<double>> Qaus;  // [sub-channel][sub-interval 0..N+1]
  // The flood plain storage's part of Qaus; the main channel's storage gave
  // the rest. Each storage holds k/(1-k) times its own outflow, so the two
  // keep their water apart when the flood share changes.
  std::vector<std::vector<double>> QausFlood;
};

// Builds the table of a channel; replaces Km and Kf by their retention
// factors. timeStep in minutes. Allocation failures: code 1.
WqTable BuildWqTable(ChannelParameters& channel, double timeStep, int tracerCount,
                     DiagnosticsLog& log);

// The smallest whole P >= 2 for which the travel time spread per
// sub-channel stays within one step, 1 when it already does.
double SubChannelCount(double slowest, double fastest, double stepHours);

// The table row of a discharge in mm per step.
int GetTableRow(const ChannelParameters& channel, double q, double timeStep);
