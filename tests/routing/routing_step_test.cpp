// The channel routing step of the routing module: pulse responses against
// scipy, translation, a network's steady state and its mass balance, the
// irrigation and river exchange it serves, and its extern inflows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "framework/value_check.h"
#include "routing/observed_discharge.h"
#include "routing_run_fixture.h"
#include "submodel_base/riverflow_entry.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;
using kalmo_test::RunPython;

// Subbasins 1 and 2 of two cells each (0.01 km² a cell).
const std::vector<std::string> kTwo = {"1122"};

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  for (double v = 0; in >> v;) values.push_back(v);
  return values;
}

// The length of a channel whose first (slowest) table row takes the given
// travel time, from the table of a channel of 1000 m: it grows with L.
double LengthFor(double hours, double Tm, const RoutingOptions& o, double Ac = 0.02) {
  RoutingRun probe("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(1, 1, Tm, 1000, Ac), kTwo, o);
  return 1000 * hours / probe.model->Description(1).Table(1).travelTime[1];
}

}  // namespace

TEST(RoutingStep, PulseResponsesAreTheDiscreteCascadeOfScipy) {
  struct Case {
    double Km;
    int N;
    double hours;  // slowest travel time: P = 3 sub-channels with delay 0
    int P;
  };
  const Case cases[] = {{5, 1, 0, 1}, {2.5, 4, 0, 1}, {3, 1, 2.9, 3}, {1.5, 4, 0, 1}};
  for (const Case& c : cases) {
    RoutingOptions o;
    o.subIntervals = c.N;
    const double L = c.hours > 0 ? LengthFor(c.hours, 50, o) : 1;
    RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(c.Km, 0, 50, L, 0.02), kTwo, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    const WqTable& w = run.model->Description(1).Table(1);
    ASSERT_EQ(w.subChannels, c.P);
    for (int r = 1; r < static_cast<int>(w.delay.size()); ++r) ASSERT_EQ(w.delay[r], 0);
    run.Init();
    const int steps = 40;
    const std::vector<double> expected = Numbers(RunPython(
        "routing_reference.py", "cascade " + std::to_string(c.Km) + " " + std::to_string(c.P) +
                                    " 0.5 " + std::to_string(steps)));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(steps));
    for (int k = 1; k <= steps; ++k) {
      run.Qg(1) = k == 1 ? 1.0 : 0.0;
      run.Step(k);
      EXPECT_NEAR(run.F(2), expected[k - 1], 1e-12) << c.Km << " N " << c.N << " step " << k;
      for (int s = 1; s <= c.N; ++s)
        EXPECT_NEAR(run.model->Flows().sub[0][s][2], expected[k - 1], 1e-12) << s;
    }
  }
}

TEST(RoutingStep, TranslationDelaysAPulseByTheTableDelay) {
  struct Case {
    int N, d;
  };
  for (const Case& c : {Case{1, 3}, Case{4, 6}, Case{4, 2}, Case{2, 5}}) {
    RoutingOptions o;
    o.subIntervals = c.N;
    o.values = "5 5 10";
    const double L = LengthFor((c.d + 0.5) / c.N, 50, o);
    RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, L, 0.02), kTwo, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    ASSERT_EQ(run.model->Description(1).Table(1).delay[1], c.d);
    run.Init();
    for (int k = 1; k <= 8; ++k) {
      run.Qg(1) = k == 1 ? 1.0 : 0.0;
      run.Step(k);
      // Sub-intervals of step k that leave what entered in sub-intervals 1..N.
      int pulse = 0;
      for (int s = 1; s <= c.N; ++s) {
        const int entered = (k - 1) * c.N + s - c.d;
        pulse += entered >= 1 && entered <= c.N ? 1 : 0;
      }
      EXPECT_NEAR(run.F(2), 0.5 * pulse / c.N, 1e-12) << "N " << c.N << " d " << c.d << " " << k;
    }
  }
}

namespace {

// Subbasins 1..6 with 2, 3, 1, 1, 4 and 3 cells.
const std::vector<std::string> kSix = {"112223", "455556", "66...."};

// Channels of 1.2 h at the smallest discharge: with N = 2 they delay by up
// to two sub-intervals, and the start-up passes fill them.
std::string Network(double factor6, const RoutingOptions& o) {
  const std::string channel = ChannelValues(0, 0, 50, LengthFor(1.2, 50, o, 0.05), 0.05);
  std::ostringstream f;
  f << factor6;
  return "TG 2 (AE= 0.05, AF= 1)\nOL 1" + channel + "TG 5 (AE= 0.1, AF= 1)\nSUMTRIB 2&3" + channel +
         "OL 4" + channel + "TG 6 (AE= 0.15, AF= " + f.str() + ")\nOL 5" + channel +
         "ZL 1 mode= constant 2.5" + channel;
}

}  // namespace

