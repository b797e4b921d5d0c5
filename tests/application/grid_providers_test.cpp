// One grid identifier, one provider: a grid line of the control file whose
// identifier another line, a section or the set-up's own grids hold stops
// the set-up naming both. Before, every look-up found the first of them
// and the other was made for nothing (or the set-up's own grid was passed
// over by every module).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "set_up_control_file.h"
#include "test_support.h"

using kalmo_test::BasinOptions;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;

namespace {

// "control file <path>, line <n>, section <section>" of the first line of
// the control file that begins with start.
std::string LinePlace(const std::string& ctl, const std::string& start, const char* section) {
  std::istringstream in(kalmo_test::ReadTextFile(ctl));
  int number = 0;
  for (std::string line; std::getline(in, line);)
    if (++number, line.starts_with(start))
      return "control file " + ctl + ", line " + std::to_string(number) + ", section " + section;
  ADD_FAILURE() << start;
  return {};
}

constexpr const char* kSetUp = "the set-up, which makes that grid itself";

}  // namespace

TEST(GridProviders, AnIdentifierTwoPlacesGiveStopsTheSetUpNamingBoth) {
  struct Case {
    const char* what;
    std::vector<std::string> standard;  // lines after landuse and soil_types
    std::string variable;               // the variable grids' blocks of three lines
    const char* identifier;
    // The providers as the refusal names them, from the control file: each
    // a line's start and its section, or a text of its own.
    std::pair<std::string, const char*> first, second;
  };
  const Case cases[] = {
      {"twice in [standard_grids]",
       {"lu2.asc landuse 0"},
       "",
       "landuse",
       {"landuse.asc landuse", "[standard_grids]"},
       {"lu2.asc landuse", "[standard_grids]"}},
      {"[standard_grids] and [variable_grids]",
       {},
       "v.asc albedo 0 0.3\n0\n0\n",
       "albedo",
       {"albedo albedo", "[standard_grids]"},
       {"v.asc albedo", "[variable_grids]"}},
      {"twice in [variable_grids]",
       {},
       "v1.asc sand 0 1\n0\n0\nv2.asc sand 0 2\n0\n0\n",
       "sand",
       {"v1.asc sand", "[variable_grids]"},
       {"v2.asc sand", "[variable_grids]"}},
      {"[standard_grids] and the zone grid",
       {"z.asc [zone_grid] 0"},
       "",
       "[zone_grid]",
       {"zones.asc", "[zone_grid]"},
       {"z.asc [zone_grid]", "[standard_grids]"}},
      {"[standard_grids] and the division's grid",
       {"m MPIRegions 0 readcode = 0"},
       "",
       "MPIRegions",
       {"m MPIRegions", "[standard_grids]"},
       {kSetUp, nullptr}},
      {"[standard_grids] and the coordinates",
       {"x CoordX 0 readcode = 0"},
       "",
       "CoordX",
       {"x CoordX", "[standard_grids]"},
       {kSetUp, nullptr}},
      {"[variable_grids] and the coordinates",
       {},
       "y CoordY 0 0\n0\n0\n",
       "CoordY",
       {"y CoordY", "[variable_grids]"},
       {kSetUp, nullptr}},
      {"[standard_grids] and the regions' weights",
       {"w regression_weights1 0 readcode = 0"},
       "",
       "regression_weights1",
       {"w regression_weights1", "[standard_grids]"},
       {kSetUp, nullptr}},
      // Without [multilayer_landuse] the land-use grid is its own layer 1.
      {"[standard_grids] and the land use as its only layer",
       {"l1 landuse1 0 readcode = 0"},
       "",
       "landuse1",
       {"l1 landuse1", "[standard_grids]"},
       {"landuse.asc landuse", "[standard_grids]"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BasinOptions o;
    o.standardGrids = c.standard;
    std::string ctl = kalmo_test::WriteBasin(dir.path(), o);
    if (!c.variable.empty()) {
      std::string text = kalmo_test::ReadTextFile(ctl);
      const std::string none = "[variable_grids]\n0\n";
      const auto blocks = std::count(c.variable.begin(), c.variable.end(), '\n') / 3;
      text.replace(text.find(none), none.size(),
                   "[variable_grids]\n" + std::to_string(blocks) + "\n" + c.variable);
      kalmo_test::WriteTextFile(ctl, text);
    }
    auto provider = [&](const std::pair<std::string, const char*>& p) {
      return p.second ? LinePlace(ctl, p.first, p.second) : p.first;
    };
    std::string expected = "grid identifier \"" + std::string(c.identifier) +
                           "\" has two providers, " + provider(c.first) + " and " +
                           provider(c.second);
    if (c.second.first == "landuse.asc landuse")
      expected += " (the land-use grid, landuse1 as the only layer)";
    SetUpReader run(ctl);
    EXPECT_EQ(run.Run(), 17) << c.what << "\n" << run.console();
    EXPECT_TRUE(run.Logged(expected + ": ")) << c.what << "\n" << expected << "\n" << run.console();
  }
}
