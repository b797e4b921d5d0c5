// Precipitation correction: which correction a configuration of inputs
// gets, the station values by hand, the refit of the elevation regression
// against numpy's least squares, and the grid correction.
#include "meteo/precicorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domain_builder.h"
#include "meteo_scene.h"

using meteo_test::Number;
using meteo_test::Scene;
using meteo_test::Section;
using meteo_test::Station;

namespace {

// The basin is 14 cells of 500 m wide and 12 high, so 7000 m by 6000 m. Mesh() places its stations
// by fixed offsets of up to 6100 m and 5400 m from the corner, so a smaller basin or cell size
// would push stations outside it.
constexpr int kRows = 12, kColumns = 14;
constexpr double kXll = 500000, kYll = 5200000, kCell = 500;
// Station values outside [-N, N] count as missing. The tests write -20000 or 20000 for a gap and
// expect -N - 1, that is -10000, once the value has been read. Comparisons with -N therefore tell
// a gap from a value.
constexpr double N = 9999;
constexpr const char* kGifLine = "8.916787e-5 0.0767528404 127 6e-6 0.098";

// A 3 x 3 mesh of stations over the basin, at different altitudes.
std::vector<Station> Mesh() {
  // Station numbers follow the order of insertion: i runs downwards, so s1 to s3 have the largest
  // y, s4 to s6 the middle one and s7 to s9 the smallest. s1 is at 690 m, s5 at 640 m and s7 at
  // 450 m. The value lists of the tests rely on this order.
  std::vector<Station> s;
  // Neighbours are 2700 m apart in x and 2400 m in y, and the search radii of 100 m and 1500 m
  // used below depend on that spacing. The 15 m added at every second station keeps the altitude
  // from being an exact plane in x and y, which a regression on altitude could not tell from a
  // trend plane.
  for (int i = 2; i >= 0; --i)
    for (int j = 0; j < 3; ++j)
      s.push_back({kXll + 700 + 2700.0 * j, kYll + 600 + 2400.0 * i,
                   450 + 120.0 * i + 70.0 * j + 15 * ((i + j) % 2)});
  return s;
}

// The settings of the correction section together with the expected factor, so that a test writes
// its input and computes its expectation from the same numbers. The defaults give clearly
// different factors for rain and snow, which makes a wrong choice of pair visible.
struct Pairs {
  int on = 1;
  double threshold = 0.5, rainConstant = 1.1, rainSlope = 0.02, snowConstant = 1.4,
         snowSlope = 0.05;
  // The values count by their position. SectionSwitchAndErrors writes the same six values without
  // the words behind them, so the order here must stay: switch, threshold, constant and slope for
  // rain, then constant and slope for snow.
  std::string Text() const {
    return "[precipitation_correction]\n" + std::to_string(on) + "  do_it\n" + Number(threshold) +
           "  Grenztemperatur\n" + Number(rainConstant) + "  Konstante Regen\n" +
           Number(rainSlope) + "  Anstieg Regen\n" + Number(snowConstant) + "  Konstante Schnee\n" +
           Number(snowSlope) + "  Anstieg Schnee\n";
  }
  // Only a temperature above the threshold takes the rain pair. With the defaults, 3 degrees and
  // wind 4 give 4 * 0.02 + 1.1 = 1.18, while -2 degrees and the same wind give 4 * 0.05 + 1.4 =
  // 1.6. A temperature of exactly 0.5 is snow.
  double Factor(double t, double u) const {
    return t > threshold ? u * rainSlope + rainConstant : u * snowSlope + snowConstant;
  }
};

// Interpolators built from sections of the test's choosing, and the
// correction over them, in one basin.
struct CorrectionRun {
  // Declared first and so destroyed last: the interpolators and the correction work with the
  // scene's registry, grids and directory and must be gone before it.
  Scene s{kRows, kColumns, kXll, kYll, kCell};
  // The sections of the inputs added so far. Add() appends to it and rewrites the whole control
  // file; Build() writes it followed by the correction section but does not keep that section
  // here.
  std::string control;
  std::vector<std::unique_ptr<meteointerpol>> owned;
  // Inputs are numbered from 1, so entry 0 is a null pointer here and an empty name in names. The
  // two vectors must grow together, because an index found in one is used in the other. The
  // objects belong to owned.
  std::vector<meteointerpol*> inputs{nullptr};
  std::vector<std::string> names{""};
  std::unique_ptr<precicorrclass> correction;
  // Starts at -1 so that a constructor which sets no result cannot pass for a success, which is 0.
  int errorWord = -1;

  ~CorrectionRun() {
    // The correction holds plain pointers to the interpolators, so it is cleaned up before them.
    // Build() stores the object even when its constructor reports an error, so Cleanup() also runs
    // on a correction that failed to start.
    if (correction) correction->Cleanup();
    for (auto& input : owned) input->Cleanup();
  }

  // Adds one input and returns a reference that stays valid when more inputs follow, since owned
  // holds pointers and only these move when it grows. Every call has to come before Build(), which
  // hands the list over.
  meteointerpol& Add(const Section& section) {
    control += section.Text();
    // The interpolator gets only its section's name through the arguments and finds the rest in
    // the control file, so the file has to hold the new section before the object is built.
    kalmo_test::WriteTextFile(s.dir.file("run.ctl"), control);
    MeteoInterpolatorArgs args = s.args;
    args.inputName = section.name;
    // Each input needs a registry entry of its own for its result; the entry is looked up anew for
    // every input because those before it have taken theirs.
    args.resultEntry = s.FirstFree();
    int error = -1;
    owned.push_back(std::make_unique<meteointerpol>(error, args));
    // An EXPECT and not an ASSERT, because googletest's ASSERT macros return without a value and
    // cannot stand in a function that returns a reference. After a failure the test goes on with
    // the object as it is.
    EXPECT_EQ(error, 0) << s.console();
    inputs.push_back(owned.back().get());
    names.push_back(section.name);
    return *owned.back();
  }
  meteointerpol& AddStations(const std::string& name, int method, const std::vector<double>& values,
                             double radius = 1e9, const std::vector<Station>& stations = Mesh()) {
    // Writes a file with a single record, so such an input serves one time step. The default
    // radius of 1e9 m reaches every station from anywhere in the basin; a test of missing values
    // has to pass a smaller one.
    Section section;
    section.name = name;
    section.method = method;
    section.radius = radius;
    // Only the methods that need a line of their own get one here. The other methods keep the
    // default of Section.
    if (method == 10 || method == 11) section.methodLine = "600 1500 50 0 30";
    if (method == 12) section.methodLine = "-0.0065";
    section.stationLines = {s.WriteStations(name + ".txt", stations, {values})};
    return Add(section);
  }
  // Method 9 from one grid file filled per cell.
  meteointerpol& AddGridList(const std::string& name, const std::function<double(int, int)>& fill) {
    // Both files are made here: the grid with row 1 as its first row of values, and a list that
    // names this grid for each date of the scene, so the input is the same in every step. The fill
    // function is called for every cell, outside the basin too.
    std::string grid = "ncols " + std::to_string(kColumns) + "\nnrows " + std::to_string(kRows) +
                       "\nxllcorner " + Number(kXll) + "\nyllcorner " + Number(kYll) +
                       "\ncellsize " + Number(kCell) + "\nnodata_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) grid.append(" ").append(Number(fill(r, c)));
      grid += "\n";
    }
    kalmo_test::WriteTextFile(s.dir.file(name + ".asc"), grid);
    std::string list = meteo_test::Header(1);
    for (int k = 0; k < Scene::kSteps; ++k)
      list += meteo_test::DateText(s.Date(k)) + " " + s.dir.file(name + ".asc") + "\n";
    kalmo_test::WriteTextFile(s.dir.file(name + ".list"), list);
    Section section;
    section.name = name;
    section.method = 9;
    section.stationLines = {s.dir.file(name + ".list")};
    section.methodLine = kGifLine;
    return Add(section);
  }

