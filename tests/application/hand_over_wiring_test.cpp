// The hand-overs between modules go through the ports each module opens
// under the names it declares: the set-up connects an offer to every module
// that takes its name, once both are listed and ready, and stops with 33
// naming both modules and the name when a port is missing, the two ends
// spell the type differently, or a hand-over of the graph was never made.
// A module takes what it only reads in the offer's read-only form, and the
// writable form only under a name it declares filled or rewritten.
#include "application/hand_over_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "application/coupling_graph.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/teilmod.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// A module with the declarations and ports a test gives it.
class PortModel : public teilmodellklasse {
 public:
  PortModel(const SubModelArgs& args, std::vector<GridDeclaration> grids)
      : teilmodellklasse(args), grids_(std::move(grids)) {}
  std::span<const GridDeclaration> DeclaredGrids() const override { return grids_; }
  using teilmodellklasse::Accept;
  using teilmodellklasse::AcceptWritable;
  using teilmodellklasse::Offer;

 private:
  std::vector<GridDeclaration> grids_;
};

constexpr auto kTable = CouplingKind::kTable;
constexpr auto kValue = CouplingKind::kValue;
constexpr GridDeclaration kGivesTable{GridDeclaration::kProvides, "riverflow_table",
                                      "RiverflowEntry*", kTable};
constexpr GridDeclaration kTakesTable{GridDeclaration::kOptional, "riverflow_table",
                                      "RiverflowEntry*", kTable};
constexpr GridDeclaration kRewritesTable{.use = GridDeclaration::kOptional,
                                         .name = "riverflow_table",
                                         .unit = "RiverflowEntry*",
                                         .kind = kTable,
                                         .rewrites = true};

struct Pair {
  ModuleSettings s;
  std::unique_ptr<PortModel> giver, taker;
  HandOverWiring wiring{*s.args.base.log};
  Pair(std::vector<GridDeclaration> gives, std::vector<GridDeclaration> takes) {
    s.Control("[giver]\n1\n60\n[taker]\n1\n60\n");
    giver = Make("giver", std::move(gives));
    taker = Make("taker", std::move(takes));
  }
  std::unique_ptr<PortModel> Make(const std::string& module, std::vector<GridDeclaration> grids) {
    SubModelArgs args = s.args;
    args.moduleName = module;
    return std::make_unique<PortModel>(args, std::move(grids));
  }
  int JoinBoth() {
    return ThrownCode([&] {
      wiring.Join(*giver);
      wiring.Join(*taker);
    });
  }
  int CheckGraph() {
    return ThrownCode([&] {
      const std::vector<teilmodellklasse*> list{giver.get(), taker.get()};
      wiring.CheckComplete(CouplingGraph::Resolve(list, {}, *s.args.base.log));
    });
  }
  bool Logged(const std::string& pattern) const {
    return std::regex_search(s.Console(), std::regex(pattern));
  }
};

RiverflowEntry offeredTable[2];
RiverflowEntry* const kOffered = offeredTable;

TEST(HandOverWiring, AMissingPortOrATypeTheEndsSpellDifferentlyStopsTheSetUp) {
  // How the user takes the table: read-only, writable, or as another type.
  enum class Takes { kNothing, kReadOnly, kWritable, kOtherType, kWritableOtherType };
  struct Case {
    const char* label;
    bool offers;
    Takes takes;
    int code;
    const char* message;  // a pattern, empty for none
  };
  const Case cases[] = {
      {"both ends, the user reads", true, Takes::kReadOnly, 0, ""},
      {"both ends, the user rewrites", true, Takes::kWritable, 0, ""},
      {"the user takes another type", true, Takes::kOtherType, 33,
       "the set-up hands riverflow_table from module giver to module taker, but module giver "
       "offers it as const RiverflowEntry ?\\* and module taker takes it as const double ?\\* "
       "?const ?\\*"},
      {"the user writes another type", true, Takes::kWritableOtherType, 33,
       "module giver offers it as RiverflowEntry ?\\* and module taker takes it as double ?\\*"},
      {"the provider opens no port", false, Takes::kReadOnly, 33,
       "the set-up hands riverflow_table from module giver to module taker, but module giver "
       "has no port to offer it"},
      {"the user opens no port", true, Takes::kNothing, 33,
       "the set-up hands riverflow_table from module giver to module taker, but module taker "
       "has no port to take it"},
  };
  for (const Case& k : cases) {
    Pair p({kGivesTable}, {kRewritesTable});
    if (k.offers) p.giver->Offer<RiverflowEntry*>("riverflow_table", [] { return kOffered; });
    const RiverflowEntry* read = nullptr;
    RiverflowEntry* written = nullptr;
    const void* other = nullptr;
    if (k.takes == Takes::kReadOnly)
      p.taker->Accept<const RiverflowEntry*>("riverflow_table",
                                             [&](const RiverflowEntry* t) { read = t; });
    if (k.takes == Takes::kWritable)
      p.taker->AcceptWritable<RiverflowEntry*>("riverflow_table",
                                               [&](RiverflowEntry* t) { written = t; });
    if (k.takes == Takes::kOtherType)
      p.taker->Accept<const double* const*>("riverflow_table",
                                            [&](const double* const* a) { other = a; });
    if (k.takes == Takes::kWritableOtherType)
      p.taker->AcceptWritable<double*>("riverflow_table", [&](double* a) { other = a; });
    EXPECT_EQ(p.JoinBoth(), k.code) << k.label;
    EXPECT_EQ(read, k.code == 0 && k.takes == Takes::kReadOnly ? kOffered : nullptr) << k.label;
    EXPECT_EQ(written, k.code == 0 && k.takes == Takes::kWritable ? kOffered : nullptr) << k.label;
    EXPECT_EQ(other, nullptr) << k.label;
    if (*k.message) {
      EXPECT_TRUE(p.Logged(k.message)) << k.label << p.s.Console();
    }
    EXPECT_EQ(p.wiring.HandOvers().size(), k.code == 0 ? 1u : 0u) << k.label;
  }
}

