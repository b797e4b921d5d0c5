// The couplings a sub-model declares: the set-up check stops a run whose
// active sub-models require what no active sub-model provides (and the
// registry lacks), provide one name twice or read in a step what is
// provided later in it; a sub-model looks up only what it declared.
#include "application/coupling_graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "submodel_base/teilmod.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// A sub-model that declares what it is given.
class DeclaringModel : public teilmodellklasse {
 public:
  // Base classes are built first, so a call to DeclaredGrids() from the constructor of
  // teilmodellklasse would not reach this override; the declarations can be asked for once grids_
  // has been filled here.
  DeclaringModel(const SubModelArgs& args, std::vector<GridDeclaration> grids)
      : teilmodellklasse(args), grids_(std::move(grids)) {}
  // Hands out a view, not a copy: the span points into grids_ and holds as long as this object
  // lives and the vector is left alone, which is why nothing changes grids_ after construction.
  std::span<const GridDeclaration> DeclaredGrids() const override { return grids_; }
  std::optional<StepPhase> GridPhase() const override { return gridPhase; }
  // Empty unless a test sets it, which means the module names no phase for its grids. It is public
  // so that a test can set it between Make and Resolve.
  std::optional<StepPhase> gridPhase;

 private:
  std::vector<GridDeclaration> grids_;
};

// The two sides of one coupling. Both carry the name that the tests hand to reader.Give, so a
// single name can be served by the registry, by a module or by nobody.
constexpr GridDeclaration kNeedsThroughfall{GridDeclaration::kRequires, "throughfall0"};
constexpr GridDeclaration kGivesThroughfall{GridDeclaration::kProvides, "throughfall0"};

// Works on a copy of the fixture's arguments, so several modules can share one ModuleSettings
// while each has its own name. That name must equal the section heading in the control text, and
// it is the one the expected messages quote after "module".
std::unique_ptr<DeclaringModel> Make(ModuleSettings& s, const std::string& module,
                                     std::vector<GridDeclaration> grids) {
  SubModelArgs args = s.args;
  args.moduleName = module;
  return std::make_unique<DeclaringModel>(args, std::move(grids));
}

// Each row sets whether the user is on, whether a provider is listed and on, and whether the
// registry holds the grid. One source is enough: with the provider switched off the run still
// closes if the registry has throughfall0, and stops with 33 if it does not. A user that is
// switched off needs no source.
TEST(CouplingGraph, EveryRequiredGridOfAnActiveModuleMustHaveASource) {
  struct Case {
    const char* label;
    int userSwitch;
    // With -1 the control text still gets a [giver] section, but no module of that name is made or
    // listed, so the row differs from 0, where the provider is in the list and switched off.
    int providerSwitch;  // -1: no provider in the list
    bool registered;
    int code;
  };
  const Case cases[] = {
      {"provided by an active module", 1, 1, false, 0},
      {"in the registry", 1, -1, true, 0},
      {"provider switched off, registry has it", 1, 0, true, 0},
      {"provider switched off", 1, 0, false, 33},
      {"no source at all", 1, -1, false, 33},
      {"the user is off", 0, -1, false, 0},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.Control("[user]\n" + std::to_string(k.userSwitch) + "\n60\n[giver]\n" +
              std::to_string(k.providerSwitch) + "\n60\n");
    // Must come before Resolve, since the registry is the other place where the graph may find a
    // source.
    if (k.registered) s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
    auto user = Make(s, "user", {kNeedsThroughfall});
    std::vector<teilmodellklasse*> list{user.get()};
    // Declared outside the if because list holds bare pointers: the provider has to outlive the
    // Resolve call below.
    std::unique_ptr<DeclaringModel> giver;
    if (k.providerSwitch >= 0) {
      giver = Make(s, "giver", {kGivesThroughfall});
      list.push_back(giver.get());
    }
    // The empty second argument is the order of the step's phases, so this test turns on sources
    // alone. ThrownCode gives 0 when nothing is thrown, which lets passing and failing rows share
    // one check.
    EXPECT_EQ(ThrownCode([&] { CouplingGraph::Resolve(list, {}, *s.args.base.log); }), k.code)
        << k.label;
    // Looked for in passing rows too: the message must appear exactly when the code is 33, so a
    // complaint logged without a stop would also fail the test.
    const bool named =
        s.Console().find("module user requires the grid throughfall0") != std::string::npos;
    EXPECT_EQ(named, k.code != 0) << k.label << s.Console();
  }
}

