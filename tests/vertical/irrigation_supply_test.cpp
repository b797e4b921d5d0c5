// The per-cell demand rules and the per-subbasin supply of irrigation,
// against values worked out by hand on a network of five subbasins: the
// chain 1 -> 2 -> 4 -> 5 with the side branch 3 -> 4, routed channels at 2,
// 4 and 5.
#include "vertical/irrigation_supply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vertical/irrigation_demand.h"
#include "vertical/upstream_order.h"

namespace {

IrrigationRecord Entry(int method, int origin) {
  IrrigationRecord e;
  e.code = 1;
  e.method = method;
  e.origin = origin;
  return e;
}

IrrigationRecord EventEntry() {
  IrrigationRecord e = Entry(IrrigationRecord::kEventTable, 2);
  e.tabcnt = 2;
  e.month = {0, 5, 5};
  e.day = {0, 15, 16};
  e.amount = {0, 24, 48};
  return e;
}

TEST(Irrigation, EventsIrrigateEveryStepOfTheirDayOnly) {
  const IrrigationRecord e = EventEntry();
  const IrrigationCell cell{};
  struct Case {
    int month, day;
    double minutes, expected;
  };
  const Case cases[] = {
      {5, 15, 60, 1.0}, {5, 15, 1440, 24.0}, {5, 16, 60, 2.0},
      {5, 14, 60, 0.0}, {6, 15, 60, 0.0},    {4, 15, 1440, 0.0},
  };
  for (const Case& k : cases)
    EXPECT_DOUBLE_EQ(IrrigationDemand(e, 7.0, cell, k.month, k.day, k.minutes), k.expected)
        << k.month << "/" << k.day << " " << k.minutes;
}

// The soil is driven from dry to wet: SBLOW 0.2 and SBHIGH 0.3, root depth
// 0.5 m, so a dry soil at SB_1 0.1 asks for (0.3 - 0.1) × 500 mm a day.
TEST(Irrigation, DemandMethodsFollowTheSoilAcrossItsThresholds) {
  struct Case {
    int method;
    double minutes, sb1, ratio, previous, expected;
    const char* what;
  };
  const double day = 100.0, hour = 100.0 / 24;
  const Case cases[] = {
      {3, 1440, 0.1, 1, 0, day, "daily: a dry soil starts a spell"},
      {3, 1440, 0.15, 1, day, day, "daily: still dry, the first amount again"},
      {3, 1440, 0.2, 1, day, 0, "daily: SB_1 at SBLOW ends the spell"},
      {3, 1440, 0.25, 1, 0, 0, "daily: between the thresholds nothing starts"},
      {3, 60, 0.1, 1, 0, hour, "hourly: a dry soil starts a spell"},
      {3, 60, 0.25, 1, hour, hour, "hourly: above SBLOW the spell goes on"},
      {3, 60, 0.3, 1, hour, 0, "hourly: SB_1 at SBHIGH ends it"},
      {3, 60, 0.25, 1, 0, 0, "hourly: between the thresholds nothing starts"},
      {4, 1440, 0.1, 0.5, 0, day, "ratio below the minimum starts a spell"},
      {4, 1440, 0.25, 0.5, 7, 7, "ratio still low: the first amount again"},
      {4, 1440, 0.25, 0.7, 7, 0, "daily: ratio at the minimum ends it"},
      {4, 60, 0.25, 0.9, 7, 7, "hourly: the spell goes on until SBHIGH"},
      {4, 60, 0.35, 0.9, 7, 0, "hourly: SBHIGH ends it"},
      {0, 60, 0.1, 0.1, 7, 7, "no method keeps the amount"},
  };
  for (const Case& k : cases) {
    IrrigationRecord e = Entry(k.method, 2);
    e.min_ETR2ETP = 0.7;
    const IrrigationCell cell{k.sb1, 0.2, 0.3, k.ratio, 0.5, 0};
    EXPECT_NEAR(IrrigationDemand(e, k.previous, cell, 5, 15, k.minutes), k.expected, 1e-12)
        << k.what;
  }
}

TEST(Irrigation, GroundwaterNeverExceedsWhatMayBePumped) {
  const IrrigationRecord events = EventEntry();
  for (int origin : {1, 2, 3}) {
    IrrigationRecord e = events;
    e.origin = origin;
    for (double pumping : {0.0, 10.0, 30.0}) {
      const IrrigationCell cell{0, 0, 0, 0, 0, pumping};
      const double a = IrrigationDemand(e, 0, cell, 5, 15, 1440);
      EXPECT_DOUBLE_EQ(a, origin == 1 ? std::min(24.0, pumping) : 24.0) << origin << pumping;
    }
  }
}

TEST(Irrigation, UpstreamOrderAndCycles) {
  // 1 -> 2 -> 4 -> 5, 3 -> 4; entry 0 unused.
  const std::vector<int> basin = {0, 2, 4, 4, 5, 0};
  EXPECT_EQ(OrderUpstreamFirst(basin, 5).order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(OrderUpstreamFirst({0, 0, 1, 1}, 3).order, (std::vector<int>{2, 3, 1}));
  // Targets outside the subbasins and a short map mean no outlet.
  EXPECT_EQ(OrderUpstreamFirst({0, 9, -1}, 3).order, (std::vector<int>{1, 2, 3}));
  struct Cycle {
    std::vector<int> map;
    int member;
  };
  const Cycle cycles[] = {
      {{0, 2, 4, 4, 2, 0}, 2},  // 2 -> 4 -> 2, fed by 1 and 3
      {{0, 0, 0, 3, 0, 0}, 3},  // 3 drains into itself
      {{0, 2, 3, 1}, 1},
  };
  for (const Cycle& k : cycles) {
    const UpstreamOrder o = OrderUpstreamFirst(k.map, static_cast<int>(k.map.size()) - 1);
    EXPECT_TRUE(o.order.empty());
    EXPECT_EQ(o.cycleMember, k.member);
  }
}

// Shares of the five subbasins in a catchment of 100 km², hourly steps.
constexpr double kShare[] = {0, 0.1, 0.2, 0.15, 0.25, 0.3};
constexpr double kArea = 100;
constexpr double kMinutes = 60;
// m³/s of u mm over subbasin t in one step.
double M3s(double u, int t) { return u * kArea * kShare[t] / (0.06 * kMinutes); }

struct SupplyCase {
  const char* what;
  double demand[6], reservoirs[6], rivers[6];
  // Expected after the step.
  double reservoirPart[6], withdrawal[6], share[6], scale[6];
};

IrrigationSupply Basin() {
  return IrrigationSupply(std::vector<double>(std::begin(kShare), std::end(kShare)), kArea,
                          {0, 2, 4, 4, 5, 0}, OrderUpstreamFirst({0, 2, 4, 4, 5, 0}, 5).order);
}

TEST(Irrigation, SupplyFromReservoirsAndRiversWorkedByHand) {
  // River 4 after 1 and 2 withdrew: 18 - 0.1·0/0.25 - 0.2·20/0.25 = 2.
  // River 5: 30 - 0.2·20/0.3 - 0.25·2/0.3 = 15.
  const SupplyCase cases[] = {
      {"reservoirs cover everything",
       {0, 10, 20, 0, 5, 8},
       {0, 50, 50, 50, 50, 50},
       {0, 30, 40, 10, 30, 30},
       {0, 10, 20, 0, 5, 8},
       {0, 0, 0, 0, 0, 0},
       {0, 1, 1, 1, 1, 1},
       {0, 1, 1, 1, 1, 1}},
      {"the river covers everything",
       {0, 10, 20, 0, 5, 8},
       {0, 0, 0, 0, 0, 0},
       {0, 30, 40, 10, 30, 30},
       {0, 0, 0, 0, 0, 0},
       {0, 10, 20, 0, 5, 8},
       {0, 1, 1, 1, 1, 1},
       {0, 1, 1, 1, 1, 1}},
      {"no water at all",
       {0, 10, 20, 0, 5, 8},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 1, 0, 0},
       {0, 0, 0, 1, 0, 0}},
      {"shortage in subbasin 4 only, which has a small reservoir",
       {0, 10, 20, 0, 5, 8},
       {0, 50, 0, 0, 1, 0},
       {0, 30, 40, 10, 18, 30},
       {0, 10, 0, 0, 1, 0},
       {0, 0, 20, 0, 2, 8},
       {0, 1, 1, 1, 0.5, 1},
       {0, 1, 1, 1, 0.6, 1}},
  };
  for (const SupplyCase& k : cases) {
    IrrigationSupply supply = Basin();
    ZoneRecord surface[6];
    for (int z = 1; z <= 5; ++z) {
      // Two cells of weight 1 whose mean is the demand.
      surface[z].n = 2;
      surface[z].RelCellSum = 2;
      surface[z].sx = 2 * k.demand[z];
    }
    double reservoirs[6], rivers[6];
    std::copy(std::begin(k.reservoirs), std::end(k.reservoirs), reservoirs);
    std::copy(std::begin(k.rivers), std::end(k.rivers), rivers);
    supply.Serve(surface, rivers, reservoirs, nullptr, kMinutes);
    for (int z = 1; z <= 5; ++z) {
      SCOPED_TRACE(std::string(k.what) + ", subbasin " + std::to_string(z));
      EXPECT_DOUBLE_EQ(supply.Demand(z), k.demand[z]);
      EXPECT_NEAR(supply.Reservoir(z), k.reservoirPart[z], 1e-12);
      EXPECT_NEAR(supply.Withdrawal(z), k.withdrawal[z], 1e-12);
      EXPECT_NEAR(supply.Share(z), k.share[z], 1e-12);
      EXPECT_NEAR(supply.Scale(z), k.scale[z], 1e-12);
      // The routing reads the served share and the reservoir part.
      EXPECT_EQ(rivers[z], supply.Share(z));
      EXPECT_EQ(reservoirs[z], supply.Reservoir(z));
      // What the cells get is what reservoir and river give.
      EXPECT_NEAR(supply.Scale(z) * supply.Demand(z), supply.Reservoir(z) + supply.Withdrawal(z),
                  1e-12);
    }
  }
}

TEST(Irrigation, WithdrawalsLowerTheDischargeAlongTheChain) {
  IrrigationSupply supply = Basin();
  ZoneRecord surface[6];
  const double demand[6] = {0, 10, 20, 0, 5, 8};
  for (int z = 1; z <= 5; ++z) surface[z] = {1, demand[z], 0, 0, 1};
  double reservoirs[6] = {0, 50, 0, 0, 1, 0};
  double rivers[6] = {0, 30, 40, 10, 18, 30};
  RiverflowEntry flow[6];
  const double discharge[6] = {0, 0, 200, 0, 100, 300};
  const double area[6] = {0, 10, 30, 15, 60, 100};
  for (int z = 1; z <= 5; ++z) {
    flow[z].flowm3s = discharge[z];
    flow[z].area = area[z];
    flow[z].flow_mm[0] = -1;
    flow[z].tgIndex = z == 2 || z == 4 || z == 5 ? z : 0;
  }
  supply.Serve(surface, rivers, reservoirs, flow, kMinutes);
  // Removed at s: every withdrawal at and above s.
  const double removed2 = M3s(20, 2), removed4 = removed2 + M3s(2, 4);
  const double removed5 = removed4 + M3s(8, 5);
  EXPECT_NEAR(flow[2].flowm3s, 200 - removed2, 1e-9);
  EXPECT_NEAR(flow[2].flow_mm[0], 60 * 0.06 * (200 - removed2) / 30, 1e-9);
  // 125 m³/s would leave 100 below 0: the river runs dry.
  EXPECT_NEAR(removed4, 125, 1e-9);
  EXPECT_EQ(flow[4].flowm3s, 0);
  EXPECT_EQ(flow[4].flow_mm[0], 0);
  EXPECT_NEAR(flow[5].flowm3s, 300 - removed5, 1e-9);
  EXPECT_NEAR(flow[5].flow_mm[0], 3.6 * (300 - removed5) / 100, 1e-9);
  // Unrouted headwaters keep their records untouched.
  for (int z : {1, 3}) {
    EXPECT_EQ(flow[z].flowm3s, 0);
    EXPECT_EQ(flow[z].flow_mm[0], -1);
  }
}

}  // namespace
