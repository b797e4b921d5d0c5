// Irrigation among hydrologic response units runs as off whatever its
// switch says, yet a switched-on irrigation still needs the routing's
// arrays; a switched-off one takes nothing.
#include "vertical/irrigate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

TEST(IrrigationInactive, SwitchedOnAmongResponseUnitsComputesNothing) {
  ModuleSettings s;
  // What follows the interval is left unread when irrigation runs as off, so this odd table line
  // does not stop the construction.
  s.Control("[irrigation]\n1 switch\n60 interval\ngw.txt 1001 not read\n");
  s.args.base.hruSwitch = 1;
  int errorWord = 1;
  IrrigationTable table(1);
  irrigationclass module(errorWord, s.args, &table);
  ASSERT_EQ(errorWord, 0);
  EXPECT_FALSE(module.controlFile.IsOpen());
  EXPECT_EQ(module.GetSurfaceWaterDemandTable(), nullptr);
  // RunStep must print nothing, so the console is compared with its state from before the step.
  const std::string before = s.Console();
  module.RunStep(12, 15, 5, 2000);
  EXPECT_EQ(s.Console(), before);
}

TEST(IrrigationInactive, SwitchedOnWithoutRoutingStopsWith60) {
  // One row lends its address to pointers of several types. The test only compares these addresses
  // and never reads through them.
  double row[2] = {};
  double* array[1] = {row};
  RiverflowEntry* const riverflow = reinterpret_cast<RiverflowEntry*>(row);
  RoutingTargets* const targets = reinterpret_cast<RoutingTargets*>(row);
  AreaShares* const shares = reinterpret_cast<AreaShares*>(row);
  struct Case {
    std::function<void(irrigationclass&)> wire;
    const char* message;
  };
  // Each entry passes one null, and the setter with two arrays is tried with the null in either
  // place, so the message must tell which argument was refused.
  const Case cases[] = {
      {[&](irrigationclass& m) { m.SetMaxIrrigationArrays(nullptr, array); },
       "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] "
       "is NULL\n"},
      {[&](irrigationclass& m) { m.SetMaxIrrigationArrays(array, nullptr); },
       "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrigFromReservoirs[] is NULL\n"},
      {[](irrigationclass& m) { m.SetRoutingTargets(nullptr); },
       "if irrigation is modelled, also routing has to be modelled! \n(Adress of array "
       "routing-target is NULL)\n"},
      {[](irrigationclass& m) { m.SetAbfrelArray(nullptr); },
       "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is "
       "NULL)\n"},
  };
  for (const Case& k : cases) {
    // The setter must throw 60 with its message when the switch is on, and accept the null in
    // silence when it is off.
    for (int on : {0, 1}) {
      ModuleSettings s;
      s.Control("[irrigation]\n" + std::to_string(on) + "\n60\n");
      s.args.base.hruSwitch = 1;
      int errorWord = 1;
      // Construction succeeds without an irrigation table; it is the later hand-over of the arrays
      // that can stop the run.
      irrigationclass module(errorWord, s.args, nullptr);
      ASSERT_EQ(errorWord, 0);
      EXPECT_EQ(ThrownCode([&] { k.wire(module); }), on ? 60 : 0) << k.message;
      EXPECT_EQ(s.Console().find(k.message) != std::string::npos, on == 1) << s.Console();
    }
  }

  // With routing's arrays a switched-on module keeps them, a switched-off
  // one takes nothing.
  for (int on : {0, 1}) {
    ModuleSettings s;
    s.Control("[irrigation]\n" + std::to_string(on) + "\n60\n");
    s.args.base.hruSwitch = 1;
    int errorWord = 1;
    irrigationclass module(errorWord, s.args, nullptr);
    module.SetRiverflowTable(riverflow);
    module.SetTotalRunoffArray(array);
    // No tracer was set up here; the call must go through with either switch.
    module.LinkSoilTracerStorage();
    module.SetMaxIrrigationArrays(array, array);
    module.SetRoutingTargets(targets);
    module.SetAbfrelArray(shares);
    // Switched on among response units, the module computes nothing but still keeps the addresses
    // it was given.
    EXPECT_EQ(module.RiverflowTable(), on ? riverflow : nullptr);
    EXPECT_EQ(module.TotalRunoff(), on ? array : nullptr);
    EXPECT_EQ(module.MaxIrrigation(), on ? array : nullptr);
    EXPECT_EQ(module.MaxIrrigationFromReservoirs(), on ? array : nullptr);
    EXPECT_EQ(module.Targets(), on ? targets : nullptr);
    EXPECT_EQ(module.Shares(), on ? shares : nullptr);
  }
}

}  // namespace