TEST(RoutingStep, NetworkIsSteadyFromTheFirstStep) {
  const double cells[] = {0, 2, 3, 1, 1, 4, 3};
  for (double factor : {1.0, 0.5}) {
    RoutingOptions o;
    o.subIntervals = 2;
    RoutingRun run(Network(factor, o), kSix, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    double expected = 2.5;
    for (int i = 1; i <= 6; ++i) {
      run.Qg(i) = 0.3 * i;
      expected += run.Qg(i) * cells[i] * 0.01 * 16.6666667 / 60;
    }
    run.Init();
    const AreaShares& a = *run.model->GetAreaShares();
    for (int k = 1; k <= 5; ++k) {
      run.Step(k);
      run.model->FlushOutput();
      const double plain = run.F(6) * a.share[0] * a.share[6] * 16.6666667 / 60;
      EXPECT_NEAR(plain / factor, expected, 1e-8 * expected) << factor << " step " << k;
      const std::vector<double> row = kalmo_test::LastTableRow(run.Output("Qstat.txt"));
      ASSERT_FALSE(row.empty());
      EXPECT_NEAR(row.back(), plain / factor, 1e-5) << "table unit 1";
    }
  }
}

TEST(RoutingStep, MassIsConservedUnderVaryingDelays) {
  RoutingOptions o;
  o.subIntervals = 4;
  const double L = LengthFor(9, 50, o);
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(2, 3, 50, L, 0.02), kTwo, o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  const routingclass& r = run.model->Description(1);
  const WqTable& w = r.Table(1);
  const double K = r.Channel(1).kmFactor;
  const int N = o.subIntervals, W = w.delayWindow;
  auto stored = [&] {
    double sum = 0;
    const std::vector<double>& q = run.model->Flows().queues[0][1];
    for (int i = 1; i <= static_cast<int>(w.subChannels); ++i) {
      const int a = (i - 1) * W;
      for (int p = a + N + 1; p <= w.queueEnd[i]; ++p) sum += q[p];
      sum += w.surplusStore[0][i];
      for (int s = 1; s <= N; ++s) sum += K / (1 - K) * w.Qaus[i][s];
    }
    return sum;
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<double> rain(0.0, 3.0);
  std::set<int> delays;
  int banked = 0, gaps = 0;
  double before = stored();
  for (int k = 1; k <= 300; ++k) {
    run.Qg(1) = k % 40 < 20 ? rain(random) : 0.02 * rain(random);
    const double surplus = w.surplusStore[0][1];
    run.Step(k);
    banked += w.surplusStore[0][1] > surplus ? 1 : 0;
    gaps += w.surplusStore[0][1] < surplus ? 1 : 0;
    delays.insert(w.queueEnd[1]);
    const double in = N * run.Qg(1);
    const double out = N * run.F(2) / r.AreaShare(1);
    const double after = stored();
    EXPECT_NEAR(in - out, after - before, 1e-9 * (1 + std::fabs(after))) << "step " << k;
    before = after;
  }
  EXPECT_GT(w.subChannels, 1);
  EXPECT_GE(delays.size(), 3u);
  EXPECT_GT(banked, 0);
  EXPECT_GT(gaps, 0);
}

namespace {

// A 30 km channel of 100 km² whose bank is overtopped near 4 m³/s, taking a
// wave from 2 to 40 m³/s for 12 hours; qmin (l/s/km²) sets how many
// sub-channels it has.
struct Wave {
  double qmin, Km, Kf;
};

std::unique_ptr<RoutingRun> WaveChannel(const Wave& c) {
  RoutingOptions o;
  o.subIntervals = 2;
  std::ostringstream values;
  values << c.qmin << " 1000 40";
  o.values = values.str();
  return std::make_unique<RoutingRun>(
      "TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(c.Km, c.Kf, 0.5, 30000, 100), kTwo, o);
}

// The inflow of step k in mm per sub-interval over the channel's 100 km².
double WaveInflow(int k) {
  const double m3s = k > 10 && k <= 22 ? 40.0 : 2.0;
  return routingclass::FlowToMM(m3s, 100, 60);
}

// The water a channel's translation holds: its queues behind the outlet
// positions and the surplus stores of every sub-channel.
double QueueContent(const RoutingRun& run) {
  const WqTable& w = run.model->Description(1).Table(1);
  const int N = run.options.subIntervals;
  const std::vector<double>& q = run.model->Flows().queues[0][1];
  double sum = 0;
  for (int i = 1; i <= static_cast<int>(w.subChannels); ++i) {
    for (int p = (i - 1) * w.delayWindow + N + 1; p <= w.queueEnd[i]; ++p) sum += q[p];
    sum += w.surplusStore[0][i];
  }
  return sum;
}

// The water of both linear storages of every sub-channel: a storage of
// factor k holds k/(1-k) times its outflow.
double RetentionContent(const RoutingRun& run) {
  const routingclass& r = run.model->Description(1);
  const WqTable& w = r.Table(1);
  const double km = r.Channel(1).kmFactor, kf = r.Channel(1).kfFactor;
  double sum = 0;
  for (int i = 1; i <= static_cast<int>(w.subChannels); ++i)
    for (int s = 1; s <= run.options.subIntervals; ++s)
      sum += km / (1 - km) * (w.Qaus[i][s] - w.QausFlood[i][s]) + kf / (1 - kf) * w.QausFlood[i][s];
  return sum;
}

}  // namespace

TEST(RoutingStep, MassIsConservedWhenAWaveReachesTheFloodPlain) {
  for (const Wave& c : {Wave{1, 3, 6}, Wave{20, 3, 6}, Wave{1, 3, 3}, Wave{20, 6, 6}}) {
    std::unique_ptr<RoutingRun> run = WaveChannel(c);
    ASSERT_EQ(run->errorWord, 0) << run->Console();
    const routingclass& r = run->model->Description(1);
    const WqTable& w = r.Table(1);
    const int N = run->options.subIntervals;
    run->Qg(1) = WaveInflow(1);
    run->Init();
    const double queued = QueueContent(*run);
    double before = queued + RetentionContent(*run), in = 0, out = 0, flood = 0;
    for (int k = 1; k <= 800; ++k) {
      run->Qg(1) = WaveInflow(k);
      run->Step(k);
      const double after = QueueContent(*run) + RetentionContent(*run);
      const double stepIn = N * run->Qg(1), stepOut = N * run->F(2) / r.AreaShare(1);
      EXPECT_NEAR(stepIn - stepOut, after - before, 1e-12 * (1 + after))
          << c.qmin << " " << c.Km << " " << c.Kf << " step " << k;
      in += stepIn;
      out += stepOut;
      before = after;
      for (int i = 1; i <= static_cast<int>(w.subChannels); ++i)
        flood = std::max(flood, w.QausFlood[i][1] / w.Qaus[i][1]);
    }
    EXPECT_GT(flood, 0.2) << "the wave reaches the flood plain";
    // The wave has passed: the storages are back at the base flow's steady
    // state, so what came in went out or stays in the queues.
    ASSERT_NEAR(run->F(2) / r.AreaShare(1), WaveInflow(1), 1e-13 * WaveInflow(1)) << c.qmin;
    EXPECT_NEAR(in - out, QueueContent(*run) - queued, 1e-10 * in)
        << c.qmin << " " << c.Km << " " << c.Kf;
  }
}

// Each sub-channel has its own pair of storages, so a table that reaches
// down to slower flows (more sub-channels) damps and delays a wave more.
TEST(RoutingStep, RetentionGrowsWithTheSubChannels) {
  double peaks[2] = {0, 0}, hours[2] = {0, 0}, P[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    std::unique_ptr<RoutingRun> run = WaveChannel(Wave{n == 0 ? 1.0 : 20.0, 3, 6});
    ASSERT_EQ(run->errorWord, 0) << run->Console();
    const routingclass& r = run->model->Description(1);
    P[n] = r.Table(1).subChannels;
    run->Qg(1) = WaveInflow(1);
    run->Init();
    for (int k = 1; k <= 400; ++k) {
      run->Qg(1) = WaveInflow(k);
      run->Step(k);
      const double m3s = routingclass::MMToFlow(run->F(2) / r.AreaShare(1), 100, 60);
      if (m3s > peaks[n]) {
        peaks[n] = m3s;
        hours[n] = k - 10;
      }
    }
  }
  EXPECT_GT(P[0], P[1]);
  EXPECT_LT(peaks[0], peaks[1]);
  EXPECT_GT(hours[0], hours[1]);
}

TEST(RoutingStep, TracersMixAndSourcesWithoutWaterCarryNone) {
  RoutingOptions o;
  o.subIntervals = 2;
  o.tracers = 1;
  o.halfLife = 3;
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.05);
  RoutingRun run("TG 2 (AE= 0.05, AF= 1)\nOL 1" + channel + "TG 5 (AE= 0.1, AF= 1)\nSUMTRIB 2&3" +
                     channel + "OL 4" + channel,
                 kSix, o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  for (int i = 1; i <= 6; ++i) {
    run.Qg(i) = 0.4 * i;
    run.Qg(i, 1) = 7.5;
  }
  run.Init();
  EXPECT_GT(run.tracers[1].decayFactor, 0);
  EXPECT_NEAR(run.tracers[1].decayFactor, std::exp(-(60.0 / 1440) / (3 * 1.442695041111)), 1e-15);
  EXPECT_NEAR(run.tracers[1].subIntervalDecayFactor,
              std::exp(-(30.0 / 1440) / (3 * 1.442695041111)), 1e-15);
  for (int k = 1; k <= 4; ++k) {
    run.Step(k);
    EXPECT_NEAR(run.F(5, 1), 7.5, 1e-12) << k;
    EXPECT_NEAR(run.F(2, 1), 7.5, 1e-12) << k;
  }
  // No water from the SUMTRIB's sources: its tracer is 0, not a division by 0.
  run.Qg(2) = run.Qg(3) = run.Qg(1) = 0;
  for (int k = 5; k <= 12; ++k) run.Step(k);
  for (int s = 1; s <= 2; ++s) {
    EXPECT_EQ(run.model->Flows().sub[0][s][2], 0.0);
    EXPECT_EQ(run.model->Flows().sub[1][s][2], 0.0);
  }
  EXPECT_NEAR(run.F(5, 1), 7.5, 1e-12);
  run.model->FlushOutput();
  std::vector<double> row = kalmo_test::LastTableRow(run.Output("tr1routi.tab"));
  ASSERT_FALSE(row.empty()) << run.Console();
}

TEST(RoutingStep, RiverflowEntriesAreWrittenAndRefreshed) {
  RoutingOptions o;
  o.subIntervals = 2;
  RoutingRun run(Network(1.0, o), kSix, o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  for (int i = 1; i <= 6; ++i) run.Qg(i) = 0.5 + i;
  std::vector<RiverflowEntry> table(7);
  run.Init(nullptr, table.data());
  // Slot: TG index, channel index; Ac of every channel 0.05.
  const int expected[7][2] = {{0, 0}, {1, 1}, {2, 2}, {2, 2}, {2, 1}, {3, 1}, {0, 0}};
  for (int X = 0; X <= 6; ++X) {
    EXPECT_EQ(table[X].tgIndex, expected[X][0]) << X;
    EXPECT_EQ(table[X].channelIndex, expected[X][1]) << X;
    EXPECT_EQ(table[X].area, expected[X][0] > 0 ? 0.05 : 0.0) << X;
  }
  table[4].exchange = 1.0;  // m³/s taken from the river next to subbasin 4
  run.Step(1);
  const double taken = routingclass::FlowToMM(1.0, 0.05, 60);
  for (int s = 1; s <= 2; ++s) EXPECT_NEAR(run.model->Flows().sub[0][s][4], 4.5 - taken, 1e-12);
  const routingclass& d2 = run.model->Description(2);
  for (int X = 1; X <= 5; ++X) {
    const RiverflowEntry& e = table[X];
    EXPECT_EQ(e.exchange, 0.0);
    EXPECT_EQ(e.flow_mm[0], run.F(X)) << X;
    EXPECT_NEAR(e.flowm3s, run.F(X) * 0.05 * 16.6666667 / 60, 1e-15 * std::fabs(e.flowm3s)) << X;
    const int j = e.channelIndex;
    const routingclass& d = run.model->Description(e.tgIndex);
    EXPECT_EQ(e.speed, d.Table(j).velocity[d.GetTableRow(j, run.F(X))]) << X;
  }
  (void)d2;
  // A pass without a date touches neither the table nor the demand.
  std::vector<RiverflowEntry> copy = table;
  table[4].exchange = 2.0;
  run.model->MutableDescription(2).RouteTimeStep(0, 0, 0, 0);
  EXPECT_EQ(table[4].exchange, 2.0);
  for (int X = 1; X <= 5; ++X) EXPECT_EQ(table[X].flowm3s, copy[X].flowm3s);
}

TEST(RoutingStep, NoRiverflowTableWritesAndTakesNothing) {
  RoutingRun run(Network(1.0, {}), kSix);
  ASSERT_EQ(run.errorWord, 0);
  for (int i = 1; i <= 6; ++i) run.Qg(i) = 1;
  run.Init(nullptr, nullptr);
  run.Step(1);
  EXPECT_EQ(run.model->Flows().sub[0][1][4], 1.0);
}

TEST(RoutingStep, RiverExchangeOfAJoinedSlotIsTakenOnce) {
  const std::vector<std::string> zones = {"1234"};
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.05);
  // Subbasin 1 joining the SUMTRIB of TG 3 and the OL source of TG 4 would
  // reach two outlets with all of its water: refused.
  RoutingRun twice(
      "TG 3 (AE= 0.02, AF= 1)\nSUMTRIB 2&1" + channel + "TG 4 (AE= 0.02, AF= 1)\nOL 1" + channel,
      zones);
  EXPECT_EQ(twice.errorWord, 41) << twice.Console();
  RoutingRun run("TG 3 (AE= 0.02, AF= 1)\nSUMTRIB 2&1" + channel, zones);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  std::vector<RiverflowEntry> table(5);
  for (int i = 1; i <= 4; ++i) run.Qg(i) = 20;
  run.Init(nullptr, table.data());
  table[1].exchange = 0.1;
  run.Step(1);
  EXPECT_NEAR(run.model->Flows().sub[0][1][1], 20 - routingclass::FlowToMM(0.1, 0.05, 60), 1e-12);
}

namespace {

// Subbasin slots 1 and 2 with a demand table whose weight sums are 1.
struct Demand {
  std::vector<ZoneRecord> table = std::vector<ZoneRecord>(3);
  Demand(double sx1, double sx2, double rel1 = 0.5, double rel2 = 0.5) {
    table[1].sx = sx1;
    table[2].sx = sx2;
    table[1].RelCellSum = table[2].RelCellSum = 1;
    table[1].rel = rel1;
    table[2].rel = rel2;
  }
};

}  // namespace

TEST(RoutingStep, IrrigationTakesAtMostWhatTheRiverCarries) {
  RoutingOptions o;
  o.subIntervals = 2;
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02), kTwo, o);
  ASSERT_EQ(run.errorWord, 0);
  run.Qg(1) = 3;
  run.Qg(2) = 1;
  Demand demand(6, 0.25);  // twice the flow of subbasin 1
  run.Init(nullptr, nullptr, demand.table.data());
  run.Step(1);
  double** maxirrig = run.model->GetMaxIrrigation();
  for (int s = 1; s <= 2; ++s) EXPECT_EQ(run.model->Flows().sub[0][s][1], 0.0);
  // The 3 mm the river did not carry stay owed: irrigation may not count on
  // the river's 3 mm of this step.
  EXPECT_EQ(run.model->OwedIrrigation()[1], 3.0);
  EXPECT_EQ(maxirrig[0][1], 0.0);
  // Nothing reaches the outlet from subbasin 1: the outlet keeps its own
  // 1 mm over half the catchment, less its demand over its half.
  EXPECT_NEAR(maxirrig[0][2], 1.0, 1e-12);
  EXPECT_NEAR(run.F(2), 0.5 - 0.125, 1e-12);
}

TEST(RoutingStep, DemandAccumulatesDownstream) {
  const std::vector<std::string> zones = {"1233"};
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  RoutingRun run(
      "TG 2 (AE= 0.02, AF= 1)\nOL 1" + channel + "TG 3 (AE= 0.04, AF= 1)\nOL 2" + channel, zones);
  ASSERT_EQ(run.errorWord, 0);
  for (int i = 1; i <= 3; ++i) run.Qg(i) = 2;
  std::vector<ZoneRecord> demand(4);
  const double rel[4] = {0, 0.25, 0.25, 0.5};
  const double sx[4] = {0, 0.4, 0.6, -0.2};
  run.Init(nullptr, nullptr, demand.data());
  for (int k = 1; k <= 2; ++k) {
    for (int i = 1; i <= 3; ++i) {
      demand[i].sx = 2 * sx[i];  // sums over a weight of 2
      demand[i].RelCellSum = 2;
      demand[i].rel = rel[i];
    }
    run.Step(k);
    double** m = run.model->GetMaxIrrigation();
    EXPECT_EQ(m[0][1], 2.0);
    EXPECT_EQ(demand[3].sx, 0.0);
    // The outlet of TG 2 gives 0.3 mm of its own demand; its net demand 0.6
    // then goes downstream to 3 as 0.6 x 0.25 / 0.5. Subbasin 1 heads no
    // description and adds nothing.
    EXPECT_NEAR(m[0][2], 0.5 / 0.25 * (run.F(2) + 0.3), 1e-12) << k;
    EXPECT_NEAR(m[0][3], 1.0 / 0.5 * run.F(3) + 0.3, 1e-12) << k;
  }
}

TEST(RoutingStep, ExternInflowRows) {
  struct Case {
    std::string rows;  // after the start row
    int steps;
    int code;
    std::string message;
    double last;  // m³/s of the last step
  };
  const Case cases[] = {
      {"95 1 1 1 -9998\n95 1 1 2 -9997.9\n", 3, 0, "", -9997.9},
      {"95 1 1 1 -9998\n", 2, 0, "", 0},
      {"95 1 1 1 2\n", 3, 39,
       "error reading from inflow.txt (or from its buffer) for inflow 1\nreached end of file!", 0},
      {"95 1 1 2 2\n", 2, 36,
       "error comparing dates in inflow.txt:\n     read: 1995.1.1, 2. h,\nshould be: 1995.1.1, 1. "
       "h.\n",
       0},
      // Each refusal names the line; a row the number reader refuses is
      // named as such where the step reaches it, not as the end of the file.
      {"95 1 1 2 2\n", 2, 36,
       "h.\ninflow.txt, line 3: expected a row for each routing step from the start of the run on",
       0},
      {"95 1 1 1 2\n", 3, 39,
       "reached end of file!\ninflow.txt ends after line 3, expected a row "
       "of 1.1.1995, 2. h",
       0},
      {"95 1 1 1 2\n95 1 1 2 0,5\n", 3, 39,
       "unreadable value in inflow.txt, line 4: 0,5 read, expected a number (value 1 of 1 after "
       "the date) for ZL 1 of the routing description of TG 2",
       0},
  };
  for (const Case& c : cases) {
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("inflow.txt"), "inflow\n95 1 1 0 1.0\n" + c.rows);
    RoutingOptions o;
    o.start = ModelDate{0, 1, 1, 1995};
    RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02) +
                       "ZL 1 mode= extern inflow.txt 2 5" + ChannelValues(0, 0, 50, 1, 0.3),
                   kTwo, o, dir.path());
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.Init();
    EXPECT_NEAR(run.F(3), routingclass::FlowToMM(1.0, 0.3, 60), 1e-12);
    int code = 0;
    for (int k = 1; k <= c.steps && code == 0; ++k)
      code = kalmo_test::ThrownCode([&] { run.model->RunStep(k - 1, 1, 1, 1995); });
    EXPECT_EQ(code, c.code) << c.rows;
    if (c.code != 0)
      EXPECT_NE(run.Console().find(c.message), std::string::npos) << run.Console();
    else
      EXPECT_NEAR(run.F(3), routingclass::FlowToMM(c.last, 0.3, 60), 1e-12) << c.rows;
  }
}