  // Usual way in; the overload with a text lets a test write a section that is incomplete or holds
  // impossible values.
  int Build(const Pairs& pairs) { return Build(pairs.Text()); }
  int Build(const std::string& text) {
    // Writes the control file anew from the collected inputs and this section. The correction is
    // constructed after that, and its error code is returned rather than thrown, so a test can ask
    // for a failure by its number.
    kalmo_test::WriteTextFile(s.dir.file("run.ctl"), control + text);
    PrecipitationCorrectionArgs a;
    a.base = s.args.base;
    a.interpolators = inputs;
    a.inputNames = names;
    // The whole basin belongs to this one process: own rows 1 to 12, with the same corner and cell
    // size as the scene, so that no part of the correction is left to another rank.
    a.base.domain = kalmo_test::DomainBuilder(a.base.domain)
                        .Size(kColumns, kRows)
                        .OwnRows(1, kRows)
                        .Corner(kXll, kYll)
                        .CellSize(kCell)
                        .RowExtents(&s.extents);
    a.regionCount = 1;
    a.registry = s.registry.data();
    correction = std::make_unique<precicorrclass>(errorWord, a);
    // The refit samples the uppermost segment up to the basin's highest altitude. Starting at 0
    // keeps negative entries of the elevation grid, such as a nodata value, from becoming the
    // maximum. A test that wants another top has to set it after Build().
    double top = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) top = std::max(top, s.dem[r][c]);
    correction->SetMaximumElevation(top);
    return errorWord;
  }

  // One step in the application's order.
  void Step(bool superposition) {
    // The regressions come first because the station correction may refit the precipitation's
    // coefficients and needs those of temperature and wind for it. Computed afterwards, they would
    // replace the refitted ones by uncorrected ones.
    for (auto& input : owned)
      if (FitsStepRegression(input->Method())) input->ComputeEDRRegression(0);
    // The station correction has to precede the interpolation, which then spreads corrected
    // values. Where the inputs call for the grid correction this call changes nothing, so running
    // both below still applies the factor once. With superposition the grid correction alone does
    // the work.
    if (!superposition) correction->CorrectStationPrecipitation();
    for (auto& input : owned) input->InterpolateTimeStep(s.Date(0));
    if (superposition || correction->GridCorrection()) correction->CorrectGridPrecipitation();
  }

  // Finds a grid by name whether an interpolator wrote it or the test put it into the registry.
  // Entries without a grid are passed over, and the result is null when the name is not found.
  Grid Get(const std::string& name) {
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i)
      if (s.registry[i].internalName == name && s.registry[i].grid) return s.registry[i].grid;
    return nullptr;
  }
  meteointerpol& Input(const std::string& name) {
    for (std::size_t i = 1; i < names.size(); ++i)
      if (names[i] == name) return *inputs[i];
    // A wrong name ends the test with an exception, because there is no input to return a
    // reference to.
    throw std::runtime_error("no input " + name);
  }
  // Calls f for the cells of the basin only. Cells outside it are neither interpolated nor
  // corrected, so a comparison there would say nothing about the factor.
  template <typename F>
  void ForValidCells(F f) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (s.Computed(r, c)) f(r, c);
  }
};

void ExpectRelative(double actual, double expected, double relative, const std::string& what) {
  // The bound scales with the expected value: 1.8 at 1e-12 allows 1.8e-12. For an expected 0 it
  // shrinks to about 1e-300, which in practice demands an exact zero and still hands EXPECT_NEAR a
  // positive bound.
  EXPECT_NEAR(actual, expected, relative * std::max(std::fabs(expected), 1e-300) + 1e-300) << what;
}
// Relative to the size of precipitation values, where a value comes out of
// the cancellation of larger terms.
void ExpectClose(double actual, double expected, const std::string& what) {
  // The 1 added to the size leaves a bound of 1e-11 at an expected 0, where ExpectRelative would
  // accept nothing but zero. At 5 the bound is 6e-11.
  EXPECT_NEAR(actual, expected, 1e-11 * (std::fabs(expected) + 1)) << what;
}

// The ways an input can reach the correction. The first two are interpolators in the list of
// inputs, the third is a grid known to the registry alone, and kAbsent means that the run gets
// nothing under that name.
enum class Source { kStation, kGridList, kRegistry, kAbsent };
const char* SourceName(Source s) {
  switch (s) {
    case Source::kStation:
      return "station input";
    case Source::kGridList:
      return "method 9";
    case Source::kRegistry:
      return "registry grid";
    case Source::kAbsent:
      return "absent";
  }
  return "";
}

// Varied precipitation at the stations and on the grid.
const std::vector<double> kRain = {0, 1.5, 3.2, 0.7, 5, 2.2, 0.1, 4.4, 1.0};
// Runs from 1.13 in cell (1,1) to 2.62 in cell (12,14) and is nowhere 0, so a factor that is
// missing or applied twice changes every cell.
double RainCell(int r, int c) { return 1 + 0.1 * r + 0.03 * c; }

// Gives one value for the whole basin, so that the expected factor is a single number whichever
// way the input arrives.
void Provide(CorrectionRun& run, const std::string& name, Source source, double uniform) {
  auto fill = [uniform](int, int) { return uniform; };
  switch (source) {
    case Source::kStation:
      // Thiessen: the uniform value exactly.
      run.AddStations(name, 4, std::vector<double>(9, uniform));
      break;
    case Source::kGridList:
      run.AddGridList(name, fill);
      break;
    case Source::kRegistry:
      // No interpolator stands behind this grid, so the correction can find it only by its name in
      // the registry. That is what separates this source from method 9, which also supplies whole
      // grids but is listed as an input.
      run.s.AddGrid(name, fill);
      break;
    case Source::kAbsent:
      break;
  }
}