// Tells three outcomes of a look-up apart: declared and registered gives the registry's own data,
// declared but absent gives an empty handle, and undeclared throws 33. The module is switched off
// and no Resolve is called, so the check belongs to the look-up itself.
TEST(CouplingGraph, AModuleLooksUpOnlyTheGridsItDeclares) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
  const Grid registered = s.Get("throughfall0");
  ASSERT_NE(registered, nullptr);
  auto user = Make(s, "user", {kNeedsThroughfall, {GridDeclaration::kRequires, "snowcover"}});
  EXPECT_EQ(user->FindDeclared("throughfall0").Data(), registered);
  // Even a grid declared required comes back as an empty handle here; the caller has to test it.
  // RequireDeclared is the call that stops the run instead.
  EXPECT_FALSE(user->FindDeclared("snowcover"));
  EXPECT_EQ(ThrownCode([&] { user->FindDeclared("precipitation"); }), 33);
  EXPECT_NE(s.Console().find("module user looks up the grid precipitation, which it does not "
                             "declare"),
            std::string::npos);
}

// What a module requires reaches it read-only; it asks for writable values
// only of a grid it declares it provides, fills or rewrites, and takes as
// its own only an entry it registered.
TEST(CouplingGraph, AModuleWritesOnlyWhatItProvidesFillsOrRewrites) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
  const Grid registered = s.Get("throughfall0");
  auto user = Make(s, "user", {kNeedsThroughfall});
  // The index of an entry the set-up registered. Being able to read the grid gives the module its
  // index, but must not let it take the entry as its own.
  const int entry = user->FindDeclared("throughfall0").Index();
  EXPECT_EQ(ThrownCode([&] { user->RequireWritable("throughfall0"); }), 33);
  EXPECT_NE(s.Console().find("module user writes into the grid throughfall0, which it does not "
                             "declare provided, filled or rewritten"),
            std::string::npos)
      << s.Console();
  // Ownership is a separate matter from the declarations: it depends on who registered the entry,
  // so this is refused with its own message.
  EXPECT_EQ(ThrownCode([&] { user->OwnGrid(entry); }), 33);
  EXPECT_NE(s.Console().find("module user takes entry " + std::to_string(entry) +
                             " (throughfall0) as its own, which it did not register"),
            std::string::npos)
      << s.Console();
  // Each of the three declarations is enough by itself. The last two keep kRequires as their use
  // and differ from the refused one above only in the flag fills or rewrites.
  for (const GridDeclaration& writes :
       {kGivesThroughfall,
        GridDeclaration{.use = GridDeclaration::kRequires, .name = "throughfall0", .fills = true},
        GridDeclaration{
            .use = GridDeclaration::kRequires, .name = "throughfall0", .rewrites = true}}) {
    auto writer = Make(s, "user", {writes});
    // Compares addresses: the writable handle reaches the registered values themselves, so what
    // the module writes is seen by the other users of the grid.
    EXPECT_EQ(writer->RequireWritable("throughfall0").Data(), registered);
  }
}

// A module registers and releases only entries of its own: registering
// over another's entry would make it the module's own (OwnGrid), and
// releasing one would take it from its owner.
TEST(CouplingGraph, AModuleRegistersAndReleasesOnlyEntriesOfItsOwn) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
  const Grid registered = s.Get("throughfall0");
  auto user = Make(s, "user", {kNeedsThroughfall});
  const int entry = user->FindDeclared("throughfall0").Index();
  // Both row pointers lead to the same three doubles. That is enough here, as the test compares
  // the address of rows and never looks at a value.
  double row[3] = {};
  double* rows[2] = {row, row};
  // The name given is the one the entry already has, so the refusal rests on whose entry it is and
  // not on a clash of names.
  EXPECT_EQ(ThrownCode([&] {
              user->RegisterGrid(entry, "own.asc", rows, nullptr, 1, "throughfall0", 0, 1, 1);
            }),
            33);
  EXPECT_NE(s.Console().find("module user registers entry " + std::to_string(entry) +
                             " (throughfall0), which "),
            std::string::npos)
      << s.Console();
  EXPECT_EQ(ThrownCode([&] { user->ReleaseGrid(entry); }), 33);
  EXPECT_NE(s.Console().find("module user releases entry " + std::to_string(entry)),
            std::string::npos);
  // The entry stays the set-up's.
  EXPECT_EQ(user->FindDeclared("throughfall0").Data(), registered);
  // Repeated after the two refused calls: a RegisterGrid that throws must not leave the module
  // marked as owner of the entry on its way out.
  EXPECT_EQ(ThrownCode([&] { user->OwnGrid(entry); }), 33);
  // A free entry becomes the module's own, to register again and release.
  const int own = user->FirstFreeGridEntry();
  // The full life of an own entry: take a free index, register it, get it back through OwnGrid,
  // register the same index again without a release in between, then release it. Afterwards the
  // index counts as free again.
  user->RegisterGrid(own, "own.asc", rows, nullptr, 1, "own", 0, 1, 1);
  EXPECT_EQ(user->OwnGrid(own).Data(), rows);
  user->RegisterGrid(own, "own.asc", rows, nullptr, 1, "own", 0, 1, 1);
  user->ReleaseGrid(own);
  EXPECT_TRUE(user->IsFreeEntry(own));
}