// A spin-up pass repeats the period: the extern inflow, the abstraction from
// a file and the observed discharge serve the rows of the start date again,
// though their files go on beyond the pass.
TEST(RoutingStep, RewoundInputsServeTheRowsOfTheirDatesAgain) {
  kalmo_test::TempDir dir;
  std::string inflow = "inflow\n", taken = "taken\n", observed = "observed\n";
  for (int h = 0; h < 24; ++h) {
    const std::string date = "2000 1 1 " + std::to_string(h) + " ";
    inflow += date + std::to_string(1 + 0.1 * h) + "\n";
    taken += date + std::to_string(0.001 * (1 + h)) + "\n";
    observed += date + std::to_string(2 + 0.5 * h) + "\n";
  }
  kalmo_test::WriteTextFile(dir.file("inflow.txt"), inflow);
  kalmo_test::WriteTextFile(dir.file("taken.txt"), taken);
  kalmo_test::WriteTextFile(dir.file("observed.txt"), observed);
  RoutingOptions o;
  o.observed = "observed.txt\n1\n2 1\n0 offset\n";
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02) +
                     "ZL 1 mode= extern inflow.txt 2 5" + ChannelValues(0, 0, 50, 1, 0.3) +
                     "AL 1 (modus= from_file input_file= taken.txt column= 0 result= a.txt)\n",
                 kTwo, o, dir.path());
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  const routingclass& description = run.model->Description(1);
  struct Read {
    double inflow, taken, observed;
  };
  std::vector<Read> first;
  for (int pass = 1; pass <= 2; ++pass) {
    for (int k = 1; k <= 3; ++k) {
      run.Qg(1) = run.Qg(2) = 5;
      ASSERT_EQ(kalmo_test::ThrownCode([&] { run.Step(k); }), 0) << run.Console();
      // The window has moved on: the step's observation is one row back.
      const Read read{run.F(3), description.AbstractedVolume(),
                      run.model->Observed().Value(ObservedDischarge::kCurrent - 1, 1)};
      if (pass == 1) {
        EXPECT_NEAR(read.inflow, routingclass::FlowToMM(1 + 0.1 * (k - 1), 0.3, 60), 1e-12) << k;
        EXPECT_EQ(read.observed, 2 + 0.5 * (k - 1)) << k;
        first.push_back(read);
        continue;
      }
      const Read& before = first[static_cast<std::size_t>(k - 1)];
      EXPECT_EQ(read.inflow, before.inflow) << k;
      EXPECT_EQ(read.taken, before.taken) << k;
      EXPECT_EQ(read.observed, before.observed) << k;
    }
    run.model->RewindInputs();
  }
  EXPECT_GT(first[1].taken, first[0].taken);
}