// Unlike temperature and wind, precipitation varies over the basin. Distance weighting is linear
// in the station values, so weighting corrected stations gives the corrected grid up to rounding,
// and one expectation serves both kinds of correction.
void ProvidePrecipitation(CorrectionRun& run, Source source) {
  switch (source) {
    case Source::kStation:
      run.AddStations("precipitation", 1, kRain);
      break;
    case Source::kGridList:
      run.AddGridList("precipitation", RainCell);
      break;
    case Source::kRegistry:
      run.s.AddGrid("precipitation", RainCell);
      break;
    case Source::kAbsent:
      break;
  }
}

}  // namespace

// Every way of having precipitation, temperature and wind speed, with
// regional superposition on and off: the grid-correction flag, which
// correction runs, and that the step's grid is the uncorrected one times
// the factor, exactly once.
TEST(PrecipitationCorrection, ConfigurationsCorrectOnce) {
  const Source all[] = {Source::kStation, Source::kGridList, Source::kRegistry, Source::kAbsent};
  int runs = 0;
  for (Source p : {Source::kStation, Source::kGridList, Source::kRegistry})
    for (Source t : all)
      for (Source u : all)
        for (bool superposition : {false, true}) {
          SCOPED_TRACE(std::string("precipitation ") + SourceName(p) + ", temperature " +
                       SourceName(t) + ", wind " + SourceName(u) +
                       (superposition ? ", superposition on" : ", superposition off"));
          // Superposition on goes with snow and off with rain, so both pairs are used: 4 * 0.05 +
          // 1.4 = 1.6 and 4 * 0.02 + 1.1 = 1.18.
          const double temperature = superposition ? -2.0 : 3.0, wind = 4.0;
          Pairs pairs;
          CorrectionRun plain, corrected;
          // Two runs with the same inputs, of which the first has the correction switched off. Its
          // grid is the reference, so the test needs no second implementation of the
          // interpolation.
          for (CorrectionRun* run : {&plain, &corrected}) {
            ProvidePrecipitation(*run, p);
            Provide(*run, "temperature", t, temperature);
            Provide(*run, "wind_speed", u, wind);
            pairs.on = run == &plain ? 0 : 1;
            ASSERT_EQ(run->Build(pairs), 0) << run->s.console();
            run->Step(superposition);
          }
          // Station values can be corrected only if all that goes into the factor is known at
          // stations. An absent input does no harm, since a fixed substitute takes its place, but
          // a single gridded one moves the correction to the grid.
          const bool stationsOnly = p == Source::kStation &&
                                    (t == Source::kStation || t == Source::kAbsent) &&
                                    (u == Source::kStation || u == Source::kAbsent);
          EXPECT_EQ(corrected.correction->GridCorrection(), !stationsOnly);
          EXPECT_EQ(corrected.correction->TemperatureMissing(), t == Source::kAbsent ? 1 : 0);
          EXPECT_EQ(corrected.correction->WindMissing(), u == Source::kAbsent ? 1 : 0);
          // An absent temperature counts as one degree above the threshold, here 1.5, and so as
          // rain; an absent wind counts as 0. With both absent the factor is the rain constant,
          // 1.1.
          const double f = pairs.Factor(t == Source::kAbsent ? pairs.threshold + 1 : temperature,
                                        u == Source::kAbsent ? 0 : wind);
          const Grid before = plain.Get("precipitation"), after = corrected.Get("precipitation");
          corrected.ForValidCells([&](int r, int c) {
            ExpectRelative(after[r][c], f * before[r][c], 1e-12,
                           std::to_string(r) + "," + std::to_string(c));
          });
          if (p == Source::kStation) {
            // The station values may differ from the uncorrected ones only where the station
            // correction ran. If they had changed before a grid correction as well, the grid would
            // carry the factor squared, for rain 1.18 * 1.18 = 1.3924.
            const bool stationRan = stationsOnly && !superposition;
            const auto& b = plain.Input("precipitation").Stations().File(0).values;
            const auto& a = corrected.Input("precipitation").Stations().File(0).values;
            // Stations are numbered from 1, so element 0 holds no station value and is left out.
            for (std::size_t i = 1; i < a.size(); ++i)
              EXPECT_DOUBLE_EQ(a[i], stationRan ? f * b[i] : b[i]) << "station " << i;
          }
          ++runs;
        }
  // 3 sources of precipitation, 4 of temperature, 4 of wind and 2 settings of superposition make
  // 96. The count shows that no combination was skipped.
  EXPECT_EQ(runs, 96);
}