// Resolves the list, which the graph must refuse naming fault.
void ExpectRefused(ModuleSettings& s, const std::vector<teilmodellklasse*>& list,
                   const std::string& fault) {
  // Passes no phase order, so the faults expected through this helper are ones that do not depend
  // on when in the step a grid is used.
  EXPECT_EQ(ThrownCode([&] { CouplingGraph::Resolve(list, {}, *s.args.base.log); }), 33);
  EXPECT_NE(s.Console().find(fault), std::string::npos) << fault << s.Console();
}

// A module whose declarations answer otherwise once a member flips, and one
// whose table is a static it may change: what either may write is what it
// declared when the couplings were resolved.
class FlippingModel : public teilmodellklasse {
 public:
  explicit FlippingModel(const SubModelArgs& args) : teilmodellklasse(args) {}
  std::span<const GridDeclaration> DeclaredGrids() const override {
    // Both answers are views of static arrays, so a span taken before the flip stays valid after
    // it and still shows the old declaration. The two tables name the same grid and differ in its
    // use.
    return flipped ? std::span<const GridDeclaration>(kWrites) : kReads;
  }
  bool flipped = false;

 private:
  static constexpr GridDeclaration kReads[] = {kNeedsThroughfall};
  static constexpr GridDeclaration kWrites[] = {kGivesThroughfall};
};

class ChangedTableModel : public teilmodellklasse {
 public:
  explicit ChangedTableModel(const SubModelArgs& args) : teilmodellklasse(args) {}
  std::span<const GridDeclaration> DeclaredGrids() const override { return table; }
  // Static and writable, so a change made through one object holds for the whole class and
  // outlasts the test that made it; whoever changes it has to put it back.
  static inline GridDeclaration table[] = {kNeedsThroughfall};
};

// Both rows run the same course: resolve while the module declares that it reads throughfall0,
// then make DeclaredGrids() answer that it provides it, then ask for writable values. The answer
// must still be the one from before the change.
TEST(CouplingGraph, WhatAModuleMayWriteIsFixedWhenTheCouplingsAreResolved) {
  struct Case {
    const char* label;
    std::function<std::unique_ptr<teilmodellklasse>(const SubModelArgs&)> make;
    std::function<void(teilmodellklasse&)> change;
  };
  const Case cases[] = {
      {"DeclaredGrids() answers otherwise once a member flips",
       [](const SubModelArgs& a) { return std::make_unique<FlippingModel>(a); },
       [](teilmodellklasse& m) { static_cast<FlippingModel&>(m).flipped = true; }},
      {"its static table changed in the step",
       [](const SubModelArgs& a) { return std::make_unique<ChangedTableModel>(a); },
       [](teilmodellklasse&) { ChangedTableModel::table[0].use = GridDeclaration::kProvides; }},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.Control("[user]\n1\n60\n");
    s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
    SubModelArgs args = s.args;
    args.moduleName = "user";
    const std::unique_ptr<teilmodellklasse> user = k.make(args);
    std::vector<teilmodellklasse*> list{user.get()};
    // An ASSERT, because the rest has a meaning only if the couplings were resolved: that call is
    // what fixes the declarations. The change has to come after it.
    ASSERT_EQ(ThrownCode([&] { CouplingGraph::Resolve(list, {}, *s.args.base.log); }), 0)
        << k.label << s.Console();
    k.change(*user);
    EXPECT_EQ(ThrownCode([&] { user->RequireWritable("throughfall0"); }), 33) << k.label;
    EXPECT_NE(s.Console().find("module user writes into the grid throughfall0, which it does "
                               "not declare provided, filled or rewritten"),
              std::string::npos)
        << k.label << s.Console();
    // DeclaredGrids() says kProvides by now, while Declarations() still says kRequires. For the
    // static table this shows that the module is held to a copy of the entries and not to a view
    // of the table, which would have changed along with it.
    EXPECT_EQ(user->Declarations()[0].use, GridDeclaration::kRequires) << k.label;
  }
  // The table is shared by the whole class, so it goes back to its first state for later uses in
  // the same process.
  ChangedTableModel::table[0] = kNeedsThroughfall;
}

