// The coupling graph of the example basin, where every sub-model is on, held
// against what the modules declare and what the wiring hands over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/coupling_graph.h"
#include "application/hand_over_wiring.h"
#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "programs/richards_run.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ExampleBasinCopy;

bool Uses(const CouplingLink& link, const teilmodellklasse& model, std::string_view name) {
  return std::ranges::any_of(
      link.users, [&](const CouplingUser& u) { return u.module == &model && u.name == name; });
}

// The link a required or used name of the model is served by: the first
// alternative that has one.
const CouplingLink* Serving(const CouplingGraph& graph, const GridDeclaration& d,
                            const teilmodellklasse& model) {
  for (const std::string_view name : CouplingAlternatives(d.name)) {
    const CouplingLink* link = graph.Find(name);
    if (link && Uses(*link, model, name)) return link;
  }
  return nullptr;
}

// The user's declaration that the graph served under the user's name.
const GridDeclaration* DeclarationOf(const CouplingUser& u) {
  for (const GridDeclaration& d : u.module->Declarations()) {
    if (d.use == GridDeclaration::kProvides) continue;
    for (const std::string_view name : CouplingAlternatives(d.name))
      if (name == u.name) return &d;
  }
  return nullptr;
}

TEST(ExampleBasinCouplings, TheLoggedGraphIsWhatTheModulesDeclareAndTheWiringHandsOver) {
  ExampleBasinCopy basin;
  CapturedLog captured;
  ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                        richards::RichardsRun());
  const CouplingGraph& graph = run.Couplings();
  const std::string console = captured.console();
  // Printed once, whole.
  const auto printed = console.find("couplings of the run");
  ASSERT_NE(printed, std::string::npos) << console;
  EXPECT_EQ(console.find("couplings of the run", printed + 1), std::string::npos);
  EXPECT_NE(console.find(graph.Text(), printed), std::string::npos);
  ASSERT_EQ(run.SubModels().size(), 12u);

  const auto& phases = richards::RichardsRun().phases;
  const auto inStep = [&phases](std::optional<StepPhase> p) {
    return !p || *p == StepPhase::kOutput ||
           std::ranges::any_of(phases, [p](const PhaseEntry& e) { return e.phase == *p; });
  };
  for (const teilmodellklasse* model : run.SubModels()) {
    // Regional superposition is the one module the example leaves off.
    if (model->IsActive() == 0) continue;
    for (const GridDeclaration& d : model->Declarations()) {
      EXPECT_TRUE(inStep(d.phase)) << model->name << " " << d.name;
      if (d.use == GridDeclaration::kProvides) {
        EXPECT_TRUE(std::ranges::any_of(graph.Links(),
                                        [&](const CouplingLink& l) {
                                          return l.provider == model && l.name == d.name &&
                                                 l.kind == d.kind;
                                        }))
            << model->name << " provides " << d.name;
        continue;
      }
      const CouplingLink* link = Serving(graph, d, *model);
      if (d.use == GridDeclaration::kRequires) {
        EXPECT_NE(link, nullptr) << model->name << " requires " << d.name;
      }
      if (link) {
        EXPECT_EQ(link->kind, d.kind) << model->name << " " << d.name;
      }
    }
  }

  // The set-up handed over only what the graph shows, from its provider to
  // one of its users, and every hand-over the graph shows, once; the
  // routing takes the surface routing's runoff.
  ASSERT_GE(run.HandOvers().size(), 30u);
  for (const ModellApplication::HandOver& h : run.HandOvers()) {
    const CouplingLink* link = graph.Find(h.name);
    ASSERT_NE(link, nullptr) << h.name;
    EXPECT_EQ(link->provider, h.from) << h.name;
    EXPECT_TRUE(Uses(*link, *h.to, h.name)) << h.name << " to " << h.to->name;
  }
  std::size_t handOvers = 0;
  for (const CouplingLink& link : graph.Links())
    for (const CouplingUser& u : link.users) {
      const GridDeclaration* declared = DeclarationOf(u);
      ASSERT_NE(declared, nullptr) << u.name;
      if (!IsHandOver(*u.module, *declared)) continue;
      ++handOvers;
      EXPECT_EQ(std::ranges::count_if(run.HandOvers(),
                                      [&](const ModellApplication::HandOver& h) {
                                        return h.name == u.name && h.from == link.provider &&
                                               h.to == u.module;
                                      }),
                1)
          << u.name << " to " << u.module->name;
    }
  EXPECT_GE(handOvers, 30u);
  EXPECT_NE(console.find("\n  surface_total_runoff, array [double**]: SurfaceRoutingModel (end "
                         "step) -> routing_model (end step after surface)\n"),
            std::string::npos);
  // What the constructors take of the soil model: its zones and the read
  // mode of the routing's stores.
  std::vector<std::string> fromConstructors;
  for (const ModellApplication::HandOver& h : run.HandOvers())
    if (h.name == "soil_zones" || h.name == "storage_read_mode")
      fromConstructors.push_back(std::string(h.name) + ": " + h.from->name + " -> " + h.to->name);
  EXPECT_EQ(fromConstructors,
            (std::vector<std::string>{"soil_zones: unsatzon_model -> irrigation",
                                      "soil_zones: unsatzon_model -> groundwater_flow",
                                      "soil_zones: unsatzon_model -> routing_model",
                                      "storage_read_mode: unsatzon_model -> routing_model"}));
  // What one module gives another goes through a hand-over, never through
  // the wiring of the module just built: evapotranspiration's sub-steps are
  // the soil's, and irrigation links the soil's tracer stores as the soil's
  // runoff reaches it.
  std::vector<std::string> toEvapotranspirationAndIrrigation;
  for (const ModellApplication::HandOver& h : run.HandOvers()) {
    const std::string to = h.to->name;
    if (h.from->name == std::string("unsatzon_model") &&
        (to == "evapotranspiration" || to == "irrigation") &&
        (h.name == "soil_sub_steps" || h.name == "soil_total_runoff"))
      toEvapotranspirationAndIrrigation.push_back(std::string(h.name) + " -> " + to);
  }
  EXPECT_EQ(toEvapotranspirationAndIrrigation,
            (std::vector<std::string>{"soil_sub_steps -> evapotranspiration",
                                      "soil_total_runoff -> irrigation"}));
  const auto module = [&run](const char* name) {
    return *std::ranges::find_if(run.SubModels(), [name](const teilmodellklasse* m) {
      return m->name == std::string(name);
    });
  };
  EXPECT_EQ(module("evapotranspiration")->GetSubSteps(), module("unsatzon_model")->GetSubSteps());
  // Evapotranspiration and snow read the lake section themselves; the soil's
  // ponding reaches them as a hand-over.
  std::vector<std::string> ponding;
  for (const ModellApplication::HandOver& h : run.HandOvers())
    if (h.name == "ponding_storage")
      ponding.push_back(std::string(h.from->name) + " -> " + h.to->name);
  EXPECT_EQ(ponding, (std::vector<std::string>{"unsatzon_model -> evapotranspiration",
                                               "unsatzon_model -> snow_model"}));
  // Who writes into what another provides declares it, and the graph shows
  // it: the routing and irrigation change the river records, groundwater
  // flow only reads them.
  const CouplingLink* rivers = graph.Find("riverflow_table");
  ASSERT_NE(rivers, nullptr);
  std::vector<std::string> riverUsers;
  for (const CouplingUser& u : rivers->users)
    riverUsers.push_back(u.module->name + (u.rewrites ? " rewrites" : ""));
  std::ranges::sort(riverUsers);
  EXPECT_EQ(riverUsers, (std::vector<std::string>{"groundwater_flow", "irrigation rewrites",
                                                  "routing_model rewrites"}));
  // Each module's tracer store is its own: one provider a store.
  for (const char* store :
       {"concstor_tracer_1_unsatzon_model", "concstor_tracer_1_SiltingUpModel",
        "concstor_tracer_1_layer_1_groundwater_flow", "concstor_tracer_1_snow_model"}) {
    const CouplingLink* link = graph.Find(store);
    ASSERT_NE(link, nullptr) << store;
    EXPECT_TRUE(link->provider->name + "" ==
                std::string(store).substr(std::string(store).rfind(link->provider->name)))
        << store;
  }
  run.ClearMemory();
}