TEST(RoutingStep, StartUpPassesFollowTheSlowestChannels) {
  struct Case {
    std::string descriptions;
    int interval;
    int readMode;
    int passes;
    bool logged;
  };
  RoutingOptions daily;
  daily.interval = 1440;
  // 30 h over two descriptions (20 h and 10.5 h truncated to 10 h), and a
  // channel below one hour that adds nothing.
  const double L20 = LengthFor(20.5, 50, daily), L10 = LengthFor(10.5, 50, daily);
  const double Lshort = LengthFor(0.9, 50, daily);
  const std::vector<std::string> zones = {"1233"};
  const std::string slow = "TG 2 (AE= 0.02, AF= 1)\nOL 1" + ChannelValues(1, 1, 50, L20, 0.02) +
                           "TG 3 (AE= 0.04, AF= 1)\nOL 2" + ChannelValues(1, 1, 50, L10, 0.02);
  const std::string quick = "TG 2 (AE= 0.02, AF= 1)\nOL 1" + ChannelValues(1, 1, 50, Lshort, 0.02);
  const Case cases[] = {
      {"", 60, 0, 1, true},      {slow, 1440, 0, 2, true}, {quick, 60, 0, 1, true},
      {slow, 1440, 1, 2, false}, {slow, 60, 0, 30, true},
  };
  for (const Case& c : cases) {
    RoutingOptions o;
    o.interval = c.interval;
    o.readMode = c.readMode;
    RoutingRun run(c.descriptions, zones, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    const std::string name = "absent";
    if (c.readMode != 0) kalmo_test::WriteTextFile(run.Output("absent"), "[routing_model]\n");
    kalmo_test::ThrownCode([&] { run.Init(&name); });
    EXPECT_EQ(run.model->InitialPasses(), c.passes) << c.descriptions;
    const std::string entry = "routing the initialization discharges (" + std::to_string(c.passes) +
                              " times)\n(mpi-rank  0) " +
                              std::string(static_cast<std::size_t>(c.passes), '.') + "\n";
    EXPECT_EQ(run.Console().find(entry) != std::string::npos, c.logged) << run.Console();
    EXPECT_NE(run.Console().find("checking connection of internal inflows and abstractions"),
              std::string::npos);
  }
}

// The passes of all descriptions: each channel's tables refuse a travel
// time whose queues no int counts, but their sum was cut to an int
// unchecked (a sum beyond 3.6e7 h at a 1-minute step, beyond INT_MAX
// passes, was undefined and ran one pass).
TEST(RoutingStep, StartUpPassesAreCountedOrRefused) {
  struct Case {
    double hours, minutes;
    int passes;
  };
  for (const Case& c : {Case{0, 60, 1}, Case{30, 1440, 2}, Case{30, 60, 30}, Case{0.5, 60, 1},
                        Case{1.6e7, 1, 960000000}}) {
    kalmo_test::CapturedLog log;
    EXPECT_EQ(abflussmodellklasse::InitialPassCount(log.log(), c.hours, c.minutes), c.passes)
        << c.hours;
  }
  for (const Case& c : {Case{3.6e7, 1, 0}, Case{1e300, 60, 0}, Case{1.7e7, 1, 0}}) {
    kalmo_test::CapturedLog log;
    EXPECT_EQ(kalmo_test::ThrownCode(
                  [&] { abflussmodellklasse::InitialPassCount(log.log(), c.hours, c.minutes); }),
              38)
        << c.hours;
    EXPECT_NE(log.console().find("routing descriptions: the longest travel times of their "
                                 "channels at the smallest discharge add up to " +
                                 ValueText(c.hours) + " h"),
              std::string::npos)
        << log.console();
  }
}

TEST(RoutingStep, InternalInflowWithoutAbstractionIsRefused) {
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02) +
                     "ZL 1 mode= intern" + ChannelValues(0, 0, 50, 1, 0.02),
                 kTwo);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  EXPECT_EQ(kalmo_test::ThrownCode([&] { run.Init(); }), 302);
  EXPECT_NE(run.Console().find(" ---> Error in connecting internal abstractions with internal "
                               "inflows:\nin routing description 1 for TG 2:\nInternal Inflow ZL "
                               "1 has no conenction to an internal abstraction.\nthis is not "
                               "allowed\n"),
            std::string::npos)
      << run.Console();
}

