// The grids a sub-model declares: the set-up check stops a run whose active
// sub-model requires a grid that no active sub-model provides and the
// registry lacks, and a sub-model looks up only what it declared.
#include "application/declared_grids.h"

#include <gtest/gtest.h>

#include <memory>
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
  DeclaringModel(const SubModelArgs& args, std::vector<GridDeclaration> grids)
      : teilmodellklasse(args), grids_(std::move(grids)) {}
  // The span points into grids_, so it holds only while this model lives and the vector stays
  // unchanged.
  std::span<const GridDeclaration> DeclaredGrids() const override { return grids_; }

 private:
  std::vector<GridDeclaration> grids_;
};

constexpr GridDeclaration kNeedsThroughfall{GridDeclaration::kRequires, "throughfall0"};
constexpr GridDeclaration kGivesThroughfall{GridDeclaration::kProvides, "throughfall0"};

// Works on a copy of the fixture's arguments, so two models made from one ModuleSettings differ in
// name and s.args stays as it was. The caller owns the model.
std::unique_ptr<DeclaringModel> Make(ModuleSettings& s, const std::string& module,
                                     std::vector<GridDeclaration> grids) {
  SubModelArgs args = s.args;
  args.moduleName = module;
  return std::make_unique<DeclaringModel>(args, std::move(grids));
}

TEST(DeclaredGrids, EveryRequiredGridOfAnActiveModuleMustHaveASource) {
  struct Case {
    const char* label;
    int userSwitch;
    int providerSwitch;  // -1: no provider in the list
    bool registered;
    // The code the check is expected to throw; 0 stands for a check that passes.
    int code;
  };
  // A source is either an active provider or a registry entry. With the user at 1, the provider at
  // 0 and nothing registered, the provider does not count and the check throws 33; registering the
  // grid turns the same switches into a pass.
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
    // With providerSwitch -1 the text still holds a [giver] section, but no giver model is made
    // from it.
    s.Control("[user]\n" + std::to_string(k.userSwitch) + "\n60\n[giver]\n" +
              std::to_string(k.providerSwitch) + "\n60\n");
    if (k.registered) s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
    auto user = Make(s, "user", {kNeedsThroughfall});
    std::vector<teilmodellklasse*> list{user.get()};
    // Declared outside the if block because the list holds plain pointers: the giver must live
    // until the check has run.
    std::unique_ptr<DeclaringModel> giver;
    // A provider with switch 0 still joins the list, so the check itself has to see that it is
    // off.
    if (k.providerSwitch >= 0) {
      giver = Make(s, "giver", {kGivesThroughfall});
      list.push_back(giver.get());
    }
    EXPECT_EQ(ThrownCode([&] { CheckDeclaredGrids(list, *s.args.base.log); }), k.code) << k.label;
    // The message must appear exactly when the check throws, so a passing case that still
    // complains fails here.
    const bool named =
        s.Console().find("module user requires the grid throughfall0") != std::string::npos;
    EXPECT_EQ(named, k.code != 0) << k.label << s.Console();
  }
}

TEST(DeclaredGrids, AModuleLooksUpOnlyTheGridsItDeclares) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("throughfall0", "tf.asc", [](int, int) { return 0.5; });
  const Grid registered = s.Get("throughfall0");
  ASSERT_NE(registered, nullptr);
  // Both grids are declared but only throughfall0 is registered: the look-up of snowcover gives an
  // empty handle and does not throw.
  auto user = Make(s, "user", {kNeedsThroughfall, {GridDeclaration::kRequires, "snowcover"}});
  EXPECT_EQ(user->FindDeclared("throughfall0").Data(), registered);
  EXPECT_FALSE(user->FindDeclared("snowcover"));
  EXPECT_EQ(ThrownCode([&] { user->FindDeclared("precipitation"); }), 33);
  EXPECT_NE(s.Console().find("module user looks up the grid precipitation, which it does not "
                             "declare"),
            std::string::npos);
}

TEST(DeclaredGrids, HandlesFollowTheDeclarationsAndTheLookUpsOwnRules) {
  ModuleSettings s;
  s.Control("[user]\n0\n60\n");
  s.reader.Give("layer_3", "l3.asc", [](int, int) { return 1.5; });
  // The declared name layer_* covers both layer_3 and layer_4. Only layer_3 is registered, so
  // layer_4 comes back empty, while "lay" lacks the full prefix and counts as undeclared.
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

TEST(DeclaredGrids, TheLogListsWhatEachActiveModuleProvidesAndRequires) {
  ModuleSettings s;
  s.Control("[user]\n1\n60\n[giver]\n1\n60\n");
  auto user = Make(s, "user",
                   {{GridDeclaration::kRequires, "throughfall0", "mm"},
                    {GridDeclaration::kOptional, "snowcover", "mm"}});
  auto giver = Make(s, "giver", {{GridDeclaration::kProvides, "throughfall0", "mm"}});
  // The user stands before its provider, so the check may not depend on list order. The optional
  // snowcover has no source at all and must not stop the run.
  std::vector<teilmodellklasse*> list{user.get(), giver.get()};
  CheckDeclaredGrids(list, *s.args.base.log);
  const std::string console = s.Console();
  for (const char* line :
       {"module user requires: throughfall0 [mm]", "module user uses if present: snowcover [mm]",
        "module giver provides: throughfall0 [mm]"})
    EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
}

}  // namespace