// A module that takes a hand-over writable while it declares to rewrite it,
// and declares to read it only afterwards.
class PortFlippingModel : public teilmodellklasse {
 public:
  // The order matters: AcceptWritable runs while flipped is still false, so the declarations in
  // force are kRewrites and the writable hand-over is accepted. Only then does the answer change
  // to kReads, which is what Resolve finds later. A virtual call made in this constructor body
  // already reaches the override below.
  explicit PortFlippingModel(const SubModelArgs& args) : teilmodellklasse(args) {
    AcceptWritable<double**>("soil_total_runoff", [](double**) {});
    flipped = true;
  }
  std::span<const GridDeclaration> DeclaredGrids() const override {
    return flipped ? std::span<const GridDeclaration>(kReads) : kRewrites;
  }
  bool flipped = false;

 private:
  // Optional, so that the absence of a provider is no fault and the refusal can come only from the
  // writable hand-over.
  static constexpr GridDeclaration kRewrites[] = {{.use = GridDeclaration::kOptional,
                                                   .name = "soil_total_runoff",
                                                   .unit = "double**",
                                                   .kind = CouplingKind::kArray,
                                                   .rewrites = true}};
  // Same name, unit, kind and use as in kRewrites; the missing rewrites flag is the one difference
  // between the two tables.
  static constexpr GridDeclaration kReads[] = {
      {GridDeclaration::kOptional, "soil_total_runoff", "double**", CouplingKind::kArray}};
};

TEST(CouplingGraph, AWritableHandOverNeedsTheDeclarationsTheModuleIsHeldTo) {
  ModuleSettings s;
  s.Control("[user]\n1\n60\n");
  SubModelArgs args = s.args;
  args.moduleName = "user";
  PortFlippingModel user(args);
  ExpectRefused(s, {&user},
                "module user takes soil_total_runoff writable, which it no longer declares "
                "filled or rewritten");
}

// A '*' a module writes through takes only what a provider declares under
// it: one that takes a grid of the set-up, or of another module, is refused
// with the grid it takes.
TEST(CouplingGraph, AStarReachesOnlyWhatAProviderDeclaresUnderIt) {
  // The rows vary what the user does with the star and who registered a grid it takes. For
  // example, through* takes the set-up's throughfall0, so filling, rewriting or providing it is
  // refused, while reading it is allowed. snow* takes nothing that is registered, so filling it
  // passes even though throughfall0 is there.
  struct Case {
    const char* label;
    GridDeclaration user;
    bool setUpHolds;     // the set-up registered throughfall0
    bool giverProvides;  // a module provides through* and registered throughfall1
    const char* fault;   // empty: the graph closes
  };
  const Case cases[] = {
      {"fills a star over the set-up's grid",
       {.use = GridDeclaration::kOptional, .name = "through*", .fills = true},
       true,
       false,
       "module user fills the grid through*, which takes the grid throughfall0 that the set-up "
       "registered"},
      {"rewrites a star over the set-up's grid",
       {.use = GridDeclaration::kOptional, .name = "through*", .rewrites = true},
       true,
       false,
       "module user rewrites the grid through*, which takes the grid throughfall0"},
      {"provides a star over the set-up's grid",
       {GridDeclaration::kProvides, "through*"},
       true,
       false,
       "module user provides the grid through*, which takes the grid throughfall0 that the "
       "set-up registered"},
      {"fills a star a provider declares",
       {.use = GridDeclaration::kOptional, .name = "through*", .fills = true},
       false,
       true,
       ""},
      {"fills a star that takes nothing registered",
       {.use = GridDeclaration::kOptional, .name = "snow*", .fills = true},
       true,
       false,
       ""},
      {"reads a star over the set-up's grid",
       {GridDeclaration::kOptional, "through*"},
       true,
       false,
       ""},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.Control("[user]\n1\n60\n[giver]\n1\n60\n");
    if (k.setUpHolds) s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
    // The set-up's grid the user also requires, read-only.
    auto user = Make(s, "user",
                     k.setUpHolds ? std::vector<GridDeclaration>{kNeedsThroughfall, k.user}
                                  : std::vector<GridDeclaration>{k.user});
    // The user stands before the provider in the list. With an empty phase order this makes no
    // difference to the outcome.
    std::vector<teilmodellklasse*> list{user.get()};
    std::unique_ptr<DeclaringModel> giver;
    double row[3] = {};
    double* rows[2] = {row, row};
    if (k.giverProvides) {
      giver = Make(s, "giver", {{GridDeclaration::kProvides, "through*"}});
      // Registered before Resolve, so that the graph finds a real grid under the star. It is
      // accepted because its owner declares through* as provided, which is the difference from the
      // rows where the set-up holds the grid.
      giver->RegisterGrid(giver->FirstFreeGridEntry(), "tf1.asc", rows, nullptr, 1, "throughfall1",
                          0, 1, 1);
      list.push_back(giver.get());
    }
    const int code = ThrownCode([&] { CouplingGraph::Resolve(list, {}, *s.args.base.log); });
    EXPECT_EQ(code, *k.fault ? 33 : 0) << k.label << s.Console();
    if (*k.fault) {
      EXPECT_NE(s.Console().find(k.fault), std::string::npos) << k.label << s.Console();
    }
    // The module's one declaration here is the star it fills, and that is enough to get
    // throughfall1 writable by its full name. The handle leads to the provider's own rows.
    if (k.giverProvides) {
      EXPECT_EQ(user->RequireWritable("throughfall1").Data(), rows);
    }
  }
}