// Rain and snow pairs at the stations, the threshold itself counting as
// snow; temperature or wind missing at a station, or missing altogether.
TEST(PrecipitationCorrection, StationValuesByHand) {
  const Pairs k;
  // Each special case has its own station: s3 lies exactly at the threshold, s4 has no
  // precipitation, s5 no temperature and s6 no wind speed. The last three stations are alike and
  // show the plain rain case.
  const std::vector<double> P = {2, 4, 3, -20000, 6, 5, 1, 1, 1};
  const std::vector<double> T = {5, -1, k.threshold, 5, -20000, 5, 5, 5, 5};
  const std::vector<double> U = {3, 2, 1, 3, 3, -20000, 3, 3, 3};
  struct Case {
    const char* what;
    bool temperature, wind;
    std::vector<double> expected;
  };
  // The factor for rain at wind 3: 3 * 0.02 + 1.1 = 1.16. Station 1 thus goes from 2 to 2.32, and
  // station 2, as snow at wind 2, from 4 to 4 * 1.5 = 6.
  const double rain3 = 3 * k.rainSlope + k.rainConstant;
  const Case cases[] = {
      {"both",
       true,
       true,
       {2 * rain3, 4 * (2 * k.snowSlope + k.snowConstant), 3 * (k.snowSlope + k.snowConstant),
        -N - 1, 6 * rain3, 5 * k.rainConstant, rain3, rain3, rain3}},
      {"no temperature",
       false,
       true,
       {2 * rain3, 4 * (2 * k.rainSlope + k.rainConstant), 3 * (k.rainSlope + k.rainConstant),
        -N - 1, 6 * rain3, 5 * k.rainConstant, rain3, rain3, rain3}},
      {"no wind",
       true,
       false,
       {2 * k.rainConstant, 4 * k.snowConstant, 3 * k.snowConstant, -N - 1, 6 * k.rainConstant,
        5 * k.rainConstant, k.rainConstant, k.rainConstant, k.rainConstant}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionRun run;
    run.AddStations("precipitation", 4, P);
    // Each precipitation station sees only its own temperature and wind.
    if (c.temperature) run.AddStations("temperature", 1, T, 100);
    if (c.wind) run.AddStations("wind_speed", 1, U, 100);
    ASSERT_EQ(run.Build(k), 0) << run.s.console();
    EXPECT_FALSE(run.correction->GridCorrection());
    EXPECT_EQ(run.correction->StationCount(), 9);
    // Called directly and not through Step(), since the values are checked at the stations and no
    // grid is needed.
    run.correction->CorrectStationPrecipitation();
    const auto& values = run.Input("precipitation").Stations().File(0).values;
    for (std::size_t i = 1; i <= 9; ++i)
      EXPECT_DOUBLE_EQ(values[i], c.expected[i - 1]) << "station " << i;
    // The grid correction is not this run's: it corrects nothing twice.
    if (c.temperature) {
      // These arrays also count from 1. s3 keeps its reading at the threshold, while s5 shows the
      // substitute that makes it rain, 0.5 + 1 = 1.5.
      EXPECT_DOUBLE_EQ(run.correction->StationTemperatures()[3], k.threshold);
      EXPECT_DOUBLE_EQ(run.correction->StationTemperatures()[5], k.threshold + 1);
    }
    if (c.wind) {
      EXPECT_DOUBLE_EQ(run.correction->StationWindSpeeds()[6], 0);
    }
  }
}

namespace {

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping ones count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// numpy's distance weighting (1/d^2) of the mesh's values at its stations.
std::vector<double> MeshIdw(const std::vector<double>& values) {
  // The points are the mesh stations themselves, so the result holds one value for each
  // precipitation station, in station order. The comma is left out before the first point, when
  // the text is still only the opening bracket.
  std::string points = "[";
  for (const Station& st : Mesh())
    points += (points.size() > 1 ? ",[" : "[") + Number(st.x) + "," + Number(st.y) + "," +
              Number(st.z) + "]";
  return meteo_test::Reference("idw", "{\"stations\":" + meteo_test::JsonStations(Mesh(), values) +
                                          ",\"nodata\":9999,\"weight\":2,\"radius\":1e9,"
                                          "\"points\":" +
                                          points + "]}");
}

}  // namespace

// A temperature or wind station without a value is left out of what the
// correction takes at the precipitation stations (numpy's weighting of the
// others); without any value the rain pair and no wind apply, reported once
// at the first station; a precipitation station without a value stays so.
TEST(PrecipitationCorrection, StationsWithoutValueAreLeftOut) {
  const Pairs k;
  const std::vector<double> P = {2, 4, 3, -20000, 6, 5, 1, 1, 1};
  struct Case {
    const char* what;
    std::vector<double> T, U;
    const char* reported;
  };
  const std::vector<double> T = {5, -1, 0.2, 5, 0.9, 5, -2, 5, 3};
  const std::vector<double> U = {3, 2, 1, 3, 3, 2.5, 3, 3, 1};
  // Only one station of one input lacks its value in the first two cases. Index 4 is s5 and index
  // 5 is s6, because these vectors count from 0.
  std::vector<double> temperatureGap = T, windGap = U;
  temperatureGap[4] = -20000;
  windGap[5] = -20000;
  const std::vector<double> none(9, -20000);
  const Case cases[] = {
      {"temperature station 5", temperatureGap, U, nullptr},
      {"wind station 6", T, windGap, nullptr},
      {"no temperature", none, U,
       "no value of temperature at precipitation station s1 (1) (no station of temperature with "
       "a value in reach); the rain pair applies there"},
      {"no wind", T, none,
       "no value of wind_speed at precipitation station s1 (1) (no station of wind_speed with a "
       "value in reach); the wind speed is taken as 0 there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionRun run;
    run.AddStations("precipitation", 4, P);
    run.AddStations("temperature", 1, c.T);
    run.AddStations("wind_speed", 1, c.U);
    ASSERT_EQ(run.Build(k), 0) << run.s.console();
    run.correction->CorrectStationPrecipitation();
    const std::vector<double> t = MeshIdw(c.T), u = MeshIdw(c.U);
    const auto& values = run.Input("precipitation").Stations().File(0).values;
    for (std::size_t i = 1; i <= 9; ++i) {
      // The reference marks a point without any value by a number below -N, and the same
      // substitutes as in the correction take its place. Where other stations do have values,
      // their weighting decides: s5 without its own 0.9 becomes rain or snow by its neighbours.
      const double ti = t[i - 1] < -N ? k.threshold + 1 : t[i - 1];
      const double ui = u[i - 1] < -N ? 0 : u[i - 1];
      const double expected = P[i - 1] < -N ? -N - 1 : P[i - 1] * k.Factor(ti, ui);
      // The bound follows the expected value. No expected value is 0 here, as each precipitation
      // is positive or the marker, so the bound is never 0.
      EXPECT_NEAR(values[i], expected, 1e-12 * std::fabs(expected)) << "station " << i;
    }
    // Another step reports nothing more.
    run.correction->CorrectStationPrecipitation();
    // The second correction has to come after the value checks, because values refers to the
    // input's own numbers and would show whatever another correction makes of them.
    const std::string console = run.s.console();
    EXPECT_EQ(Occurrences(console, "no value of "), c.reported ? 1u : 0u) << console;
    if (c.reported) {
      EXPECT_EQ(Occurrences(console,
                            std::string("precipitation_correction 15.3.2023 12. h: ") + c.reported),
                1u)
          << console;
    }
  }
}

namespace {

// A regression and its profiles, as the refit cases give them.
struct RefitCase {
  // Entries 1, 2 and 3 of a and b are the intercepts and gradients below H1, between the two
  // heights and above H2; entry 0 is unused. The flags say which profiles exist, whether a trend
  // plane is given and whether the refit is expected to give up with a warning.
  const char* what;
  double H1, H2;
  std::array<double, 4> a, b;
  double top;
  bool temperature = true, wind = true, trend = false;
  bool warns = false;
};

std::string Json(const RefitCase& c, const Pairs& k, const std::array<double, 3>& trend) {
  auto list = [](const std::array<double, 4>& v) {
    return "[" + Number(v[0]) + "," + Number(v[1]) + "," + Number(v[2]) + "," + Number(v[3]) + "]";
  };
  std::string t = "{\"H1\":" + Number(c.H1) + ",\"H2\":" + Number(c.H2) + ",\"a\":" + list(c.a) +
                  ",\"b\":" + list(c.b) + ",\"top\":" + Number(c.top) +
                  ",\"N\":9999,\"NT\":9999,\"NU\":9999,\"threshold\":" + Number(k.threshold) +
                  ",\"rain\":[" + Number(k.rainConstant) + "," + Number(k.rainSlope) +
                  "],\"snow\":[" + Number(k.snowConstant) + "," + Number(k.snowSlope) + "]";
  // The two profiles are written out here and must equal those the tests pass to SetProfile(): 8
  // falling 0.006 per metre and 2 rising 0.002 per metre. Changing one side alone makes the
  // reference answer another question.
  t += c.temperature ? ",\"temperature\":[8,-0.006]" : ",\"temperature\":null";
  t += c.wind ? ",\"wind\":[2,0.002]" : ",\"wind\":null";
  t += c.trend ? ",\"trend\":[" + Number(trend[0]) + "," + Number(trend[1]) + "," +
                     Number(trend[2]) + "]"
               : ",\"trend\":null";
  return t + "}";
}

std::vector<double> Reference(const std::string& json) {
  // Passes the case to the script through a file and reads back plain numbers: four intercepts,
  // four gradients, H2, three trend coefficients and the number of samples, 13 in all. After a
  // failed run the vector may be shorter, so callers check its size before they index it.
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("in.json"), json);
  int status = -1;
  std::istringstream out(kalmo_test::RunPython("precipitation_correction.py",
                                               "refit " + dir.file("in.json"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (std::string word; out >> word;) values.push_back(std::stod(word));
  return values;
}

// A straight profile over the elevation: value0 + gradient z, whatever the
// position.
void SetProfile(meteointerpol& input, double value0, double gradient) {
  // All three segments get the same line, so it does not matter where the inversion heights lie.
  // With 8 and -0.006 the temperature is 2 at 1000 m and reaches the threshold 0.5 at 1250 m,
  // above which precipitation is snow. The trend fields hold the no-value marker.
  RegressionCoefficients c;
  c.intercepts = {0, value0, value0, value0};
  c.gradients = {0, gradient, gradient, gradient};
  c.lowerInversionHeight = c.upperInversionHeight = 0;
  c.trendConstant = c.trendX = c.trendY = -N - 1;
  c.trendPlane = false;
  input.UseRegression(c);
}

}  // namespace

// A precipitation station whose altitude marks an unknown one (-9999) is
// refused where the correction takes temperature or wind speed at the
// stations' altitudes (an elevation regression, a lapse rate, the gradient
// files), naming the station and the input; distance weighting takes no
// altitude and the run goes on.
TEST(PrecipitationCorrection, UnknownStationAltitudeIsRefusedWhereTheCorrectionUsesIt) {
  std::vector<Station> stations = Mesh();
  // Only the precipitation file has the unknown altitude, at s5. Temperature and wind keep the
  // normal mesh, so the refusal can come only from the altitudes at which the correction would
  // take temperature.
  stations[4].z = -9999;
  const std::vector<double> values(9, 2.0);
  // Wind speed stays at method 1 throughout, so the message has a single input to name. Method 1
  // expects the code 0 and no message, the other two the code 73.
  for (int method : {1, 11, 12}) {
    SCOPED_TRACE(method);
    CorrectionRun run;
    run.AddStations("precipitation", 1, values, 1e9, stations);
    run.AddStations("temperature", method, values);
    run.AddStations("wind_speed", 1, values);
    EXPECT_EQ(run.Build(Pairs{}), method == 1 ? 0 : 73) << run.s.console();
    EXPECT_EQ(run.s.Logged("[precipitation_correction]: the altitude of 1 station of " +
                           run.s.dir.file("precipitation.txt") +
                           " marks an unknown altitude (below -500 m or above 9000 m): s5 (5) "
                           "-9999; the correction takes temperature at the altitudes of the "
                           "precipitation stations (interpolation method " +
                           std::to_string(method) + ")"),
              method != 1)
        << run.s.console();
  }
}

// The refit of the regression against numpy.polyfit on the same sample
// points: with and without a lower segment, the sampling of segment 3, the
// straight middle segment, the moved and the kept upper inversion height,
// flat segments, spans that are no spans, and the trend plane.
TEST(PrecipitationCorrection, RegressionRefitAsNumpy) {
  // Constant, x and y coefficient of the trend plane. They are used where a case asks for it;
  // otherwise the three fields hold -N - 1.
  const std::array<double, 3> trend = {1.3, 2e-6, -1e-6};
  const RefitCase cases[] = {
      {"lower segment, straight middle",
       600,
       1500,
       {0, 1.0, 1.6, 3.4},
       {0, 0.002, 0.001, 0.0008},
       2400},
      {"flat lower segment", 600, 1500, {0, 1.8, 1.6, 3.4}, {0, 0, 0.001, 0.0008}, 2400},
      {"flat upper segment", 600, 1500, {0, 1.0, 1.6, 3.4}, {0, 0.002, 0.001, 0}, 2400},
      {"segment 3 sampled up to twice H2",
       600,
       1500,
       {0, 1.0, 1.6, 3.4},
       {0, 0.002, 0.001, 0.0008},
       1900},
      {"no lower segment, H2 moves", 0, 1500, {0, 2.2, 2.2, 3.0}, {0, 0, 0.0015, 0.0009}, 2400},
      {"H2 kept", -50, 1200, {0, 1.5, 1.5, 1.5}, {0, 0, 0.001, 0.001}, 2400, false, false},
      {"basin below H2", 0, 2600, {0, 2.2, 2.2, 3.0}, {0, 0, 0.0015, 0.0009}, 1100},
      {"H2 at 0", 0, 0, {0, 2.2, 2.2, 3.0}, {0, 0, 0.0015, 0.0009}, 2400, true, true, false, true},
      {"H2 below 0",
       -200,
       -100,
       {0, 2.2, 2.2, 3.0},
       {0, 0, 0.0015, 0.0009},
       2400,
       true,
       true,
       false,
       true},
      {"H2 at H1",
       800,
       800,
       {0, 1.0, 1.6, 3.4},
       {0, 0.002, 0.001, 0.0008},
       2400,
       true,
       true,
       false,
       true},
      {"top just above H2", 0, 1500, {0, 2.2, 2.2, 3.0}, {0, 0, 0.0015, 0.0009}, 1500.0001},
      {"trend plane",
       600,
       1500,
       {0, 1.0, 1.6, 3.4},
       {0, 0.002, 0.001, 0.0008},
       2400,
       true,
       true,
       true},
      {"trend plane, no lower segment",
       0,
       1500,
       {0, 2.2, 2.2, 3.0},
       {0, 0, 0.0015, 0.0009},
       2400,
       true,
       true,
       true},
      {"no regression", 600, 1500, {0, -N - 1, 1.6, 3.4}, {0, 0.002, 0.001, 0.0008}, 2400},
  };
  const Pairs k;
  for (const RefitCase& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionRun run;
    // The station values do not matter for the fit here: no regression is computed from them, and
    // the coefficients of the case are set directly before the correction.
    meteointerpol& p = run.AddStations("precipitation", 10, kRain);
    if (c.temperature) SetProfile(run.AddStations("temperature", 10, kRain), 8, -0.006);
    if (c.wind) SetProfile(run.AddStations("wind_speed", 10, kRain), 2, 0.002);
    ASSERT_EQ(run.Build(k), 0) << run.s.console();
    // Has to follow Build(), which sets the top from the elevation grid and would overwrite the
    // value of the case.
    run.correction->SetMaximumElevation(c.top);
    RegressionCoefficients given;
    given.intercepts = c.a;
    given.gradients = c.b;
    given.lowerInversionHeight = c.H1;
    given.upperInversionHeight = c.H2;
    given.trendConstant = c.trend ? trend[0] : -N - 1;
    given.trendX = c.trend ? trend[1] : -N - 1;
    given.trendY = c.trend ? trend[2] : -N - 1;
    given.trendPlane = c.trend;
    p.UseRegression(given);
    // A copy, not a reference, so that the later comparison shows whether the correction changed
    // the stations. For method 10 it acts on the coefficients alone.
    const std::vector<double> values = p.Stations().File(0).values;
    run.correction->CorrectStationPrecipitation();
    const std::vector<double> ref = Reference(Json(c, k, trend));
    ASSERT_EQ(ref.size(), 13u);
    double H1 = 0, H2 = 0, a[4], b[4];
    p.GetRegressionCoefficients(1, H1, H2, a, b);
    // The lower inversion height is compared exactly, because the refit leaves it as given; only
    // the upper one may move.
    EXPECT_EQ(H1, c.H1);
    for (int i = 0; i < 4; ++i) {
      const std::string index = std::to_string(i);
      ExpectRelative(a[i], ref[static_cast<std::size_t>(i)], 1e-10, "a" + index);
      ExpectRelative(b[i], ref[static_cast<std::size_t>(4 + i)], 1e-9, "b" + index);
    }
    ExpectRelative(H2, ref[8], 1e-10, "H2");
    if (c.trend) {
      ExpectRelative(p.Regression().trendConstant, ref[9], 1e-10, "trend constant");
      ExpectRelative(p.Regression().trendX, ref[10], 1e-10, "trend x");
      ExpectRelative(p.Regression().trendY, ref[11], 1e-10, "trend y");
    } else {
      EXPECT_EQ(p.Regression().trendConstant, -N - 1);
    }
    if (std::string(c.what) == "H2 kept") {
      // In this case segments 2 and 3 are the same line, 1.5 + 0.001 z, and without temperature
      // and wind the factor is 1.1 everywhere. The lines have no single crossing that could give a
      // new height, so 1200 remains.
      EXPECT_EQ(H2, c.H2);
    }
    if (std::string(c.what) == "no lower segment, H2 moves") {
      // Here the two lines have different gradients, 0.0015 and 0.0009, and the factor changes
      // with the altitude. A shift of more than 1 m makes sure that the comparison with numpy
      // covers a height that really moved.
      EXPECT_GT(std::fabs(H2 - c.H2), 1);
    }
    // However close the basin's top to H2, the samples stay few.
    EXPECT_LE(ref[12], 2 * precicorrclass::kMaxSegmentSamples);
    // Method 10 keeps the station values; the warning comes once a run.
    EXPECT_EQ(p.Stations().File(0).values, values);
    // The coefficients have been compared by now, so a second correction can be used just to see
    // whether the warning is repeated.
    run.correction->CorrectStationPrecipitation();
    const std::string console = run.s.console();
    const std::size_t warning = console.find("keeps its uncorrected coefficients");
    EXPECT_EQ(warning != std::string::npos, c.warns);
    if (c.warns) {
      EXPECT_EQ(console.find("keeps its uncorrected coefficients", warning + 1), std::string::npos);
    }
  }
}

// With the same temperature and wind everywhere the factor is one number:
// every station method, the regression methods with their trend plane, and
// the gradient file of methods 6 and 8 give the uncorrected grid times it.
TEST(PrecipitationCorrection, UniformFactorForEveryStationMethod) {
  // The rain depends on altitude and position, with a sine on top so that no plane fits it
  // exactly. A method that applied the factor to only part of its terms could not hide behind a
  // flat field.
  std::vector<double> rain, gradients;
  for (const Station& st : Mesh()) {
    rain.push_back(0.8 + 0.004 * (st.z - 400) + 2e-4 * (st.x - kXll) - 1e-4 * (st.y - kYll) +
                   0.3 * std::sin(st.x));
    gradients.push_back(0.002 + 1e-7 * (st.x - kXll));
  }
  for (int method : {1, 4, 6, 8, 10, 11}) {
    SCOPED_TRACE(method);
    Pairs pairs;
    CorrectionRun plain, corrected;
    for (CorrectionRun* run : {&plain, &corrected}) {
      // Built by hand because methods 6 and 8 need a second station file with gradients, which
      // AddStations() does not offer. The gradient term is added to the value at a cell, so it
      // needs the same factor.
      Section section;
      section.name = "precipitation";
      section.method = method;
      section.stationLines = {run->s.WriteStations("p.txt", Mesh(), {rain})};
      if (method == 6 || method == 8)
        section.stationLines.push_back(run->s.WriteStations("g.txt", Mesh(), {gradients}));
      if (method == 10 || method == 11) section.methodLine = "600 1500 50 0 30";
      run->Add(section);
      run->AddStations("temperature", 4, std::vector<double>(9, 3.0));
      run->AddStations("wind_speed", 4, std::vector<double>(9, 4.0));
      pairs.on = run == &plain ? 0 : 1;
      ASSERT_EQ(run->Build(pairs), 0) << run->s.console();
      run->Step(false);
    }
    // Guards the point of the test: if the stations gave no trend plane, the constant would be
    // -10000 and the comparison would pass without touching the plane.
    if (method == 10 || method == 11) {
      EXPECT_GE(plain.Input("precipitation").Regression().trendConstant, -N)
          << "a trend plane to correct";
    }
    const double f = pairs.Factor(3.0, 4.0);
    const Grid before = plain.Get("precipitation"), after = corrected.Get("precipitation");
    corrected.ForValidCells([&](int r, int c) {
      // Takes the looser of the two comparisons, because the trend plane multiplies coordinates in
      // the millions and the small precipitation is what is left after large terms cancel.
      ExpectClose(after[r][c], f * before[r][c], std::to_string(r) + "," + std::to_string(c));
    });
  }
}

// Temperature changing with the elevation from rain to snow: the corrected
// regression is numpy's refit, and the interpolated grid follows it, trend
// plane included.
TEST(PrecipitationCorrection, GridFollowsTheRefittedRegression) {
  std::vector<double> rain;
  for (const Station& st : Mesh())
    rain.push_back(0.5 + 0.004 * (st.z - 400) + 3e-4 * (st.x - kXll) - 2e-4 * (st.y - kYll));
  const Pairs k;
  CorrectionRun run;
  meteointerpol& p = run.AddStations("precipitation", 10, rain);
  meteointerpol& t = run.AddStations("temperature", 10, rain);
  meteointerpol& u = run.AddStations("wind_speed", 10, rain);
  ASSERT_EQ(run.Build(k), 0) << run.s.console();
  // Only the precipitation gets a regression from its stations. Temperature and wind get straight
  // profiles instead, as the reference script expects; their own station values are placeholders.
  p.ComputeEDRRegression(0);
  SetProfile(t, 8, -0.006);
  SetProfile(u, 2, 0.002);
  ASSERT_GE(p.Regression().trendConstant, -N);
  // Takes the coefficients before the correction overwrites them, since the reference has to start
  // from the uncorrected regression. The three flags at the end ask for temperature, wind and the
  // trend plane.
  RefitCase c{"computed",
              p.Regression().lowerInversionHeight,
              p.Regression().upperInversionHeight,
              p.Regression().intercepts,
              p.Regression().gradients,
              run.correction->MaximumElevation(),
              true,
              true,
              true};
  const std::array<double, 3> trend = {p.Regression().trendConstant, p.Regression().trendX,
                                       p.Regression().trendY};
  const std::vector<double> ref = Reference(Json(c, k, trend));
  ASSERT_EQ(ref.size(), 13u);
  run.correction->CorrectStationPrecipitation();
  p.InterpolateTimeStep(run.s.Date(0));
  // The lower height stays the computed one, while the upper one is taken from the refit. With the
  // old upper height, cells between the two would be compared with the wrong segment.
  const double L = c.H1, U = ref[8];
  int rainCells = 0, snowCells = 0;
  run.ForValidCells([&](int r, int col) {
    const double x = run.s.coordX[r][col], y = run.s.coordY[r][col], z = run.s.dem[r][col];
    // The trend constant already contains the intercept of the lowest segment. Cells below L
    // therefore add only their gradient term, while the other two segments first take ref[1] off
    // and put their own intercept in its place. A cell exactly at L or U belongs to the middle.
    const double base = ref[9] + ref[10] * x + ref[11] * y;
    const double expected = z > U   ? base - ref[1] + ref[3] + ref[7] * z
                            : z < L ? base + ref[5] * z
                                    : base - ref[1] + ref[2] + ref[6] * z;
    ExpectRelative(p.ResultGrid()[r][col], expected, 1e-9,
                   std::to_string(r) + "," + std::to_string(col));
    (8 - 0.006 * z > k.threshold ? rainCells : snowCells) += 1;
  });
  EXPECT_GT(rainCells, 0);
}

namespace {

// Registry grids only: precipitation, temperature about the threshold and
// wind, with a few cells at the model's nodata.
void GridsOnly(CorrectionRun& run) {
  run.s.AddGrid("precipitation",
                [](int r, int c) { return r == 4 && c == 5 ? kNodata : RainCell(r, c); });
  // On the diagonal r = c the temperature is exactly 0.5, the threshold, so these cells test that
  // equality means snow. Steps of 0.25 are exact in binary, so no rounding moves them to the other
  // side.
  run.s.AddGrid("temperature",
                [](int r, int c) { return r == 6 && c == 2 ? kNodata : 0.5 + 0.25 * (r - c); });
  // Wind speeds from 0 to 3 in steps of 0.5. The three nodata cells lie apart, so each one tests a
  // single missing input.
  run.s.AddGrid("wind_speed",
                [](int r, int c) { return r == 3 && c == 9 ? kNodata : 0.5 * ((r + c) % 7); });
}

}  // namespace

// On the grid: the pair by the cell's temperature (the threshold itself is
// snow), cells without temperature or wind value as rain without wind,
// cells at the nodata value left alone, and the result the same whatever
// the number of threads.
TEST(PrecipitationCorrection, GridCorrectionCells) {
  const Pairs k;
  std::vector<double> results[2];
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    CorrectionRun run;
    GridsOnly(run);
    ASSERT_EQ(run.Build(k), 0) << run.s.console();
    EXPECT_TRUE(run.correction->GridCorrection());
    EXPECT_EQ(run.correction->InputCount(), 0);
    const int before = omp_get_max_threads();
    // The thread count belongs to the whole process and is put back after the correction, so that
    // later tests do not run with the number set here.
    omp_set_num_threads(threads);
    run.correction->CorrectStationPrecipitation();  // not this run's: nothing
    run.correction->CorrectGridPrecipitation();
    omp_set_num_threads(before);
    const Grid P = run.Get("precipitation"), T = run.Get("temperature"), U = run.Get("wind_speed");
    int snow = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        // The comparison picks the list: 0 for one thread, 1 for four. All cells go in, those
        // outside the basin too, so a stray write there would show up as a difference between the
        // lists.
        results[threads == 4].push_back(P[r][c]);
        if (!run.s.Computed(r, c)) {
          EXPECT_EQ(P[r][c], RainCell(r, c)) << "outside the basin";
          continue;
        }
        if (r == 4 && c == 5) {
          EXPECT_EQ(P[r][c], kNodata);
          continue;
        }
        const double t = T[r][c] == kNodata ? k.threshold + 1 : T[r][c];
        const double u = U[r][c] == kNodata ? 0 : U[r][c];
        snow += t > k.threshold ? 0 : 1;
        EXPECT_DOUBLE_EQ(P[r][c], RainCell(r, c) * k.Factor(t, u)) << r << "," << c;
      }
    // Makes sure that the snow pair was used in a fair number of cells and not just the rain pair.
    EXPECT_GT(snow, 10);
  }
  // Exact equality is right here: each cell is corrected from its own three values alone, so the
  // order in which threads take the cells cannot change the rounding.
  EXPECT_EQ(results[0], results[1]);
}

// Interpolated temperature and wind without any station in reach carry the
// no-value marker: those cells take the rain pair and no wind, instead of a
// factor from the marker.
TEST(PrecipitationCorrection, GridCorrectionOverMissingValues) {
  const Pairs k;
  CorrectionRun run;
  run.s.AddGrid("precipitation", RainCell);
  // Stations of the upper rows only, reaching 1500 m.
  run.AddStations("temperature", 1, {-3, -2.5, -3.5, 20000, 20000, 20000, 20000, 20000, 20000},
                  1500);
  // The wind stations with values lie 2400 m from the temperature stations with values. With a
  // reach of 1500 m the two strips overlap, a point halfway being 1200 m from both, so there are
  // cells with both values and cells that lack one.
  run.AddStations("wind_speed", 1, {20000, 20000, 20000, 6, 6.5, 5.5, 20000, 20000, 20000}, 1500);
  ASSERT_EQ(run.Build(k), 0) << run.s.console();
  run.Step(false);
  const Grid P = run.Get("precipitation"), T = run.Get("temperature"), U = run.Get("wind_speed");
  int missingT = 0, missingU = 0, both = 0;
  run.ForValidCells([&](int r, int c) {
    const bool noT = T[r][c] < -N, noU = U[r][c] < -N;
    missingT += noT;
    missingU += noU;
    both += !noT && !noU;
    const double f = k.Factor(noT ? k.threshold + 1 : T[r][c], noU ? 0 : U[r][c]);
    EXPECT_DOUBLE_EQ(P[r][c], RainCell(r, c) * f) << r << "," << c;
  });
  EXPECT_GT(missingT, 0);
  EXPECT_GT(missingU, 0);
  EXPECT_GT(both, 0);
}

// The nodata limit of the grid correction: that of the last input when
// precipitation is no input, the model's nodata without any input.
TEST(PrecipitationCorrection, GridNodataLimit) {
  const Pairs k;
  for (bool withInput : {false, true}) {
    SCOPED_TRACE(withInput);
    CorrectionRun run;
    run.s.AddGrid("precipitation", [](int r, int c) {
      return r == 2 && c == 3 ? -500.0 : r == 2 && c == 4 ? kNodata : RainCell(r, c);
    });
    Section wind;
    wind.name = "wind_speed";
    wind.method = 4;
    // Sets the limit to -400 for this input alone. The cell with -500 lies below it and stays, but
    // without the input it is corrected as an ordinary value, to -500 * 1.1 = -550. The cell at
    // the model's nodata stays in both runs.
    wind.nodata = 400;
    wind.stationLines = {run.s.WriteStations("u.txt", Mesh(), {std::vector<double>(9, 2.0)})};
    if (withInput) run.Add(wind);
    ASSERT_EQ(run.Build(k), 0);
    run.Step(false);
    const Grid P = run.Get("precipitation");
    // No temperature is given, so rain applies in both runs: 2 * 0.02 + 1.1 = 1.14 with the wind
    // input and 1.1 without it.
    const double f = k.Factor(k.threshold + 1, withInput ? 2.0 : 0.0);
    // Below -400, the wind input's limit, nothing is corrected.
    EXPECT_DOUBLE_EQ(P[2][3], withInput ? -500.0 : -500.0 * f);
    EXPECT_EQ(P[2][4], kNodata);
    EXPECT_DOUBLE_EQ(P[2][5], RainCell(2, 5) * f);
  }
}

// The section: its six lines, the switch 0 that allocates nothing and
// changes nothing, and the errors that go to the error word.
TEST(PrecipitationCorrection, SectionSwitchAndErrors) {
  {
    CorrectionRun run;
    run.AddStations("precipitation", 1, kRain);
    Pairs off;
    off.on = 0;
    ASSERT_EQ(run.Build(off), 0);
    EXPECT_EQ(run.correction->Settings().correctionSwitch, 0);
    EXPECT_TRUE(run.correction->Intercepts().empty());
    EXPECT_TRUE(run.correction->StationTemperatures().empty());
    EXPECT_EQ(run.correction->PrecipitationGrid(), nullptr);
    // Copied on purpose: a reference would be compared with itself and could not show a change.
    const auto values = run.Input("precipitation").Stations().File(0).values;
    run.correction->CorrectStationPrecipitation();
    EXPECT_EQ(run.Input("precipitation").Stations().File(0).values, values);
    // There is no precipitation grid when the switch is 0, so the call has to return before it
    // uses one.
    run.correction->CorrectGridPrecipitation();
    EXPECT_TRUE(run.s.Logged("file precicorr, compiled at "));
  }
  {
    CorrectionRun run;
    run.AddStations("precipitation", 1, kRain);
    ASSERT_EQ(run.Build("[precipitation_correction]\n1\n-0.5\n1.05\n0.01\n1.3\n0.04 snow\n"), 0);
    precicorrclass& c = *run.correction;
    EXPECT_EQ(c.Settings().correctionSwitch, 1);
    EXPECT_DOUBLE_EQ(c.Settings().thresholdTemperature, -0.5);
    EXPECT_DOUBLE_EQ(c.Settings().rainConstant, 1.05);
    EXPECT_DOUBLE_EQ(c.Settings().rainSlope, 0.01);
    EXPECT_DOUBLE_EQ(c.Settings().snowConstant, 1.3);
    EXPECT_DOUBLE_EQ(c.Settings().snowSlope, 0.04);
    // Indices count from 1, as in the list of inputs, and -1 stands for an input that is not among
    // them.
    EXPECT_EQ(c.PrecipitationIndex(), 1);
    EXPECT_EQ(c.TemperatureIndex(), -1);
    EXPECT_EQ(c.WindIndex(), -1);
    EXPECT_EQ(c.PrecipitationMethod(), InterpolationMethod::kIdw);
    c.SetMaximumElevation(1234.5);
    EXPECT_EQ(c.MaximumElevation(), 1234.5);
  }
  // One wrong configuration with the code and the message it should give. The flag says whether a
  // precipitation input is added before the correction is built.
  struct Failure {
    const char* what;
    std::string text;
    bool precipitation;
    int code;
    const char* message;
  };
  // The positions 24 and 26 in two of the messages count from the top of the control file, where
  // the section of the precipitation input comes first and takes up 20 lines. If Section::Text()
  // writes more or fewer, these numbers shift with it.
  const Failure failures[] = {
      {"no section", "[other]\n1\n", true, 17, "[precipitation_correction]"},
      {"unreadable value", "[precipitation_correction]\n1\n0\n1.1\nslope\n", true, 17,
       "Anstieg Regen fuer [precipitation_correction]"},
      {"no precipitation at all", Pairs().Text(), false, 33, "precipitation"},
      // A sign typed wrong took all precipitation from the basin.
      {"negative rain constant", "[precipitation_correction]\n1\n0\n-1.02\n0.015\n1.08\n0.08\n",
       true, 17,
       "impossible value in control file run.ctl, line 24, section [precipitation_correction], "
       "Konstante Regen: -1.02 read, expected a number >= 0"},
      {"negative snow constant", "[precipitation_correction]\n1\n0\n1.02\n0.015\n-1.08\n0.08\n",
       true, 17,
       "impossible value in control file run.ctl, line 26, section [precipitation_correction], "
       "Konstante Schnee: -1.08 read, expected a number >= 0"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    CorrectionRun run;
    if (f.precipitation) run.AddStations("precipitation", 1, kRain);
    int code = 0;
    EXPECT_NO_THROW(code = run.Build(f.text));
    EXPECT_EQ(code, f.code);
    EXPECT_TRUE(run.s.Logged(kalmo_test::NamingControlFile(f.message, run.s.dir.file("run.ctl"))))
        << run.s.console();
  }
  {
    CorrectionRun run;
    run.AddStations("precipitation", 1, kRain);
    // Changed only after the input has been added, because the interpolator still needs the real
    // control file.
    run.s.args.base.controlFilePath = run.s.dir.file("missing.ctl");
    PrecipitationCorrectionArgs a;
    a.base = run.s.args.base;
    a.registry = run.s.registry.data();
    int code = 0;
    // Built directly with few arguments, as no interpolators or domain are needed to fail at
    // opening the file. The object does not belong to run, whose destructor would otherwise clean
    // it up, so Cleanup() is called by hand.
    precicorrclass missing(code, a);
    EXPECT_EQ(code, 28);
    EXPECT_TRUE(run.s.Logged("error opening " + run.s.dir.file("missing.ctl")));
    missing.Cleanup();
  }
}