TEST(HandOverWiring, APortUnderANameItsModuleDoesNotDeclareStops) {
  Pair p({kGivesTable}, {kTakesTable});
  EXPECT_EQ(ThrownCode([&] { p.giver->Offer<int>("soil_sub_steps", [] { return 1; }); }), 33);
  EXPECT_TRUE(p.Logged("module giver offers soil_sub_steps, which it does not declare provided"));
  // Taking is not providing: the name must be declared as used.
  EXPECT_EQ(ThrownCode([&] {
              p.giver->Accept<const RiverflowEntry*>("riverflow_table",
                                                     [](const RiverflowEntry*) {});
            }),
            33);
  EXPECT_TRUE(p.Logged("module giver takes riverflow_table, which it does not declare required"));
  // The writable form needs a declaration that writes.
  EXPECT_EQ(ThrownCode([&] {
              p.taker->AcceptWritable<RiverflowEntry*>("riverflow_table", [](RiverflowEntry*) {});
            }),
            33);
  EXPECT_TRUE(
      p.Logged("module taker takes riverflow_table writable, which it does not declare "
               "filled or rewritten"));
}

// What a constructor takes from a module built before it (the soil model's
// zones, its read mode) comes from the offer of the module that declares it
// provided and counts as made when the taker, which declares it, joins.
TEST(HandOverWiring, AConstructorTakesFromTheDeclaredProviderBeforeItsModuleIsBuilt) {
  constexpr GridDeclaration kGivesMode{GridDeclaration::kProvides, "storage_read_mode", "int",
                                       kValue};
  constexpr GridDeclaration kTakesMode{GridDeclaration::kOptional, "storage_read_mode", "int",
                                       kValue};
  struct Case {
    const char* label;
    bool provided;  // the giver declares and offers it
    bool declared;  // the taker declares it
    bool asDouble;  // the constructor takes it as double
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"declared by both ends", true, true, false, 0, ""},
      {"the taker does not declare it", true, false, false, 33,
       "the set-up hands storage_read_mode from module giver to the constructor of module taker, "
       "which does not declare it"},
      {"no module built before provides it", false, true, false, 33,
       "the set-up hands storage_read_mode to the constructor of the next module, but no module "
       "built before it provides it"},
      {"the constructor takes another type", true, true, true, 33,
       "module giver offers it as int and the constructor takes it as double"},
  };
  for (const Case& k : cases) {
    Pair p(k.provided ? std::vector{kGivesMode} : std::vector<GridDeclaration>{},
           k.declared ? std::vector{kTakesMode} : std::vector<GridDeclaration>{});
    if (k.provided) p.giver->Offer<int>("storage_read_mode", [] { return 3; });
    const std::vector<teilmodellklasse*> built{p.giver.get()};
    int taken = 0;
    const int code = ThrownCode([&] {
      p.wiring.Join(*p.giver);
      if (k.asDouble)
        p.wiring.ForConstructor<double>("storage_read_mode", built);
      else
        taken = p.wiring.ForConstructor<int>("storage_read_mode", built);
      p.wiring.Join(*p.taker);
    });
    EXPECT_EQ(code, k.code) << k.label;
    if (*k.message) {
      EXPECT_TRUE(p.Logged(k.message)) << k.label << p.s.Console();
    }
    if (k.code != 0) continue;
    EXPECT_EQ(taken, 3) << k.label;
    ASSERT_EQ(p.wiring.HandOvers().size(), 1u) << k.label;
    EXPECT_EQ(p.wiring.HandOvers()[0].from, p.giver.get());
    EXPECT_EQ(p.wiring.HandOvers()[0].to, p.taker.get());
    // The graph finds the hand-over made.
    EXPECT_EQ(p.CheckGraph(), 0) << k.label << p.s.Console();
  }
}