// A module's star is refused on the grid of another module too, named.
TEST(CouplingGraph, AStarProvidedOverAnotherModulesGridNamesThatModule) {
  // Here the other module declares the plain name throughfall1, not a star. Since through* takes
  // that name, the fault must name giver as the one that registered it, where the test above
  // expected the set-up.
  ModuleSettings s;
  s.Control("[user]\n1\n60\n[giver]\n1\n60\n");
  auto giver = Make(s, "giver", {{GridDeclaration::kProvides, "throughfall1"}});
  double row[3] = {};
  double* rows[2] = {row, row};
  giver->RegisterGrid(giver->FirstFreeGridEntry(), "tf1.asc", rows, nullptr, 1, "throughfall1", 0,
                      1, 1);
  auto user = Make(s, "user", {{GridDeclaration::kProvides, "through*"}});
  ExpectRefused(s, {giver.get(), user.get()},
                "module user provides the grid through*, which takes the grid throughfall1 that "
                "module giver registered");
}

TEST(CouplingGraph, HandlesFollowTheDeclarationsAndTheLookUpsOwnRules) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("layer_3", "l3.asc", [](int, int) { return 1.5; });
  // A star covers names by pattern: layer_3 and layer_4 both count as declared through layer_*,
  // though only layer_3 is registered, so layer_4 gives an empty handle. "lay" does not fit the
  // pattern and is refused as undeclared.
  auto user = Make(s, "user",
                   {{GridDeclaration::kOptional, "layer_*", "mm"},
                    {GridDeclaration::kRequires, "snowcover", "mm"}});
  EXPECT_EQ(user->FindDeclared("layer_3").Data(), s.Get("layer_3"));
  EXPECT_FALSE(user->FindDeclared("layer_4"));
  // A required grid the run lacks keeps the look-up's message.
  EXPECT_EQ(ThrownCode([&] { user->RequireDeclared("snowcover"); }), 33);
  EXPECT_NE(s.Console().find("snowcover not found in memory"), std::string::npos) << s.Console();
  EXPECT_EQ(ThrownCode([&] { user->FindDeclared("lay"); }), 33);
}

// A user that writes what another provides says so in the graph.
TEST(CouplingGraph, TheLogPrintsEachCouplingWithItsProviderAndUsers) {
  ModuleSettings s;
  s.Control("[user]\n1\n60\n[giver]\n1\n60\n[filler]\n1\n60\n");
  auto user = Make(s, "user",
                   {{GridDeclaration::kRequires, "throughfall0", "mm"},
                    {GridDeclaration::kOptional, "snowcover", "mm"},
                    {.use = GridDeclaration::kRequires,
                     .name = "riverflow_table",
                     .unit = "RiverflowEntry*",
                     .kind = CouplingKind::kTable,
                     .rewrites = true}});
  auto giver = Make(
      s, "giver",
      {{GridDeclaration::kProvides, "throughfall0", "mm"},
       {GridDeclaration::kProvides, "riverflow_table", "RiverflowEntry*", CouplingKind::kTable}});
  auto filler = Make(
      s, "filler",
      {{.use = GridDeclaration::kOptional, .name = "throughfall0", .unit = "mm", .fills = true}});
  std::vector<teilmodellklasse*> list{user.get(), giver.get(), filler.get()};
  // Called without ThrownCode: these couplings close, so a throw would end the test as a failure.
  CouplingGraph::Resolve(list, {}, *s.args.base.log);
  const std::string console = s.Console();
  // The words after each user follow from its declaration: a plain required use shows the bare
  // name, the fills flag adds "fills", an optional use adds "if present" and the rewrites flag
  // adds "rewrites". The optional snowcover has no provider and is not among the lines checked.
  // The line breaks in the text pin the match to the start of a log line.
  for (const char* line : {"\n  throughfall0, grid [mm]: giver -> user, filler fills if present\n",
                           "\n  riverflow_table, table [RiverflowEntry*]: giver -> user rewrites"})
    EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
}