TEST(RoutingStep, GettersAreNullWhileOff) {
  RoutingOptions switchedOff;
  switchedOff.switchValue = 0;
  RoutingRun off("", kTwo, switchedOff);
  ASSERT_EQ(off.errorWord, 0);
  ASSERT_EQ(off.model->IsActive(), 0);
  RoutingRun on("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02), kTwo);
  ASSERT_NE(on.model->IsActive(), 0);
  for (RoutingRun* run : {&off, &on}) {
    const bool active = run->model->IsActive() != 0;
    EXPECT_EQ(run->model->GetMaxIrrigation() != nullptr, active);
    EXPECT_EQ(run->model->GetMaxIrrigationFromReservoirs() != nullptr, active);
    EXPECT_EQ(run->model->GetRoutingTargets() != nullptr, active);
    EXPECT_EQ(run->model->GetAreaShares() != nullptr, active);
  }
}

// An inflow or abstraction table saved as UTF-16 (with or without a
// byte-order mark) stops the set-up naming the file and its first line: it
// threw 202 naming nothing, caught as "exceptions in init".
TEST(RoutingStep, TablesThatAreNoUtf8TextAreNamed) {
  const std::string table = "YY MM DD HH Q\n2000 1 1 0 1.5\n2000 1 1 1 1.5\n";
  const auto utf16 = [&](bool mark) {
    std::string out = mark ? "\xFF\xFE" : "";
    for (const char c : table) out += std::string{c, '\0'};
    return out;
  };
  for (const bool mark : {true, false}) {
    for (const bool inflow : {true, false}) {
      SCOPED_TRACE(std::string(inflow ? "inflow" : "abstraction") +
                   (mark ? ", with a byte-order mark" : ", without a byte-order mark"));
      kalmo_test::TempDir dir;
      kalmo_test::WriteTextFile(dir.file("table.txt"), utf16(mark));
      RoutingOptions o;
      o.start = ModelDate{0, 1, 1, 2000};
      const std::string element =
          inflow ? "ZL 1 mode= extern table.txt 1 5" + ChannelValues(0, 0, 50, 1, 0.3)
                 : std::string(
                       "AL 1 (modus= from_file input_file= table.txt column= 0 "
                       "result= a.txt)\n");
      RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02) + element,
                     kTwo, o, dir.path());
      EXPECT_EQ(run.errorWord, 38) << run.Console();
      EXPECT_NE(run.Console().find("table.txt, line 1: text in UTF-16, little-endian" +
                                   std::string(mark ? ", with a byte-order mark" : "") +
                                   ", expected UTF-8 (or ASCII) text"),
                std::string::npos)
          << run.Console();
    }
  }
}