// Whichever joins last completes a hand-over; an end that waits for its
// module's tracers is made when the set-up gives them, and one never made
// is named when the graph is checked.
TEST(HandOverWiring, EachHandOverIsMadeOnceWhenBothEndsAreReady) {
  for (const bool tracersGiven : {true, false}) {
    Pair p({{GridDeclaration::kProvides, "interception_first", "bool", kValue}, kGivesTable},
           {{GridDeclaration::kOptional, "interception_first", "bool", kValue}, kTakesTable});
    std::vector<std::string> taken;
    p.giver->Offer<bool>("interception_first", [] { return true; });
    p.giver->Offer<RiverflowEntry*>(
        "riverflow_table", [] { return kOffered; }, PortReadiness::kAfterTracers);
    p.taker->Accept<bool>("interception_first", [&](bool) { taken.push_back("first"); });
    p.taker->Accept<const RiverflowEntry*>(
        "riverflow_table", [&](const RiverflowEntry*) { taken.push_back("table"); });
    // The user joins first: nothing to take yet.
    EXPECT_EQ(ThrownCode([&] { p.wiring.Join(*p.taker); }), 0);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(ThrownCode([&] { p.wiring.Join(*p.giver); }), 0);
    EXPECT_EQ(taken, std::vector<std::string>{"first"});
    if (tracersGiven) {
      EXPECT_EQ(ThrownCode([&] { p.wiring.TracersSetUp(*p.giver); }), 0);
      EXPECT_EQ(ThrownCode([&] { p.wiring.TracersSetUp(*p.taker); }), 0);
    }
    EXPECT_EQ(taken.size(), tracersGiven ? 2u : 1u);
    EXPECT_EQ(p.CheckGraph(), tracersGiven ? 0 : 33);
    EXPECT_EQ(p.Logged("the set-up never handed over [^\\n]*: riverflow_table from module giver to "
                       "module taker"),
              !tracersGiven)
        << p.s.Console();
    ASSERT_EQ(p.wiring.HandOvers().size(), taken.size());
    EXPECT_EQ(p.wiring.HandOvers()[0].from, p.giver.get());
    EXPECT_EQ(p.wiring.HandOvers()[0].to, p.taker.get());
  }
}

// A setter that works at once relies on the order: the module that joins
// takes first, in the order of its declarations, then the listed modules
// take from it.
TEST(HandOverWiring, AJoiningModuleTakesInItsOrderThenHandsOn) {
  using enum GridDeclaration::Use;
  ModuleSettings s;
  s.Control("[first]\n1\n60\n[middle]\n1\n60\n[last]\n1\n60\n");
  const auto make = [&s](const char* module, std::vector<GridDeclaration> grids) {
    SubModelArgs args = s.args;
    args.moduleName = module;
    return std::make_unique<PortModel>(args, std::move(grids));
  };
  auto first = make("first", {{kProvides, "a", "int", kValue}, {kProvides, "b", "int", kValue}});
  auto middle = make("middle", {{kOptional, "b", "int", kValue},
                                {kOptional, "a", "int", kValue},
                                {kProvides, "c", "int", kValue}});
  auto last = make("last", {{kRequires, "c", "int", kValue}});
  std::vector<std::string> order;
  first->Offer<int>("a", [] { return 1; });
  first->Offer<int>("b", [] { return 2; });
  middle->Offer<int>("c", [] { return 3; });
  for (const char* name : {"a", "b"})
    middle->Accept<int>(name, [&order, name](int v) {
      order.push_back(std::string("middle takes ") + name + "=" + std::to_string(v));
    });
  last->Accept<int>("c", [&order](int v) { order.push_back("last takes c=" + std::to_string(v)); });
  HandOverWiring wiring(*s.args.base.log);
  EXPECT_EQ(ThrownCode([&] {
              wiring.Join(*first);
              wiring.Join(*last);
              wiring.Join(*middle);
            }),
            0);
  EXPECT_EQ(order,
            (std::vector<std::string>{"middle takes b=2", "middle takes a=1", "last takes c=3"}));
}

}  // namespace
