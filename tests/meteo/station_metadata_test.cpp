// What a station file's header says of its stations, checked at set-up: two
// stations of one name or at one place, an altitude that marks an unknown
// one, a station far outside the grid. Each is named in a WARNING; the
// methods that cannot use it refuse the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteo/precicorr.h"
#include "meteo_scene.h"

using meteo_test::Scene;
using meteo_test::Section;
using meteo_test::Station;

namespace {

constexpr int kRows = 12, kColumns = 16;
constexpr double kXll = 600000, kYll = 5200000, kCell = 500;  // 8000 m x 6000 m

// Four stations over the basin, at altitudes a valley has.
std::vector<Station> Four() {
  return {{601000, 5201000, 520},
          {607000, 5201500, 610},
          {601500, 5205000, 980},
          {606500, 5205500, 1240}};
}

struct Case {
  const char* what;
  int method;
  std::vector<Station> stations;
  std::vector<std::string> names;
  double radius;
  int code;  // 0: the run goes on
  std::vector<std::string> logged;
};

std::string MethodLine(int method) {
  if (method == 10 || method == 11) return "1000 2000 0 1 50";
  if (method == 12) return "0.02";
  return "-";
}

TEST(StationMetadata, EachFindingIsNamedAndWhatAMethodCannotUseIsRefused) {
  auto with = [](std::vector<Station> s, std::size_t i, Station changed) {
    s[i] = changed;
    return s;
  };
  const std::vector<Station> four = Four();
  const std::vector<Case> cases = {
      {"clean", 1, four, {"Outlet", "Bridge", "Alp", "Ridge"}, 20000, 0, {}},
      {"one name twice",
       1,
       four,
       {"Alp", "Bridge", "Alp", "Ridge"},
       20000,
       0,
       {": 1 name given to more than one station: \"Alp\" (stations 1, "
        "3); messages name them by name and number"}},
      {"one place twice",
       4,
       with(four, 3, {601500, 5205000, 1240}),
       {},
       20000,
       0,
       {": 1 place with more than one station (the same x and y): x=601500, y=5205000: s3 (3), "
        "s4 (4); if one station is given twice"}},
      {"a marker altitude, idw",
       1,
       with(four, 1, {607000, 5201500, -9999}),
       {},
       20000,
       0,
       {": the altitude of 1 station marks an unknown altitude (below -500 m or above 9000 m): "
        "s2 (2) -9999; interpolation method 1 does not use station altitudes"}},
      {"a marker altitude, regression",
       10,
       with(four, 1, {607000, 5201500, -999}),
       {},
       20000,
       73,
       {": the altitude of 1 station marks an unknown altitude",
        "s2 (2) -999; interpolation method 10 computes with the stations' altitudes"}},
      {"a marker altitude, idw and regression",
       11,
       with(four, 2, {601500, 5205000, 99999}),
       {},
       20000,
       73,
       {"s3 (3) 99999; interpolation method 11 computes with"}},
      {"a marker altitude, lapse rate",
       12,
       with(four, 0, {601000, 5201000, -9999}),
       {},
       20000,
       73,
       {"s1 (1) -9999; interpolation method 12 computes with"}},
      // 25 km south of the grid, with a search radius of 20 km.
      {"far outside",
       1,
       with(four, 3, {606500, 5175000, 1240}),
       {},
       20000,
       0,
       {": 1 station lies far outside the grid, farther from it than 20000 m (the larger of the "
        "search radius and the grid's longer side): s4 (4) 25000 m; check their coordinates"}},
      // With a search radius of 2 km the grid's 8 km count.
      {"far outside a short radius",
       1,
       with(four, 3, {616500, 5205500, 1240}),
       {},
       2000,
       0,
       {"farther from it than 8000 m", "s4 (4) 8500 m"}},
      {"near enough", 1, with(four, 3, {626000, 5205500, 1240}), {}, 20000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    s.stationNames = c.names;
    Section section;
    section.method = c.method;
    section.methodLine = MethodLine(c.method);
    section.radius = c.radius;
    std::vector<double> values;
    for (std::size_t i = 0; i < c.stations.size(); ++i) values.push_back(3.0 + i);
    section.stationLines = {s.WriteStations("st.txt", c.stations, {values})};
    EXPECT_EQ(s.Build(section), c.code) << s.console();
    for (const std::string& text : c.logged) EXPECT_TRUE(s.Logged(text)) << s.console();
    if (c.logged.empty()) {
      EXPECT_FALSE(s.Logged("for temperature: ")) << s.console();
    }
  }
}

// The mesh of the bilinear method holds one station at each of its places:
// a second station there is refused, naming both, and not only by the
// unequal columns it leaves.
TEST(StationMetadata, MeshMethodRefusesTwoStationsAtOnePlace) {
  Scene s(kRows, kColumns, kXll - 500, kYll - 500, kCell);
  std::vector<Station> mesh = meteo_test::MeshStations(kXll, kYll);
  mesh.push_back(mesh[6]);
  Section section;
  section.method = 5;
  section.stationLines = {
      s.WriteStations("mesh.txt", mesh, {std::vector<double>(mesh.size(), 1.0)})};
  EXPECT_EQ(s.Build(section), 70) << s.console();
  EXPECT_TRUE(s.Logged(": 1 place with more than one station (the same x and y): x=" +
                       meteo_test::Number(mesh[6].x) + ", y=" + meteo_test::Number(mesh[6].y) +
                       ": s7 (7), s21 (21); interpolation method 5 needs a place of its own for "
                       "every station of its mesh"))
      << s.console();
}

}  // namespace