// With interception before snow, interception takes the rain and its
// solutes: nothing of the snow cover, which the step has not yet made, and
// the snow takes the throughfall. The whole graph then passes the order
// check.
TEST(ExampleBasinCouplings, InterceptionBeforeSnowReadsNothingSnowMakesLaterInTheStep) {
  ExampleBasinCopy basin;
  const std::string control = kalmo_test::ReadTextFile(basin.ControlFile());
  const std::string method = "$time\n1      # method\nthroughfall.asc";
  ASSERT_NE(control.find(method), std::string::npos);
  std::string changed = control;
  changed.replace(changed.find(method), method.size(), "$time\n11     # method\nthroughfall.asc");
  kalmo_test::WriteTextFile(basin.ControlFile(), changed);
  CapturedLog captured;
  ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                        richards::RichardsRun());
  const CouplingGraph& graph = run.Couplings();
  const teilmodellklasse* interception = nullptr;
  const teilmodellklasse* snow = nullptr;
  for (const teilmodellklasse* model : run.SubModels()) {
    if (model->name == "interception_model") interception = model;
    if (model->name == "snow_model") snow = model;
  }
  ASSERT_NE(interception, nullptr);
  ASSERT_NE(snow, nullptr);
  for (const CouplingLink& link : graph.Links())
    if (link.provider == snow) {
      EXPECT_FALSE(std::ranges::any_of(link.users, [&](const CouplingUser& u) {
        return u.module == interception;
      })) << link.name;
    }
  const CouplingLink* throughfall = graph.Find("throughfall0");
  ASSERT_NE(throughfall, nullptr);
  EXPECT_TRUE(Uses(*throughfall, *snow, "throughfall0"));
  run.ClearMemory();
}