// Three modules switched on in list order: first, second, third.
struct ThreeModules {
  // Declared first so that it is destroyed last: the modules in made are built on its arguments
  // and go before it. list holds bare pointers into made, in the order in which the graph sees the
  // modules.
  ModuleSettings s;
  std::vector<std::unique_ptr<DeclaringModel>> made;
  std::vector<teilmodellklasse*> list;
  ThreeModules(std::vector<GridDeclaration> a, std::vector<GridDeclaration> b,
               std::vector<GridDeclaration> c) {
    s.Control("[first]\n1\n60\n[second]\n1\n60\n[third]\n1\n60\n");
    // The element type of the loop is taken from the first pair, which is why that one is written
    // out and the other two can be bare braces. The names must match the section headings above.
    for (auto& [module, grids] : {std::pair{"first", a}, {"second", b}, {"third", c}}) {
      made.push_back(Make(s, module, grids));
      list.push_back(made.back().get());
    }
  }
  // Gives the code thrown, or 0 if the couplings close. The default order has the four phases of
  // kOrder; the modules may be changed up to this call.
  int Resolve(const std::vector<StepPhase>& order = kOrder) {
    return ThrownCode([&] { CouplingGraph::Resolve(list, order, *s.args.base.log); });
  }
  // Counts instead of just finding, so that a fault reported twice is noticed as well as one left
  // out.
  std::size_t Count(const std::string& text) const {
    const std::string console = s.Console();
    std::size_t n = 0;
    for (auto at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
      ++n;
    return n;
  }
  // The position in this list decides what is earlier or later in the step: irrigation, snow,
  // begin step, end step. A phase that is not in it, such as kOutput, is one this run does not
  // have.
  static inline const std::vector<StepPhase> kOrder = {StepPhase::kIrrigation, StepPhase::kSnow,
                                                       StepPhase::kBeginStep, StepPhase::kEndStep};
};

using enum GridDeclaration::Use;
constexpr CouplingKind kArray = CouplingKind::kArray;

TEST(CouplingGraph, EveryFaultOfTheRunIsNamedInOneFatalEntry) {
  // Holds four faults at once: two requirements without a source, a table with two providers and a
  // state-file name nobody provides. The optional use of "absent" is the control that must stay
  // out of the message.
  ThreeModules m(
      {{kRequires, "runoff", "double**", kArray},
       {kRequires, "snowcover", "mm"},
       {kProvides, "demand", "ZoneRecord*", CouplingKind::kTable}},
      {{kProvides, "demand", "ZoneRecord*", CouplingKind::kTable}, {kOptional, "absent", "mm"}},
      {{kRequires, "state_file", "", CouplingKind::kStateName}});
  EXPECT_EQ(m.Resolve(), 33);
  // The console shows entries without their level.
  EXPECT_EQ(m.Count("the couplings of the modules do not close: "), 1u) << m.s.Console();
  // For a grid the message also says that the registry does not hold it; for an array or a
  // state-file name the missing provider is all that is named.
  for (const char* text :
       {"module first requires the array runoff, which no active module provides;",
        "module first requires the grid snowcover, which no active module provides and the grid "
        "registry does not hold",
        "the table demand is provided by both module first and module second",
        "module third requires the state-file name state_file, which no active module provides"})
    EXPECT_EQ(m.Count(text), 1u) << text << "\n" << m.s.Console();
  // An optional use of what nobody provides is no fault.
  EXPECT_EQ(m.Count("absent"), 0u);
}

// Two provided names clash when some name could fit both. Patterns ending in _unsatzon_model and
// _SiltingUpModel share none, so both stand. concstor_tracer_* also takes
// concstor_tracer_1_SiltingUpModel, so that pair is refused, and the last rows check this with the
// pattern on either side.
TEST(CouplingGraph, NamesWithStarsAreOneProviderEachUnlessTheyOverlap) {
  struct Case {
    const char* label;
    const char* first;
    const char* second;
    bool refused;
  };
  const Case cases[] = {
      {"the stores of two modules", "concstor_tracer_*_unsatzon_model",
       "concstor_tracer_*_SiltingUpModel", false},
      {"layers of one and the module of another", "concstor_tracer_*_layer_*_groundwater_flow",
       "concstor_tracer_*_unsatzon_model", false},
      {"one name for every module's store", "concstor_tracer_*", "concstor_tracer_*", true},
      {"a pattern and a name it takes", "concstor_tracer_*", "concstor_tracer_1_SiltingUpModel",
       true},
      {"a name and a pattern that takes it", "layer_2", "layer_*", true},
  };
  for (const Case& k : cases) {
    ThreeModules m({{kProvides, k.first, "-"}}, {{kProvides, k.second, "-"}}, {});
    EXPECT_EQ(m.Resolve(), k.refused ? 33 : 0) << k.label << m.s.Console();
  }
}

TEST(CouplingGraph, AUserTakesTheFirstAlternativeWithAnActiveProvider) {
  // The third module lists two alternatives separated by "|", and both have an active provider.
  // The first one written wins, so surface_total_runoff gets the user and soil_total_runoff is
  // logged with "(none)". The user's layer_1 pattern is narrower than the provider's layer_*, and
  // the log shows it after "as".
  ThreeModules m({{kProvides, "concstor_tracer_*_layer_*_groundwater_flow", "-"},
                  {kProvides, "soil_total_runoff", "double**", kArray}},
                 {{kProvides, "surface_total_runoff", "double**", kArray}},
                 {{kRequires, "surface_total_runoff|soil_total_runoff", "double**", kArray},
                  {kOptional, "concstor_tracer_*_layer_1_groundwater_flow", "-"}});
  ASSERT_EQ(m.Resolve(), 0) << m.s.Console();
  for (const char* line :
       {"\n  surface_total_runoff, array [double**]: second -> third\n",
        "\n  soil_total_runoff, array [double**]: first -> (none)\n",
        "\n  concstor_tracer_*_layer_*_groundwater_flow, grid [-]: first -> third as "
        "concstor_tracer_*_layer_1_groundwater_flow if present\n"})
    EXPECT_EQ(m.Count(line), 1u) << line << m.s.Console();
}

TEST(CouplingGraph, AModuleReadsLaterInTheStepOnlyWhatItDeclaresLagged) {
  struct Case {
    const char* label;
    StepPhase provided;
    // The reader is second in the list, so 0 puts the provider before it and 2 after it. This
    // matters when both work in the same phase.
    int providerAt;  // 0 first, 2 third
    StepPhase read;
    bool lagged;
    bool refused;
  };
  using enum StepPhase;
  // Phase comes first, list position second. Providing in begin step serves a reader in end step
  // even from the third place, while providing in end step comes too late for irrigation even from
  // the first. Within end step the provider must stand earlier in the list. Declaring the read
  // lagged lifts the refusal, and a phase outside kOrder leaves nothing to compare.
  const Case cases[] = {
      {"provided in an earlier phase", kBeginStep, 2, kEndStep, false, false},
      {"provided in a later phase", kEndStep, 0, kIrrigation, false, true},
      {"provided in a later phase, lagged", kEndStep, 0, kIrrigation, true, false},
      {"same phase, provider earlier in the list", kEndStep, 0, kEndStep, false, false},
      {"same phase, provider later in the list", kEndStep, 2, kEndStep, false, true},
      {"a phase this run does not have", kOutput, 0, kIrrigation, false, false},
  };
  for (const Case& k : cases) {
    const GridDeclaration provides{kProvides, "max_irrigation", "double**", kArray, k.provided};
    const GridDeclaration reads{kRequires, "max_irrigation", "double**", kArray, k.read, k.lagged};
    // The place the provider does not take is filled by a module without declarations, so the
    // reader keeps its position in the middle.
    ThreeModules m(k.providerAt == 0 ? std::vector{provides} : std::vector<GridDeclaration>{},
                   {reads},
                   k.providerAt == 2 ? std::vector{provides} : std::vector<GridDeclaration>{});
    EXPECT_EQ(m.Resolve(), k.refused ? 33 : 0) << k.label << m.s.Console();
    EXPECT_EQ(m.Count("module second reads the array max_irrigation in the phase "),
              k.refused ? 1u : 0u)
        << k.label << m.s.Console();
  }
}

// A registry grid whose declaration names no phase is written and read in
// the module's own phase, and the order check holds it like a hand-over.
TEST(CouplingGraph, AGridTakesItsModulesPhaseUnlessItNamesItsOwn) {
  struct Case {
    const char* label;
    std::optional<StepPhase> providerPhase;
    GridDeclaration reads;
    bool refused;
  };
  using enum StepPhase;
  const CouplingKind grid = CouplingKind::kGrid;
  // The reader's module phase is snow in all rows. A provider in end step is too late for it
  // unless the read is lagged, the reader fills the grid itself, or the declaration names end step
  // as its own phase; in that last row the phases are equal and the provider stands first in the
  // list. A provider without a phase takes no part in the order check.
  const Case cases[] = {
      {"read in the reader's phase, before the provider's",
       kEndStep,
       {kRequires, "snowcover", "mm"},
       true},
      {"the same, lagged",
       kEndStep,
       {kRequires, "snowcover", "mm", grid, std::nullopt, true},
       false},
      {"the same, filled by the reader",
       kEndStep,
       {kRequires, "snowcover", "mm", grid, kSnow, false, true},
       false},
      {"read in a phase of its own, after the provider's",
       kEndStep,
       {kRequires, "snowcover", "mm", grid, kEndStep},
       false},
      {"a provider without a phase: set-up only",
       std::nullopt,
       {kRequires, "snowcover", "mm"},
       false},
      {"provided earlier in the step", kIrrigation, {kRequires, "snowcover", "mm"}, false},
  };
  for (const Case& k : cases) {
    ThreeModules m({{kProvides, "snowcover", "mm"}}, {k.reads}, {});
    // Set on the finished modules but before Resolve, which is when the phases are compared.
    // made[0] is the provider and made[1] the reader.
    m.made[0]->gridPhase = k.providerPhase;
    m.made[1]->gridPhase = kSnow;
    EXPECT_EQ(m.Resolve(), k.refused ? 33 : 0) << k.label << m.s.Console();
    EXPECT_EQ(m.Count("module second reads the grid snowcover in the phase snow before module "
                      "first provides it in the phase end step, without declaring it lagged"),
              k.refused ? 1u : 0u)
        << k.label << m.s.Console();
  }
}

// The grids the modules missed while they were set up join the other
// faults, each named once with what provides it: a grid an active module
// provides is missing after another module's set-up stopped only because
// that module stopped.
TEST(CouplingGraph, GridsMissedAtSetUpAreNamedWithWhatProvidesThem) {
  struct Case {
    const char* label;
    MissingGrid missing;
    std::string text;  // empty: no fault of its own
  };
  // Shared by the expected texts below and by the check on runoff, which is at fault in each row.
  const std::string nobody =
      ", which no active module provides and the grid registry does not hold";
  // What the fault says depends on who could have supplied the grid. If a module provides it, the
  // text blames the order of the set-up; if that grid was missed after the set-up had stopped (the
  // flag true), it is left out as a mere consequence. A grid missed at set-up that the
  // declarations also find missing must be named once, not twice.
  const Case cases[] = {
      {"nothing provides it",
       {"third", "snowcover"},
       "module third requires the grid snowcover" + nobody},
      {"nothing provides any alternative",
       {"third", "corr_temperature|temperature"},
       "module third requires the grid corr_temperature|temperature" + nobody},
      {"an active module provides it",
       {"third", "throughfall0"},
       "module third requires the grid throughfall0, which module second provides but had not "
       "registered when module third was set up"},
      {"an active module provides it, after the set-up stopped",
       {"third", "throughfall0", true},
       ""},
      // Missed at set-up and found missing by the declarations.
      {"declared required too", {"first", "runoff"}, ""},
  };
  for (const Case& k : cases) {
    ThreeModules m({{kRequires, "runoff", "mm"}}, {{kProvides, "throughfall0", "mm"}}, {});
    // Calls the graph directly because ThreeModules::Resolve does not pass on missed grids. The
    // code is 33 in each row, since the first module's runoff has no source; what the rows tell
    // apart is the text.
    EXPECT_EQ(ThrownCode([&] {
                CouplingGraph::Resolve(m.list, ThreeModules::kOrder, *m.s.args.base.log,
                                       {k.missing});
              }),
              33)
        << k.label;
    EXPECT_EQ(m.Count("module first requires the grid runoff" + nobody), 1u) << k.label;
    if (!k.text.empty()) {
      EXPECT_EQ(m.Count(k.text), 1u) << k.label << "\n" << m.s.Console();
    }
    // Each expected fault holds ", which " once, so this counts the faults: one for runoff alone,
    // two when the missed grid adds its own. It also catches an extra fault whose wording the
    // checks above do not look for.
    EXPECT_EQ(m.Count(", which "), k.text.empty() ? 1u : 2u) << k.label << "\n" << m.s.Console();
  }
}

}  // namespace