// A user who left several grid inputs out learns all of them from one run:
// a module stops its set-up at its missing grids, the others are still
// built, and one FATAL entry names each module with the grid it lacks.
TEST(ExampleBasinCouplings, EveryMissingInputGridIsNamedInOneFatalEntry) {
  struct Edit {
    const char* from;
    const char* to;
  };
  struct Case {
    const char* label;
    std::vector<Edit> edits;
    std::vector<const char*> missing;  // module, grid
  };
  const Case cases[] = {
      {"three inputs of two modules",
       {{"[standard_grids]\n21", "[standard_grids]\n18"},
        {"river_depth.asc river_depth 0\n", ""},
        {"gw_k_x_1.asc gw_k_x_1 0\n", ""},
        {"gw_storage_coeff_1.asc gw_storage_coeff_1 0\n", ""}},
       {"SurfaceRoutingModel", "river_depth", "groundwater_flow", "gw_k_x_1", "groundwater_flow",
        "gw_storage_coeff_1"}},
      {"an early module stops, the later ones are still looked through",
       {{"[standard_grids]\n21", "[standard_grids]\n19"},
        {"river_depth.asc river_depth 0\n", ""},
        {"gw_k_x_1.asc gw_k_x_1 0\n", ""},
        {"[variable_grids]\n4 ", "[variable_grids]\n3 "},
        {"slidefraction1.asc slidefraction1 0 0\n0\n1\n", ""}},
       {"snow_model", "slidefraction1", "SurfaceRoutingModel", "river_depth", "groundwater_flow",
        "gw_k_x_1"}},
      {"the solute inputs of a module's tracer set-up",
       {{"[standard_grids]\n21", "[standard_grids]\n19"},
        {"chl_input concflux_tracer_1_input 0 readcode = 0 defaultValue = 2.0\n", ""},
        {"oxy_input concflux_tracer_2_input 0 readcode = 0 defaultValue = 0.5\n", ""}},
       {"irrigation", "concflux_tracer_1_input", "irrigation", "concflux_tracer_2_input"}},
  };
  for (const Case& k : cases) {
    ExampleBasinCopy basin;
    std::string control = kalmo_test::ReadTextFile(basin.ControlFile());
    for (const Edit& e : k.edits) {
      const auto at = control.find(e.from);
      ASSERT_NE(at, std::string::npos) << k.label << ": " << e.from;
      control.replace(at, std::string(e.from).size(), e.to);
    }
    kalmo_test::WriteTextFile(basin.ControlFile(), control);
    CapturedLog captured;
    EXPECT_EQ(kalmo_test::ThrownCode([&] {
                ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                                      richards::RichardsRun());
              }),
              33)
        << k.label;
    const std::string console = captured.console();
    const auto count = [&console](const std::string& text) {
      std::size_t n = 0;
      for (auto at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(count("the couplings of the modules do not close: "), 1u) << k.label << console;
    EXPECT_EQ(count("not found in memory"), 0u) << k.label << console;
    // In the order of the modules' set-up.
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < k.missing.size(); i += 2) {
      const std::string text = "module " + std::string(k.missing[i]) + " requires the grid " +
                               k.missing[i + 1] +
                               ", which no active module provides and the grid registry does "
                               "not hold";
      EXPECT_EQ(count(text), 1u) << k.label << ": " << text << "\n" << console;
      const auto at = console.find(text);
      EXPECT_TRUE(at == std::string::npos || at > last) << k.label << ": " << text;
      last = at == std::string::npos ? last : at;
    }
    EXPECT_EQ(count(", which "), k.missing.size() / 2) << k.label << console;
  }
}

}  // namespace
