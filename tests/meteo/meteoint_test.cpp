/*
 * Drives meteointerpol with control files, station files, grid lists and regression files written
 * to a scratch directory, and checks the settings it reads, the dates and values it steps through,
 * and the codes and messages with which it refuses bad input. A test changes a Section,
 * WriteControl puts it behind a foreign section in run.ctl, and Construct builds the interpolator
 * over the grids Basin registered and returns the thrown code or 0. Construction already stands on
 * the start record, so ReadNextRecord moves past it, while the first read after Rewind gives the
 * start record itself. Expected messages count control file lines, so the line order in
 * Section::Text is part of the expectations.
 */
#include "meteo/meteoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "meteo_test_files.h"
#include "test_support.h"

namespace {

using meteo_test::DateText;
using meteo_test::Header;
using meteo_test::HourlyRecords;
using meteo_test::HoursAfter;
using meteo_test::MeshHeader;
using meteo_test::SameDate;

// Rows and columns count from 1, so a grid over this basin needs 4 x 5 = 20 values with row 0 and
// column 0 unused.
constexpr int kRows = 3, kColumns = 4;
// ModelDate lists hour, day, month, year: this is 22 h on 28 February 2024. The hour and the leap
// year are useful here, as two steps already cross midnight into 29 February.
const ModelDate kStart{22, 28, 2, 2024};
// 28 hours after kStart, since 29 February 2024 lies between. Files that stop earlier end the
// input at their own last record.
const ModelDate kEnd{2, 1, 3, 2024};

// A grid over all rows of the test basin.
class TestGrid {
 public:
  // Row r begins at element r * 5, so row 1 starts at 5 and grid[3][4] is element 19, the last
  // one. The pointer of row 0 stays null, so code that counts rows from 0 must not be run on these
  // grids. A copy of the object would keep row pointers into the source's data, which is why Basin
  // holds these grids through unique_ptr.
  explicit TestGrid(double fill)
      : data_(static_cast<std::size_t>((kRows + 1) * (kColumns + 1)), fill),
        rows_(static_cast<std::size_t>(kRows + 1), nullptr) {
    for (int r = 1; r <= kRows; ++r)
      rows_[r] = &data_[static_cast<std::size_t>(r * (kColumns + 1))];
  }
  // The row table belongs to this object: the pointer holds as long as the TestGrid lives.
  Grid grid() { return rows_.data(); }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// The grids the set-up leaves in the registry before the interpolators.
struct Basin {
  // The entries hold bare pointers into the grids below, so the registry may be used only while
  // this Basin exists.
  GridRegistry registry;
  // Owns the memory behind the registry entries. Holding pointers keeps the address of a TestGrid
  // fixed when the vector grows.
  std::vector<std::unique_ptr<TestGrid>> grids;
  // Skipped grids are given by internal name. Entries are numbered without gaps: with nothing
  // skipped CoordX is entry 4, and without RelCellArea it moves up to entry 3.
  explicit Basin(const std::vector<std::string>& skipped = {}) {
    int entry = 1;
    const std::pair<const char*, const char*> standard[] = {{"zones.asc", "[zone_grid]"},
                                                            {"dem.asc", "[elevation_model]"},
                                                            {"rel.asc", "RelCellArea"},
                                                            {"x.asc", "CoordX"},
                                                            {"y.asc", "CoordY"}};
    for (const auto& [file, internal] : standard) {
      // The entry number is raised only by a grid that is added, so a skipped one leaves no free
      // entry in the middle that FirstFree would return.
      if (std::find(skipped.begin(), skipped.end(), internal) != skipped.end()) continue;
      Add(entry++, file, internal);
    }
  }
  // Fills an entry as a loaded grid with value 1.0 in every cell. An entry in use is overwritten
  // without a check, so a caller picks a free number, such as 6 after the five standard grids.
  void Add(int entry, const std::string& file, const std::string& internal) {
    grids.push_back(std::make_unique<TestGrid>(1.0));
    GridEntry& e = registry[entry];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = file;
    e.internalName = internal;
    e.grid = grids.back()->grid();
    e.firstRow = 1;
    e.lastRow = kRows;
  }
  // Counts from 1 up to the first free entry: 6 after the standard grids, 7 once a test has added
  // one at 6. The loop has no upper bound and needs at least one free entry.
  int FirstFree() {
    int i = 1;
    while (!registry[i].IsFree()) ++i;
    return i;
  }
};

// The section of an input with the lines a test changes.
struct Section {
  // Must match args.inputName for the section to be found; changing just this one gives the test
  // of a section that is absent.
  std::string name = "temperature";
  std::string method = "1";
  // One line for each station file, the file name first. Methods 6 and 8 need two lines here, the
  // residuals before the gradients.
  std::vector<std::string> stationLines;
  // The line whose meaning depends on the method: a regression file name, GIF mapping values,
  // regression parameters or lapse rates.
  std::string methodLine = "regression.txt   the regression file";
  // When false the line is left out altogether and each later line moves up by one, so the
  // interpolator finds the result grid name where it expects its parameters.
  bool hasMethodLine = true;
  std::string writeCode = "0";
  std::string statistic = "temperature.stat 0";
  std::string idwWeight = "2.0";
  std::string nodata = "9999";
  std::string anisotropy = "30  slope\n0.5  b/a\n";
  // Four lines in reading order: limit and replacement below, then limit and replacement above.
  // The replacements differ from the limits so that a mix-up of the two shows.
  std::string limits =
      "-50  lower limit\n-51  lower replacement\n60  upper limit\n61  upper replacement\n";
  // Holds the switch and whatever follows it, so a test can add a method, a row count, table rows
  // or grid names in one text. The value 0 leaves the scenarios off.
  std::string scenarios = "0   SzenUse\n";
  // Text behind the section, added by WriteControl and not by Text. Clearing it lets the control
  // file end with the section, which makes a read past the last line an end of file instead of a
  // read of the next heading.
  std::string after = "[next_section]\n";

  std::string Text() const {
    std::string t = "[" + name + "]\n" + method + "  interpolation method\n";
    for (const std::string& line : stationLines) t += line + "\n";
    if (hasMethodLine) t += methodLine + "\n";
    t += "temperature.asc  name of the result grid\n" + writeCode + "  write code\n";
    t += "1.5  scaling factor\n" + statistic + "  statistics\n" + nodata + "  nodata value\n";
    t += idwWeight + "  idw weight\n0.5  fraction\n50000  maximum distance\n";
    t += anisotropy + limits + scenarios;
    return t;
  }
};

// One interpolator built in a scratch directory.
struct InputRun {
  // The interpolator is the last member and so is destroyed first, while the directory, the log
  // and the registry it was given still exist. The pointers in args refer to members of this
  // object, which its unique_ptr and destructor keep from being copied or moved.
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  Basin basin;
  MeteoInterpolatorArgs args;
  // Starts at a value that is neither 0 nor an expected code, so Construct can tell that the
  // constructor wrote it.
  int errorWord = -1;
  std::unique_ptr<meteointerpol> input;

  // Prepares arguments that succeed once a control file is written: the standard grids, entry 6
  // for the result when nothing is skipped, and the run from kStart to kEnd. Tests change args
  // between this and Construct.
  explicit InputRun(const std::vector<std::string>& skipped = {}) : basin(skipped) {
    args.base.log = &captured.log();
    args.base.controlFilePath = dir.file("run.ctl");
    args.inputName = "temperature";
    args.registry = basin.registry.data();
    // Taken once, here. A test that adds a grid afterwards has to ask FirstFree again, or the
    // result would go to an occupied entry.
    args.resultEntry = basin.FirstFree();
    args.base.domain = kalmo_test::WholeGrid(kColumns, kRows).CellSize(500);
    args.start = kStart;
    args.end = kEnd;
  }
  // Input is null after a failed construction and after FinishXml, and Cleanup is then left out.
  // Otherwise it runs here, before the members it works on are destroyed.
  ~InputRun() {
    if (input) input->Cleanup();
  }
  // Returns the full path, so the result can go straight into a station line or a method line.
  std::string Write(const std::string& name, const std::string& text) {
    kalmo_test::WriteTextFile(dir.file(name), text);
    return dir.file(name);
  }
  // Station files from 10 hours before the start on, hourly up to the end.
  std::string WriteStations(const std::string& name, int stations = 3, int additional = 0) {
    // Fifteen records from hour -10 to hour +4 around kStart: the start is the eleventh record,
    // and four more steps are possible before the file runs out.
    return Write(name, Header(stations, additional) +
                           HourlyRecords(HoursAfter(kStart, -10), 15, stations, additional));
  }
  // The same on the four stations of a mesh.
  std::string WriteMeshStations(const std::string& name, int additional = 0) {
    // Same hours as WriteStations, with the four stations of the mesh in each record. Methods 6
    // and 8 take such files.
    return Write(
        name, MeshHeader(additional) + HourlyRecords(HoursAfter(kStart, -10), 15, 4, additional));
  }
  // The section of another input comes first, so the interpolator has to search for its own
  // heading, and the three lines here shift every line number of the section by three.
  void WriteControl(const Section& section) {
    Write("run.ctl", "[precipitation]\n4\nother.txt\n" + section.Text() + section.after);
  }
  // Returns 0 or the code the constructor threw. Both ways of reporting must agree: errorWord has
  // to equal the thrown code, or be 0 after success. When the constructor throws, input stays
  // null, so later steps must not use it.
  int Construct() {
    try {
      input = std::make_unique<meteointerpol>(errorWord, args);
    } catch (int code) {
      EXPECT_EQ(code, errorWord);
      return code;
    }
    EXPECT_EQ(errorWord, 0);
    return 0;
  }
  std::string console() const { return captured.console(); }
  // The XML file, once the input is released.
  std::string FinishXml() {
    // Releasing the interpolator first lets its closing log entries reach the XML text before that
    // is finished. The reset also keeps the destructor from a second Cleanup.
    if (input) input->Cleanup();
    input.reset();
    return captured.FinishXml();
  }
  // Looks for the text anywhere in the whole console output so far, so a match says nothing about
  // the order of messages.
  bool Logged(const std::string& text) const { return console().find(text) != std::string::npos; }
};

// GetDate writes through four references in the order hour, day, month, year, which is also the
// member order of ModelDate.
ModelDate DateOf(const meteointerpol& input) {
  ModelDate d;
  input.GetDate(d.hour, d.day, d.month, d.year);
  return d;
}

}  // namespace

// Runs one construction for each form of the method line. After the method's own values it checks
// the lines all methods share, which come later in the section: a method that took one line too
// many or too few would read those wrongly.
TEST(MeteoInterpolator, ReadsTheLinesOfEveryMethod) {
  struct Case {
    std::string method;
    std::string methodLine;
    std::function<void(const meteointerpol&)> check;
  };
  // No regression.txt is written for methods 1, 6 and 8, so these cases also need the constructor
  // to succeed with the name alone.
  const std::vector<Case> cases = {
      {"1", "regression.txt",
       [](const meteointerpol& m) {
         EXPECT_EQ(m.Settings().StationFileCount(), 1);
         EXPECT_EQ(m.Stations().RegressionRecords().fileName, "regression.txt");
       }},
      {"6", "regression.txt",
       [](const meteointerpol& m) {
         EXPECT_EQ(m.Settings().StationFileCount(), 2);
         // File numbers count from 0, so this is the second file, whose line carries
         // AdditionalColumns=1.
         EXPECT_EQ(m.Stations().File(1).additionalColumns, 1);
       }},
      {"8", "regression.txt",
       [](const meteointerpol& m) { EXPECT_EQ(m.Settings().StationFileCount(), 2); }},
      {"9", "8.916787e-5 0.0767528404 127 6e-6 0.098",
       [](const meteointerpol& m) {
         const GifValueMapping& v = m.Gif().values;
         EXPECT_DOUBLE_EQ(v.f1, 8.916787e-5);
         EXPECT_DOUBLE_EQ(v.x1, 0.0767528404);
         // The threshold is a whole number, unlike the other four values; 127.5 is refused in
         // SectionErrors.
         EXPECT_EQ(v.threshold, 127);
         EXPECT_DOUBLE_EQ(v.f2, 6e-6);
         EXPECT_DOUBLE_EQ(v.x2, 0.098);
       }},
      {"10", "500 1500 0.1 2 300",
       [](const meteointerpol& m) {
         EXPECT_EQ(m.Settings().lowerInversion, 500);
         EXPECT_EQ(m.Settings().upperInversion, 1500);
         EXPECT_EQ(m.Settings().tolerance, 0.1);
         EXPECT_EQ(m.Settings().overlap, 2);
         EXPECT_EQ(m.Settings().clusterRange, 300);
         // The sixth value is optional, and -9999 marks it as not given.
         EXPECT_EQ(m.Settings().lapseRate, -9999);
       }},
      {"11", "500 1500 0.1 2 300 -0.0065 comment",
       [](const meteointerpol& m) { EXPECT_EQ(m.Settings().lapseRate, -0.0065); }},
      {"12", "-0.0065",
       [](const meteointerpol& m) {
         // Method 12 accepts a lapse rate alone; the inversion and the upper lapse rate then keep
         // -9999.
         EXPECT_EQ(m.Settings().lapseRate, -0.0065);
         EXPECT_EQ(m.Settings().upperInversion, -9999);
         EXPECT_EQ(m.Settings().fixedUpperLapseRate, -9999);
         EXPECT_EQ(m.Settings().precipitationType, 0);
       }},
      {"12", "-0.0065 800 -0.002",
       [](const meteointerpol& m) {
         // Three numbers give lapse rate, inversion height and upper lapse rate in that order. Two
         // numbers are refused, as SectionErrors shows.
         EXPECT_EQ(m.Settings().upperInversion, 800);
         EXPECT_EQ(m.Settings().fixedUpperLapseRate, -0.002);
         EXPECT_EQ(m.Settings().precipitationType, 0);
       }},
      {"12", "0.05 800 0.01 use_P-type_rule",
       [](const meteointerpol& m) {
         // The type word is kept as written, and P-type inside a longer word is enough to set the
         // precipitation type to 1.
         EXPECT_EQ(m.Settings().lapseRateType, "use_P-type_rule");
         EXPECT_EQ(m.Settings().precipitationType, 1);
       }},
      // Another type word is named and adds the lapse rate.
      {"12", "0.05 800 0.01 T-type",
       [](const meteointerpol& m) { EXPECT_EQ(m.Settings().precipitationType, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + c.method + ": " + c.methodLine);
    InputRun run;
    Section s;
    s.method = c.method;
    s.methodLine = c.methodLine;
    // Method 9 reads a dated list of grids instead of station values, so its first file needs a
    // grid name behind each date.
    const bool gridList = c.method == "9";
    const bool mesh = c.method == "6" || c.method == "8";
    // The file has to fit the method: a list with one grid dated kStart for 9, mesh stations for 6
    // and 8, plain stations for the others.
    const std::string first =
        gridList ? run.Write("grids.txt", Header(1) + DateText(kStart) + " grid.asc\n")
        : mesh   ? run.WriteMeshStations("first.txt")
                 : run.WriteStations("first.txt");
    s.stationLines = {first + "  the first file"};
    // The mesh methods read a second file, and its extra column must be announced on the line, or
    // it would count as a station.
    if (mesh)
      s.stationLines.push_back(run.WriteMeshStations("second.txt", 1) + " AdditionalColumns=1");
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    const meteointerpol& m = *run.input;
    // The numbers from here to the upper replacement are the defaults of Section, so a changed
    // default there has to be changed here too.
    EXPECT_EQ(MethodNumber(m.Method()), std::stoi(c.method));
    EXPECT_EQ(m.Settings().resultGridName, "temperature.asc");
    EXPECT_EQ(m.Settings().scalingFactor, 1.5);
    EXPECT_EQ(m.Settings().statisticFileName, "temperature.stat");
    EXPECT_EQ(m.Settings().stationNodata, 9999);
    EXPECT_EQ(m.Settings().idwFraction, 0.5);
    // The station geometry turns the slope into radians; the mesh methods
    // take slope and ratio from the axis-parallel mesh.
    EXPECT_DOUBLE_EQ(m.Geometry().Slope(), gridList ? 30 : mesh ? 0 : 30 * 3.14159265359 / 180);
    // The ratio follows the same split as the slope: 1 for the mesh methods whatever the section
    // says, and the 0.5 of the section for the rest.
    EXPECT_EQ(m.Geometry().Ratio(), mesh ? 1 : 0.5);
    EXPECT_EQ(m.Settings().lowerLimit, -50);
    EXPECT_EQ(m.Settings().lowerReplacement, -51);
    EXPECT_EQ(m.Settings().upperLimit, 60);
    EXPECT_EQ(m.Settings().upperReplacement, 61);
    c.check(m);
  }
}

// Follows one interpolator from registration to release: it takes a registry entry, fills its
// names and write code, presets the grid, and gives the entry back at the end.
TEST(MeteoInterpolator, RegistersTheResultGridAndDescribesTheInput) {
  InputRun run;
  Section s;
  const std::string file = run.WriteStations("stations.txt", 3, 2);
  // The setting counts even behind a comment sign, so a remark on a station line that contains
  // AdditionalColumns= changes how the file is read.
  s.stationLines = {file + "  stations # AdditionalColumns=2 in the comment"};
  // The write code is split into digits: 21 gives units digit 1 and tens digit 2.
  s.writeCode = "21";
  run.WriteControl(s);
  // The scaling grid is recognised by its internal name, which ends in the name of the input. It
  // takes entry 6, the one the result would have had.
  run.basin.Add(6, "scaling.asc", "ScalingGrid_temperature");
  // Entry 6 is now in use, so this gives 7.
  run.args.resultEntry = run.basin.FirstFree();
  ASSERT_EQ(run.Construct(), 0) << run.console();
  EXPECT_EQ(run.input->ScalingGrid(), run.basin.registry[6].grid);
  const GridEntry& e = run.basin.registry[run.args.resultEntry];
  EXPECT_EQ(e.internalName, "temperature");
  EXPECT_EQ(e.fileName, "temperature.asc");
  EXPECT_EQ(e.unitsDigit, 1);
  EXPECT_EQ(e.tensDigit, 2);
  EXPECT_EQ(e.grid, run.input->ResultGrid());
  // A new result grid holds -9999 in every cell, indexed from row 1 and column 1, until an
  // interpolation writes to it.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(e.grid[r][c], -9999);
  EXPECT_EQ(run.input->Stations().File(0).additionalColumns, 2);
  // The whole sentence is compared, padding included: the weight is printed as "  2.0" and the
  // distance with several blanks before 50000.
  EXPECT_EQ(run.input->Description(),
            "temperature interpolated with idw from " + file +
                ", zones from zones.asc, weighting =  2.0,  maxentf =    50000, control file " +
                run.args.base.controlFilePath + ", additional columns: 2");
  EXPECT_TRUE(run.Logged("file meteoint, compiled at "));
  EXPECT_TRUE(run.Logged("initializing interpolator for temperature"));

  // Cleanup comes before the object is destroyed, the same order as in InputRun. After both, the
  // entry must be free for another grid and the log must tell of the release.
  run.input->Cleanup();
  run.input.reset();
  EXPECT_TRUE(run.basin.registry[run.args.resultEntry].IsFree());
  EXPECT_TRUE(run.Logged("deleting interpolator for temperature"));
}

// Compares the complete descriptions for a regression, a mesh and a lapse rate method, each of
// which names different files. The paths are known only at run time, so placeholders in the table
// are replaced before the comparison.
TEST(MeteoInterpolator, DescriptionsOfTheOtherMethods) {
  struct Case {
    std::string method, methodLine, expected;
  };
  // $1 and $2 stand for the first and second station file, $c for the
  // control file.
  const std::vector<Case> cases = {
      {"2", "regression.txt",
       "temperature interpolated with regression from  $r, zones from zones.asc, control file: "
       "$c"},
      {"6", "regression.txt",
       "temperature interpolated with bilinear interpolation of gradients ($2, add. col.: 1) and "
       "residuals ($1, add. col.: 0), linearly combined, zones from zones.asc, control file $c"},
      {"12", "-0.0065",
       "temperature interpolated with Thiessen plus elevation lapserate, all values taken from "
       "$1, control file $c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + c.method);
    InputRun run;
    Section s;
    s.method = c.method;
    const bool mesh = c.method == "6";
    const std::string first =
        mesh ? run.WriteMeshStations("first.txt") : run.WriteStations("first.txt");
    // Written in every case but listed in the section for method 6 alone.
    const std::string second = run.WriteMeshStations("second.txt", 1);
    // Method 2 opens its regression file while being constructed and looks for the start date
    // there, so the file needs a heading and a row for kStart with all eleven coefficients.
    const std::string regression = run.Write(
        "regression.txt", "jr mo heading\n" + DateText(kStart) + " 1 2 3 4 5 6 7 8 9 10 11\n");
    // Only method 2 gets the path of a real file here; the others keep the line of the table.
    s.methodLine = c.method == "2" ? regression : c.methodLine;
    s.stationLines = {first};
    if (c.method == "6") s.stationLines.push_back(second + " AdditionalColumns=1");
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    std::string expected = c.expected;
    // $r stands for the regression file. One occurrence of each key is replaced, which is enough
    // for the texts above, and a key that a text does not use is passed over.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"$1", first},
                                     {"$2", second},
                                     {"$r", regression},
                                     {"$c", run.args.base.controlFilePath}}) {
      const std::size_t at = expected.find(key);
      if (at != std::string::npos) expected.replace(at, key.size(), value);
    }
    EXPECT_EQ(run.input->Description(), expected);
  }
}

// Weights of code 2000 (floor(1000 w)) compare squared distances, 2.0005 as
// 2.0; the radius itself is kept as read.
TEST(MeteoInterpolator, SquaresTheDistanceForWeightCode2000) {
  // floor(1000 x 2.0005) = floor(2000.5) = 2000 still counts as the square, whereas 2.01 gives
  // 2010 and does not.
  for (const auto& [weight, squared] :
       {std::pair<std::string, bool>{"2.0", true}, {"2.0005", true}, {"2.01", false}}) {
    InputRun run;
    Section s;
    s.idwWeight = weight;
    s.stationLines = {run.WriteStations("stations.txt")};
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    // Must stay 50000 for all three weights; the squared form would be 2.5e9 and would also turn
    // up in the description.
    EXPECT_EQ(run.input->Settings().searchRadius, 50000);
    EXPECT_EQ(run.input->Settings().SquaredRadius(), squared);
    EXPECT_NE(run.input->Description().find("maxentf =    50000"), std::string::npos);
  }
}

// Reads a scenario table of two rows and then checks that a switch other than 1 stops the reading
// at the switch.
TEST(MeteoInterpolator, ScenarioTableAndSwitch) {
  InputRun run;
  Section s;
  s.stationLines = {run.WriteStations("stations.txt")};
  // Switch 1, method 3 and a count of 2 rows. A row has 14 numbers: two leading values and twelve
  // monthly ones. Words behind the first row are ignored, and the second row is spread over two
  // lines, 6 + 8 numbers.
  s.scenarios =
      "1  SzenUse\n3  SzenMeth\n2  SzenNum\n"
      "100 200 10 20 30 40 50 60 70 80 90 100 110 -50  first row\n"
      "300 400 0 0 0 0\n0 0 0 0 0 0 0 0\n";
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  const auto& table = run.input->Settings().scenarioTable;
  // Two rows plus the unused row 0, since rows and columns count from 1.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1][1], 100);
  EXPECT_EQ(table[1][2], 200);
  // Monthly values are given in percent and stored as factors: 10 becomes 1 + 10/100 = 1.1, -50
  // becomes 0.5, and 0 in the second row becomes 1.0. The first two columns are kept as read.
  EXPECT_DOUBLE_EQ(table[1][3], 1.1);
  EXPECT_DOUBLE_EQ(table[1][14], 0.5);
  EXPECT_EQ(table[2][1], 300);
  EXPECT_DOUBLE_EQ(table[2][14], 1.0);

  // Any switch but 1 leaves the scenarios off and reads nothing more.
  InputRun off;
  s.stationLines = {off.WriteStations("stations.txt")};
  // The line behind the switch would fail if it were read as a number, so a successful
  // construction shows that it was left alone.
  s.scenarios = "2  SzenUse\nnot a number\n";
  off.WriteControl(s);
  ASSERT_EQ(off.Construct(), 0) << off.console();
  EXPECT_TRUE(off.input->Settings().scenarioTable.empty());
}

// Damages one item of a good section at a time and expects the matching code, text and fatal log
// entry. Codes depend on the place: 17 for an unreadable or impossible line, 49 for station file
// names and method parameters, 48 for scenario data and 53 for the method number.
TEST(MeteoInterpolator, SectionErrors) {
  struct Case {
    std::string what;
    // Gets a section whose first station line already names a readable file, so a case can append
    // to that line or replace it.
    std::function<void(Section&)> change;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing section", [](Section& s) { s.name = "humidity"; }, 17,
       "error in control file, [temperature]; (EOF)not found!"},
      {"unreadable value", [](Section& s) { s.writeCode = "x"; }, 17,
       "error in control file, grid write code for result grid in ; temperaturenot found!"},
      {"statistics without code", [](Section& s) { s.statistic = "t.stat x"; }, 17,
       "name of the statistic result file in ; temperaturenot found!"},
      {"station line without a word", [](Section& s) { s.stationLines = {"   "}; }, 49,
       "error reading station data file name nr. 0 for interpolation of temperature"},
      {"second station line without a word",
       [](Section& s) {
         // Method 6 asks for two files. The added line is empty, and the message counts files from
         // 0, so it names nr. 1.
         s.method = "6";
         s.stationLines.push_back("");
       },
       49, "error reading station data file name nr. 1 for interpolation of temperature"},
      {"regression file name missing", [](Section& s) { s.methodLine = ""; }, 17,
       "name of the regression file in ; temperaturenot found!"},
      {"four GIF values",
       [](Section& s) {
         // Four of the five numbers: the message repeats all defaults so that the user can
         // complete the line.
         s.method = "9";
         s.methodLine = "8.916787e-5 0.0767528404 127 6e-6";
       },
       49,
       "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
       "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation "
       "of temperature"},
      {"four EDR values",
       [](Section& s) {
         // Method 11 needs five numbers and may take a sixth.
         s.method = "11";
         s.methodLine = "500 1500 0.1 2";
       },
       49,
       "error reading the required 5 or 6 regression parameters <lower inversion> <upper "
       "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] "
       "for interpolation of temperature"},
      {"two lapse-rate values",
       [](Section& s) {
         // An inversion height needs its upper lapse rate, so two numbers are neither of the two
         // accepted forms.
         s.method = "12";
         s.methodLine = "-0.0065 800";
       },
       49,
       "error reading the required parameter \"lapse rate\" and/or optional parameters "
       "inversion_hight and fix upper lapse rate for interpolation of temperature"},
      {"no lapse rate",
       [](Section& s) {
         s.method = "12";
         s.methodLine = "none";
       },
       49, "error reading the required parameter \"lapse rate\""},
      // A lapse rate or regression parameter that is no number ran every
      // cell's value into nan.
      {"lapse rate nan",
       [](Section& s) {
         // nan and inf are words that C number parsing accepts, so they need a refusal of their
         // own beside that of plain words.
         s.method = "12";
         s.methodLine = "nan";
       },
       49, "section [temperature], lapse rate parameters: nan read, expected a number"},
      {"regression tolerance inf",
       [](Section& s) {
         s.method = "11";
         s.methodLine = "500 1500 inf 2 100";
       },
       49, "section [temperature], regression parameters: inf read, expected a number"},
      // A number glued to further characters was read as its head (the
      // lapse rate 0,0065 as 0) or cut the line short.
      {"decimal comma in the lapse rate",
       [](Section& s) {
         // Parsing up to the comma would give -0, a lapse rate without effect. The word has to be
         // a number to its last character.
         s.method = "12";
         s.methodLine = "-0,0065 # lapse rate";
       },
       49,
       "unreadable value in control file run.ctl, line 7, section [temperature], lapse rate "
       "parameters: -0,0065 "
       "read, expected a number"},
      {"regression parameter with a unit",
       [](Section& s) {
         s.method = "11";
         s.methodLine = "500 1500m 0.1 2 100";
       },
       49, "section [temperature], regression parameters: 1500m read"},
      {"optional lapse rate glued",
       [](Section& s) {
         // An optional value may be absent but not damaged: -0.005x is refused and not taken for a
         // comment, unlike a word that does not begin as a number.
         s.method = "11";
         s.methodLine = "500 1500 0.1 2 100 -0.005x";
       },
       49, "section [temperature], regression parameters: -0.005x read"},
      {"GIF threshold glued",
       [](Section& s) {
         s.method = "9";
         // The threshold needs a whole number, so the fraction counts as characters left over
         // after 127.
         s.methodLine = "8.916787e-5 0.0767528404 127.5 6e-6 0.098";
       },
       49, "section [temperature], GIF-Mapping parameters: 127.5 read"},
      {"additional columns glued", [](Section& s) { s.stationLines[0] += " AdditionalColumns=2x"; },
       17, "AdditionalColumns=: 2x read"},
      {"IDW weight with a decimal comma", [](Section& s) { s.idwWeight = "2,5"; }, 17,
       "unreadable value in control file run.ctl, line 13, section [temperature], idw-weight: 2,5 "
       "read, "
       "expected a number"},
      // -9999, the nodata value of the grids, left every station value
      // missing in every step.
      {"negative nodata value", [](Section& s) { s.nodata = "-9999"; }, 17,
       "impossible value in control file run.ctl, line 12, section [temperature], nodata value: "
       "-9999 read, "
       "expected a number >= 0 (station values below -N or above N are missing)"},
      // A count that is no number was read as 0, and the file's extra
      // columns as stations.
      {"additional columns not a number",
       [](Section& s) { s.stationLines[0] += " AdditionalColumns=x"; }, 17,
       "unreadable value in control file run.ctl, line 6, section [temperature], "
       "AdditionalColumns=: x read, "
       "expected a whole number >= 0"},
      {"additional columns missing", [](Section& s) { s.stationLines[0] += " AdditionalColumns="; },
       17,
       "unreadable value in control file run.ctl, line 6, section [temperature], "
       "AdditionalColumns=:  read, "
       "expected a whole number >= 0"},
      // A count written otherwise was no count: the file's extra columns were
      // read as stations.
      {"additional columns with blanks around the '='",
       [](Section& s) { s.stationLines[0] += " AdditionalColumns = 2"; }, 17,
       "unreadable value in control file, section [temperature], station file line, "
       "AdditionalColumns: "},
      {"additional columns misspelt",
       [](Section& s) { s.stationLines[0] += " AdditionalColumn=2"; }, 17,
       ", section [temperature], station file line: "
       "\"AdditionalColumn\" read, expected AdditionalColumns; did you mean AdditionalColumns?"},
      {"additional columns in lower case",
       [](Section& s) { s.stationLines[0] += " additionalcolumns=2"; }, 17,
       "did you mean AdditionalColumns?"},
      // A type like P-type added the lapse rate to the dry stations' 0.
      {"method 12 type written otherwise",
       [](Section& s) {
         // p_type is close enough to P-type to be taken for a slip and refused, while T-type in
         // ReadsTheLinesOfEveryMethod is accepted as a different word.
         s.method = "12";
         s.methodLine = "0.05 800 0.01 p_type";
       },
       49,
       ", section [temperature], lapse rate type: \"p_type\" read, "
       "expected P-type; did you mean P-type?"},
      // Limits the wrong way round replaced every value of every step.
      {"lower limit above the upper limit", [](Section& s) { s.limits = "60\n60\n-50\n-50\n"; }, 17,
       "impossible value in control file run.ctl, line 20, section [temperature], upper limit of "
       "results: -50 "
       "read, expected a number >= the lower limit 60"},
      {"twelfth scenario grid missing",
       [](Section& s) {
         // Scenario method 5 takes twelve grid names. Eleven are given, and with nothing after the
         // section the file ends where December is expected.
         s.scenarios = "1\n5\n";
         s.after.clear();
         for (int m = 1; m <= 11; ++m) s.scenarios += "month" + std::to_string(m) + ".asc x\n";
       },
       17,
       "error in control file: scenario grid for month 12 in temperature not found!\nThere have "
       "to be exactly 12 filenames after the sceario application mode\n"},
      {"scenario table short",
       [](Section& s) { s.scenarios = "1\n1\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3\n"; }, 48,
       "error! scenario-data row 2, column 4 in temperature: read error!"},
      {"method 13",
       [](Section& s) {
         // An unknown method has no method line of its own, so the section goes without one.
         s.method = "13";
         s.hasMethodLine = false;
       },
       53, "error! interpolation method has to range from 1..12 (here: 13)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run;
    Section s;
    // Set before the change is applied, because several cases append to the first station line.
    s.stationLines = {run.WriteStations("stations.txt")};
    c.change(s);
    run.WriteControl(s);
    EXPECT_EQ(run.Construct(), c.code);
    // The scratch directory is new for every run, so the path of the control file is passed in
    // here and not written into the table.
    EXPECT_TRUE(run.Logged(kalmo_test::NamingControlFile(c.message, run.dir.file("run.ctl"))))
        << run.console();
    // Comes after the console check because it closes the log. Level 0 is the fatal level.
    const std::string xml = run.FinishXml();
    EXPECT_NE(xml.find("<line level=\"0\""), std::string::npos) << "a FATAL entry";
  }
}

// The method number is refused after the result entry has been filled in, so the entry still bears
// the input's name when the constructor has thrown. The program that catches the code finds it in
// use.
TEST(MeteoInterpolator, MethodOutsideTheRangeFailsAfterRegistering) {
  InputRun run;
  Section s;
  s.method = "13";
  s.hasMethodLine = false;
  s.stationLines = {"unused.txt"};
  run.WriteControl(s);
  EXPECT_EQ(run.Construct(), 53);
  EXPECT_EQ(run.basin.registry[run.args.resultEntry].internalName, "temperature");
}

// A line of the section left out, or a value outside its range, is refused
// naming the section, the line and the word read there, not a line further
// down that the shift reached, nor no place at all.
TEST(MeteoInterpolator, RefusalsNameTheLineAndTheWordRead) {
  struct Case {
    std::string what;
    // Applied to a good section before it is written, as in SectionErrors.
    std::function<void(Section&)> change;
    int code;
    std::string message;
  };
  // The expected line numbers follow from Section::Text: method on 5, station file on 6,
  // parameters on 7, slope on 16, ratio on 17. Values just outside a range are used where there is
  // one: 90.5 for a slope up to 90, and 0 for a ratio that has to be above 0.
  const std::vector<Case> cases = {
      // The lines of an unknown method were read as others' and the
      // write code refused in its stead.
      {"method 0 before a method line", [](Section& s) { s.method = "0"; }, 53,
       "error! interpolation method has to range from 1..12 (here: 0)\ncontrol file run.ctl, "
       "line 5, section [temperature], interpolation method: 0 read, expected a whole number "
       "from 1 to 12"},
      {"no station file name", [](Section& s) { s.stationLines = {""}; }, 49,
       "error reading station data file name nr. 0 for interpolation of temperature\ncontrol "
       "file run.ctl, line 6, section [temperature], station data file name: \"\" read, "
       "expected the name of a station file"},
      {"regression parameters left out",
       [](Section& s) {
         s.method = "10";
         s.hasMethodLine = false;
       },
       49,
       "for interpolation of temperature\ncontrol file run.ctl, line 7, section [temperature], "
       "regression parameters: \"temperature.asc  name of the result grid\" read, expected five "
       "or six numbers"},
      {"GIF-Mapping parameters left out",
       [](Section& s) {
         s.method = "9";
         s.hasMethodLine = false;
       },
       49,
       "x2 (0.098) for interpolation of temperature\ncontrol file run.ctl, line 7, section "
       "[temperature], GIF-Mapping parameters: \"temperature.asc  name of the result grid\" "
       "read, expected five numbers"},
      {"a word for the lapse rate",
       [](Section& s) {
         // A single word that is no number leaves the method without its one required value.
         s.method = "12";
         s.methodLine = "x";
       },
       49,
       "for interpolation of temperature\ncontrol file run.ctl, line 7, section [temperature], "
       "lapse rate parameters: \"x\" read, expected a lapse rate"},
      {"anisotropy slope above 90", [](Section& s) { s.anisotropy = "90.5\n0.5\n"; }, 54,
       "anisotropy slope has to range from -90 to +90 degree \ncontrol file run.ctl, line 16, "
       "section [temperature], slope of the main axis of the anisotropy ellipse: 90.5 read, "
       "expected a number from -90 to 90"},
      {"anisotropy ratio 0", [](Section& s) { s.anisotropy = "30\n0\n"; }, 54,
       "ratio of anisotropy has to range from +1 to >0 liegen\ncontrol file run.ctl, line 17, "
       "section [temperature], anisotropy b/a: 0 read, expected a number above 0, at most 1"},
      // The head of the next section was taken as the grid of December,
      // looked for only in December.
      {"a scenario grid left out",
       [](Section& s) {
         s.scenarios = "1\n5\n";
         for (int m = 1; m <= 11; ++m) s.scenarios += "month" + std::to_string(m) + ".asc\n";
       },
       17,
       "control file run.ctl, line 35, section [temperature], scenario grid for month 12: "
       "\"[next_section]\" read, expected the name of a grid file"},
      {"scenario rows fewer than counted",
       [](Section& s) { s.scenarios = "1\n1\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"; }, 48,
       "error! scenario-data row 2, column 1 in temperature: read error!\ncontrol file run.ctl, "
       "line 26, section [temperature], scenario-data row: \"[next_section]\" read, expected a "
       "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run;
    Section s;
    // The default station line holds even in the cases that replace it, so the rest of the section
    // stays good and one fault is tested at a time.
    s.stationLines = {run.WriteStations("stations.txt")};
    c.change(s);
    run.WriteControl(s);
    EXPECT_EQ(run.Construct(), c.code);
    EXPECT_TRUE(run.Logged(kalmo_test::NamingControlFile(c.message, run.dir.file("run.ctl"))))
        << run.console();
  }
}

// Covers what can fail around the section itself: the control file, the grids that must be in the
// registry, a free entry for the result, and the station file.
TEST(MeteoInterpolator, SetUpErrors) {
  struct Case {
    std::string what;
    // Internal names that Basin leaves out of the registry.
    std::vector<std::string> skipped;
    // Runs after the good control file has been written, so it can redirect the arguments or write
    // the file anew.
    std::function<void(InputRun&)> change;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no control file",
       {},
       [](InputRun& r) { r.args.base.controlFilePath = r.dir.file("no.ctl"); },
       28,
       "error opening "},
      {"no RelCellArea",
       {"RelCellArea"},
       [](InputRun&) {},
       74,
       "Kalmo-RVT no longer works without a RelCellArea-Grid.\n"},
      {"no CoordY", {"CoordY"}, [](InputRun&) {}, 33, "CoordY not found in memory"},
      {"HRU grids missing",
       {},
       [](InputRun& r) { r.args.base.hruSwitch = 1; },
       33,
       "HydrologicResponseUnits not found in memory"},
      {"no registry entry left",
       {},
       [](InputRun& r) { r.args.resultEntry = 1000; },
       12,
       "no free grid in memory,(max. 1000)!"},
      {"station file missing",
       {},
       [](InputRun& r) {
         // A default section that names a file which was not written. It replaces the control file
         // of the loop below.
         Section s;
         s.stationLines = {r.dir.file("missing.txt")};
         r.WriteControl(s);
       },
       49,
       "\nerror opening "},
      // It was read as a file of no lines: "line 2 holds 0 words".
      {"station file a directory",
       {},
       [](InputRun& r) {
         // A directory can be opened for reading on some systems and then yields no data, so it
         // must be refused at the opening, like an absent file.
         Section s;
         s.stationLines = {r.dir.path()};
         r.WriteControl(s);
       },
       49,
       "\nerror opening "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run(c.skipped);
    Section s;
    s.stationLines = {run.WriteStations("stations.txt")};
    run.WriteControl(s);
    // Must follow WriteControl; the other way round, the two cases that write their own control
    // file would be overwritten by the good one.
    c.change(run);
    EXPECT_EQ(run.Construct(), c.code);
    EXPECT_TRUE(run.Logged(c.message)) << run.console();
  }
}

// --- station files and the model clock -----------------------------------------

TEST(MeteoInterpolator, ClockOverAMonthOfHourlyRecordsWithALeapDay) {
  // Midnight on 15 February of a leap year to noon on 10 March, so the steps cross 29 February and
  // a month's end.
  const ModelDate start{0, 15, 2, 2024};
  const ModelDate end{12, 10, 3, 2024};
  InputRun run;
  run.args.start = start;
  run.args.end = end;
  // From ten days before the start to well after the end.
  const ModelDate first = HoursAfter(start, -240);
  Section s;
  // 1200 hourly records are 50 days, from 5 February to the end of 25 March. The end date is thus
  // reached well inside the file, and it is the clock and not the end of the file that stops the
  // run.
  s.stationLines = {run.Write("stations.txt", Header(2) + HourlyRecords(first, 1200, 2))};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  EXPECT_TRUE(SameDate(DateOf(m), start));
  // The start is record 240 counted from 0, ten days of 24 hours into the file. Its values are in
  // place before any read.
  EXPECT_EQ(m.Stations().File(0).values[2], meteo_test::Value(240, 2));

  std::int64_t steps = 0;
  bool leapDay = false;
  // The end shows only after a read, so the test for it comes between the read and the counting.
  // The record of the end date still counts as a step, and the read after it ends the input.
  for (;;) {
    m.ReadNextRecord();
    if (m.IsEndOfInput()) break;
    ++steps;
    const ModelDate expected = HoursAfter(start, steps);
    ASSERT_TRUE(SameDate(DateOf(m), expected)) << DateText(DateOf(m)) << " at step " << steps;
    // The value encodes record and station, so this catches a clock that is right while the values
    // come from a neighbouring record.
    ASSERT_EQ(m.Stations().File(0).values[1], meteo_test::Value(240 + steps, 1));
    leapDay = leapDay || (DateOf(m).month == 2 && DateOf(m).day == 29);
  }
  // 15 Feb 0 h to 10 Mar 12 h: 14 + 10 days in 2024 and 12 hours.
  EXPECT_EQ(steps, 24 * 24 + 12);
  EXPECT_TRUE(leapDay);
  // The read that ends the input leaves the date at the last record.
  EXPECT_TRUE(SameDate(DateOf(m), end));
}

TEST(MeteoInterpolator, BlocksRefillRewindAndEndAtCurrentDate) {
  // 20000 stations: 13 records per block.
  constexpr int kStations = 20000;
  // The more stations a record has, the fewer records a block holds: 13 for 20000 stations, 2 for
  // 120000. With so few, the loop below has to refill the block.
  ASSERT_EQ(StationFile::BlockCapacity(kStations), 13);
  EXPECT_EQ(StationFile::BlockCapacity(120000), 2);
  EXPECT_EQ(StationFile::BlockCapacity(3), 32768);
  InputRun run;
  // The records run from hour -3 to hour +36, so the run ends with data left in the file.
  run.args.end = HoursAfter(kStart, 30);
  Section s;
  s.stationLines = {run.Write(
      "stations.txt", Header(kStations) + HourlyRecords(HoursAfter(kStart, -3), 40, kStations))};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  // The start and the 30 steps after it take 31 records, which cannot fit into fewer than three
  // blocks of 13. Checking the last station shows that whole records survive a change of block.
  for (int step = 1; step <= 30; ++step) {
    m.ReadNextRecord();
    ASSERT_FALSE(m.IsEndOfInput());
    ASSERT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, step)));
    // The start is record 3 of the file, so step n has to show record 3 + n.
    ASSERT_EQ(m.Stations().File(0).values[kStations], meteo_test::Value(3 + step, kStations));
  }
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());

  // A spin-up pass: back to the start record.
  m.Rewind();
  EXPECT_FALSE(m.IsEndOfInput());
  // After a rewind the first read delivers the start record, not the one after it as it does after
  // construction.
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), kStart));
  EXPECT_EQ(m.Stations().File(0).values[1], meteo_test::Value(3, 1));
  m.ReadNextRecord();
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 2)));

  // Ctrl-C choice 1: the next advance ends the input without a new record.
  m.EndAtCurrentDate();
  // The end date is still 28 hours away and data are left, so the call alone ends the input. Date
  // and values stay those of hour +2, record 5 of the file.
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 2)));
  EXPECT_EQ(m.Stations().File(0).values[1], meteo_test::Value(5, 1));
}

// The file covers January to March, 24 x 91 hours in a leap year, and the run starts in May. The
// search reads to the end of the file and writes one dot for each month, three in all.
TEST(MeteoInterpolator, MissingStartDateStopsWith51AfterADotPerMonth) {
  InputRun run;
  run.args.start = ModelDate{0, 1, 5, 2024};
  run.args.end = ModelDate{0, 2, 5, 2024};
  Section s;
  const std::string file =
      run.Write("stations.txt", Header(2) + HourlyRecords(ModelDate{0, 1, 1, 2024}, 24 * 91, 2));
  s.stationLines = {file};
  run.WriteControl(s);
  EXPECT_EQ(run.Construct(), 51);
  EXPECT_TRUE(run.Logged("looking for starting date 1.5.2024 for temperature in " + file + "...\n"))
      << run.console();
  EXPECT_TRUE(run.Logged("\nfile " + file + " dosnt contain date 1.5.2024, hour 0(feof)!"));
  // The message begins with a line break on the console, which stands as a semicolon in the XML
  // attribute.
  const std::string xml = run.FinishXml();
  EXPECT_NE(xml.find("<line level=\"0\" description= \";file "), std::string::npos) << xml;
}

// The refusal says where the run's start stands against the file's dates.
TEST(MeteoInterpolator, MissingStartDateNamesTheFilesDatesAndTheRuns) {
  const ModelDate january{0, 1, 1, 2024};
  // 24 x 91 = 2184 records, which fill January, February and March of 2024.
  const std::string records = HourlyRecords(january, 24 * 91, 2);
  const std::string run = "; the run goes from ";
  struct Case {
    ModelDate start;
    // Tail is the text expected right behind the hour of the start date; it begins with the reason
    // the search stopped.
    std::string records, tail;
  } cases[] = {
      {{0, 1, 5, 2024},
       records,
       "(feof)!\nits 2184 records go from 1.1.2024, hour 0 to 31.3.2024, hour 23" + run +
           "1.5.2024, hour 0 to 3.5.2024, hour 12: the data end before the run's start"},
      {{6, 30, 12, 2023},
       records,
       "(feof)!\nits 2184 records go from 1.1.2024, hour 0 to 31.3.2024, hour 23" + run +
           "30.12.2023, hour 6 to 1.1.2024, hour 18: the data start after the run's start"},
      // 2.1.2024, hour 0 cut out of the series.
      {{0, 2, 1, 2024},
       HourlyRecords(january, 24, 2) + HourlyRecords(HoursAfter(january, 25), 3, 2),
       "(feof)!\nits 27 records go from 1.1.2024, hour 0 to 2.1.2024, hour 3" + run +
           "2.1.2024, hour 0 to 4.1.2024, hour 12: the record of the run's start is missing among "
           "them"},
      {{0, 2, 1, 2024}, "", "(feof)!\nthe file holds no record" + run},
  };
  // The run ends 60 hours after its start: 1.5. 0 h gives 3.5. 12 h, and 30.12. 6 h gives 1.1. 18
  // h of the next year. The case with a gap has 24 records of 1 January and three from 1 h to 3 h
  // on the 2nd, 27 in all. An empty series leaves a file of headings alone.
  for (const Case& c : cases) {
    InputRun input;
    input.args.start = c.start;
    input.args.end = HoursAfter(c.start, 60);
    Section s;
    const std::string file = input.Write("stations.txt", Header(2) + c.records);
    s.stationLines = {file};
    input.WriteControl(s);
    EXPECT_EQ(input.Construct(), 51);
    EXPECT_TRUE(input.Logged(" dosnt contain date " + std::to_string(c.start.day) + "." +
                             std::to_string(c.start.month) + "." + std::to_string(c.start.year) +
                             ", hour " + std::to_string(c.start.hour) + c.tail))
        << input.console();
  }
}

TEST(MeteoInterpolator, ShortRecordGivesMissingValuesAndAWarning) {
  InputRun run;
  Section s;
  std::string records = HourlyRecords(HoursAfter(kStart, -1), 2, 3);
  // One good value, one word that is no number and nothing for the third station. The message
  // counts the last two apart, as unreadable and as missing.
  records += DateText(HoursAfter(kStart, 1)) + " 7.5 x\n";
  // More words than stations are allowed behind the values and are ignored.
  records += DateText(HoursAfter(kStart, 2)) + " 1 2 3 ignored words\n";
  s.stationLines = {run.Write("stations.txt", Header(3) + records)};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 1)));
  EXPECT_EQ(m.Stations().File(0).values[1], 7.5);
  // Both kinds of gap become -10000, the mark of a missing value, and the run goes on.
  EXPECT_EQ(m.Stations().File(0).values[2], -10000);
  EXPECT_EQ(m.Stations().File(0).values[3], -10000);
  EXPECT_TRUE(run.Logged("line 8 of " + m.Stations().File(0).fileName +
                         " for temperature: 1 of 3 station values missing, 1 unreadable"))
      << run.console();
  // The next line stays the next record.
  m.ReadNextRecord();
  // A short line must not be filled up from the line below it, or this record would be lost and
  // the dates would shift.
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 2)));
  EXPECT_EQ(m.Stations().File(0).values[3], 3);
  EXPECT_EQ(m.Stations().File(0).allEqual, 0);
  // Level 2 marks a warning, where a refusal is written with level 0.
  const std::string xml = run.FinishXml();
  EXPECT_NE(xml.find("<line level=\"2\" description= \"line 8 of "), std::string::npos);
}

TEST(MeteoInterpolator, YearsValuesAndTheEndRecord) {
  InputRun run;
  run.args.start = ModelDate{23, 31, 12, 1998};
  run.args.end = ModelDate{5, 1, 1, 2004};
  Section s;
  // Year, month, day and hour come first. Years below 100 have 1900 added. With the nodata value
  // 9999, readings above 9999 or below -9999 are missing. No model step is set in this test, so
  // the gap of four years between records is not refused.
  s.stationLines = {run.Write("stations.txt", Header(3) + "98 12 31 22 1 1 1\n"
                                                          "98 12 31 23 20000 -9999 -10000\n"
                                                          "1999 1 1 0 4 4 -9999.5\n"
                                                          "2003 1 1 0 5 6 7\n"
                                                          "0 5 1 0 1 2 3\n"
                                                          "0 0 0 7 0 0 0\n"
                                                          "trailer text after the end\n")};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  const auto& v = m.Stations().File(0).values;
  EXPECT_TRUE(SameDate(DateOf(m), run.args.start));
  // 20000 lies above 9999 and becomes -10000. The -9999 next to it is exactly the bound and stays
  // as it is.
  EXPECT_EQ(v[1], -10000);
  EXPECT_EQ(v[2], -9999);
  EXPECT_EQ(v[3], -10000);
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), ModelDate{0, 1, 1, 1999}));
  // The third station reads -9999.5 and is missing; the two that count are both 4, so the record
  // passes as equal everywhere.
  EXPECT_EQ(m.Stations().File(0).allEqual, 1);
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), ModelDate{0, 1, 1, 2003}));
  m.ReadNextRecord();
  // A year of 0 with a real month and day is 1900 and an ordinary record. The end record needs
  // year, month and day all 0.
  EXPECT_TRUE(SameDate(DateOf(m), ModelDate{0, 1, 5, 1900}));
  EXPECT_FALSE(m.IsEndOfInput());
  m.ReadNextRecord();
  // The record 0 0 0 ends the data whatever its hour, here 7, and the line of text after it is not
  // read as a record, or it would be refused for its date.
  EXPECT_TRUE(m.IsEndOfInput());
}

TEST(MeteoInterpolator, FileEndingBeforeTheEndDateEndsTheInputAtItsLastRecord) {
  InputRun run;
  run.args.end = HoursAfter(kStart, 100);
  Section s;
  // Three records, hours 0 to 2, and then blank lines, which must count neither as records nor as
  // broken ones. The run itself would go on for 100 hours.
  s.stationLines = {run.Write("stations.txt", Header(2) + HourlyRecords(kStart, 3, 2) + "\n\n")};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0);
  meteointerpol& m = *run.input;
  m.ReadNextRecord();
  m.ReadNextRecord();
  EXPECT_FALSE(m.IsEndOfInput());
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());
  // The date stays at the last record of the file and does not move on to the end of the run.
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 2)));
}

TEST(MeteoInterpolator, StationFileErrors) {
  struct Case {
    std::string what, text;
    int code;
    std::string message;
  };
  const std::string header = Header(3);
  const std::string line3 = header.substr(0, header.find("\nYY", header.find("\nYY") + 1) + 1);
  const std::vector<Case> cases = {
      {"a coordinate missing",
       line3 + "YY MM DD HH 1 2\nYY MM DD HH 1 2 3\nnames\n" + DateText(kStart) + " 1 2 3\n", 19,
       "line 3 holds 6 words, but 4 date labels, 0 additional columns and 3 stations need 7"},
      {"words after the altitudes",
       "t\nYY MM DD HH 1 2 3 m\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nn\n", 19,
       "line 2 holds 8 words"},
      {"no station", "t\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nn\n", 19, "line 2 holds 4 words"},
      // A coordinate with stray characters would place its station elsewhere.
      {"a decimal comma in an x",
       "t\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2,5 3\nYY MM DD HH 1 2 3\nn\n", 19,
       "line 3 gives station 2 the x 2,5, which is no finite number"},
      {"a unit after an altitude",
       "t\nYY MM DD HH 1 2m 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nn\n", 19,
       "line 2 gives station 2 the altitude 2m, which is no finite number"},
      {"a word for a y", "t\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 n/a 3\nn\n", 19,
       "line 4 gives station 2 the y n/a, which is no finite number"},
      {"a record without its date",
       header + DateText(HoursAfter(kStart, -1)) + " 1 2 3\n2024 2 x 1 2 3\n", 19,
       "error reading the date of line 7 of "},
      {"a broken record after the start", header + DateText(kStart) + " 1 2 3\n\n2024 2\n", 19,
       "error reading the date of line 8 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run;
    Section s;
    s.stationLines = {run.Write("stations.txt", c.text)};
    run.WriteControl(s);
    int code = run.Construct();
    // A broken record up to the start is met during construction, one behind the start perhaps not
    // before the first read. The test takes the code from whichever of the two throws.
    if (code == 0) {
      try {
        run.input->ReadNextRecord();
      } catch (int thrown) {
        code = thrown;
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(run.Logged(c.message)) << run.console();
  }
}

// The station file lies in the scratch directory itself while the input directory points to a
// folder below it. The construction succeeds only if the name is taken relative to the working
// directory.
TEST(MeteoInterpolator, StationFilesAreOpenedRelativeToTheWorkingDirectory) {
  InputRun run;
  const std::string inputDirectory = run.dir.file("input/");
  run.args.base.inputDirectory = &inputDirectory;
  run.WriteStations("stations.txt");
  Section s;
  s.stationLines = {"stations.txt"};
  run.WriteControl(s);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working directory belongs to the whole process, so it is changed for the one call and
  // restored before the result is checked. Construct returns the code instead of throwing it, so
  // the way back is reached after a failure too.
  ASSERT_EQ(chdir(run.dir.path().c_str()), 0);
  const int code = run.Construct();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(code, 0) << run.console();
}

// The two files of method 6 have to list the same stations at the same places. A different count
// or a shift of half a unit in one x is refused with 73.
TEST(MeteoInterpolator, ResidualAndGradientFilesMustAgree) {
  struct Case {
    std::string what, second;
    std::string message;
  };
  const std::string records = HourlyRecords(kStart, 2, 3);
  std::string moved = Header(3);
  // Changes the first 2000.0 of the heading, the x of station 2, and leaves the altitudes and the
  // y values alone.
  moved.replace(moved.find("2000.0"), 6, "2000.5");
  const std::vector<Case> cases = {
      {"station count", Header(2) + HourlyRecords(kStart, 2, 2),
       "contain a different number of stations \n(2 and 3, resp.)\n"},
      {"x of station 2", moved + records,
       "Altitude and/or coordinates of station 2 are different in\nmeteorological station "
       "files $2\nH: 200,\tX: 2000.5\tY: 4000\nand\n$1\nH: 200,\tX: 2000\tY: 4000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run;
    Section s;
    s.method = "6";
    const std::string first = run.Write("residuals.txt", Header(3) + records);
    const std::string second = run.Write("gradients.txt", c.second);
    s.stationLines = {first, second};
    run.WriteControl(s);
    EXPECT_EQ(run.Construct(), 73);
    std::string message = c.message;
    // The message names the second file before the first, so the counts in the other case read 2
    // and 3 in that order as well.
    if (message.find("$2") != std::string::npos) message.replace(message.find("$2"), 2, second);
    if (message.find("$1") != std::string::npos) message.replace(message.find("$1"), 2, first);
    EXPECT_TRUE(run.Logged(message)) << run.console();
  }
}

TEST(MeteoInterpolator, FilesStandingAtDifferentDatesStopWith73) {
  InputRun run;
  Section s;
  s.method = "8";
  const std::string first = run.Write("residuals.txt", MeshHeader() + HourlyRecords(kStart, 4, 4));
  // The second file lacks hour +2. After one step both files stand at +1; with the second step the
  // first file comes to 29.2. 0 h and the other to 29.2. 1 h, which stops the run.
  std::string records = HourlyRecords(kStart, 2, 4);
  records += DateText(HoursAfter(kStart, 3)) + " 1 2 3 4\n";
  const std::string second = run.Write("gradients.txt", MeshHeader() + records);
  s.stationLines = {first, second};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  // Passes, since both files still have the record of hour +1. Only the next read may throw.
  run.input->ReadNextRecord();
  int code = 0;
  try {
    run.input->ReadNextRecord();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 73);
  EXPECT_TRUE(run.Logged("error reading date from stationfiles:\n"));
  EXPECT_TRUE(run.Logged("file " + first + ": YYYY=2024, MM=2, DD=29, HH=0\n"));
  EXPECT_TRUE(run.Logged("file " + second + ": YYYY=2024, MM=2, DD=29, HH=1\n"));
}

// --- regression files and grid lists ---------------------------------------------

namespace {

// One dated record of a regression file. Its eleven coefficients follow from one number, so a test
// can tell from a value which record and which column it came from.
struct RegressionRow {
  ModelDate date;
  double first;  // coefficient k is first + k
};

// The text form: one heading line, then year, month, day, hour and eleven coefficients on a line.
// Record k counted from 0 is therefore line k + 2.
std::string RegressionText(const std::vector<RegressionRow>& rows) {
  std::string text = "jrxmo year month day hour coefficients\n";
  for (const RegressionRow& r : rows) {
    text += DateText(r.date);
    for (int k = 1; k <= 11; ++k) text.append(" ").append(std::to_string(r.first + k));
    text += "\n";
  }
  return text;
}

// The binary form has no heading. A record is four 64-bit integers for year, month, day and hour
// and eleven doubles, 32 + 88 = 120 bytes, in the byte order of the machine.
std::string RegressionBinary(const std::vector<RegressionRow>& rows) {
  std::string bytes;
  for (const RegressionRow& r : rows) {
    const std::int64_t date[4] = {r.date.year, r.date.month, r.date.day, r.date.hour};
    bytes.append(reinterpret_cast<const char*>(date), sizeof date);
    for (int k = 1; k <= 11; ++k) {
      const double c = r.first + k;
      bytes.append(reinterpret_cast<const char*>(&c), sizeof c);
    }
  }
  return bytes;
}

}  // namespace

// Puts the same seven records through both forms and expects the same dates and coefficients, so
// the two readers cannot drift apart.
TEST(MeteoInterpolator, RegressionFilesInTextAndBinaryForm) {
  std::vector<RegressionRow> rows;
  // The start record has k = 0 and coefficients 1 to 11, and step n has 100n + 1 to 100n + 11.
  for (int k = -2; k <= 4; ++k) rows.push_back({HoursAfter(kStart, k), 100.0 * k});
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    InputRun run;
    Section s;
    s.method = "2";
    // Method 2 takes no station values. This file does not exist, and the construction must not
    // mind.
    s.stationLines = {"unused.txt"};
    s.methodLine =
        run.Write("regression.dat", binary ? RegressionBinary(rows) : RegressionText(rows));
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    meteointerpol& m = *run.input;
    // Both files bear the same name, so the form has to be recognised by the contents.
    EXPECT_EQ(m.Stations().RegressionRecords().textFlag, binary ? 0 : 1);
    EXPECT_TRUE(SameDate(DateOf(m), kStart));
    // Index 0 is unused: the three layers count from 1.
    double lower, upper, intercepts[4], gradients[4];
    m.GetRegressionCoefficients(1, lower, upper, intercepts, gradients);
    // The start record holds 1 to 11, so a value is its own column: the intercept and gradient of
    // layer 1 come first, the lower boundary third, the intercept of layer 2 fourth, the upper
    // boundary sixth, and the gradient of layer 3 eighth.
    EXPECT_EQ(intercepts[1], 1);
    EXPECT_EQ(gradients[1], 2);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(intercepts[2], 4);
    EXPECT_EQ(upper, 6);
    EXPECT_EQ(gradients[3], 8);
    EXPECT_EQ(m.Regression().trendY, 11);
    for (int step = 1; step <= 4; ++step) {
      m.ReadNextRecord();
      ASSERT_FALSE(m.IsEndOfInput());
      ASSERT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, step)));
      EXPECT_EQ(m.Regression().intercepts[1], 100.0 * step + 1);
      EXPECT_EQ(m.Regression().trendConstant, 100.0 * step + 9);
    }
    // The file ends at hour +4, long before kEnd, so the end of the input comes from the file.
    m.ReadNextRecord();
    EXPECT_TRUE(m.IsEndOfInput());
    m.Rewind();
    m.ReadNextRecord();
    EXPECT_TRUE(SameDate(DateOf(m), kStart));
    // Column 7 of the start record, so the rewind has brought back the coefficients along with the
    // date.
    EXPECT_EQ(m.Regression().intercepts[3], 7);
  }
}

TEST(MeteoInterpolator, RegressionYearsAndTheEndRecord) {
  InputRun run;
  run.args.start = ModelDate{0, 1, 1, 1999};
  run.args.end = ModelDate{0, 1, 1, 3000};
  Section s;
  s.method = "2";
  s.stationLines = {"unused.txt"};
  // Short years have 1900 added: 99 becomes 1999, the year of the start, and 998 becomes 2898. The
  // third record has day, month and year 0 and ends the data, so the fourth is not read. The end
  // of the run lies in the year 3000 so that it does not come first.
  s.methodLine = run.Write(
      "regression.dat",
      RegressionBinary(
          {{{0, 1, 1, 99}, 0}, {{0, 2, 1, 998}, 10}, {{5, 0, 0, 0}, 20}, {{0, 3, 1, 999}, 30}}));
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), ModelDate{0, 2, 1, 2898}));
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());
}

TEST(MeteoInterpolator, RegressionFileErrors) {
  struct Case {
    std::string what;
    std::string text;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"malformed line before the start",
       "jr mo\n" + DateText(HoursAfter(kStart, -1)) +
           " 1 2 3 4 5 6 7 8 9 10 11\n2024 2 28 22 1 2\n",
       19, "error reading line 3 of regression file "},
      {"start date absent", RegressionText({{HoursAfter(kStart, -1), 0}}), 51,
       "\nEOF reached: $f, date 28.2.2024, 22. h not found!"},
      {"binary file cut inside a record",
       RegressionBinary({{HoursAfter(kStart, -1), 0}}) + std::string(50, '\0'), 19,
       "ends inside the record that begins at byte 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRun run;
    Section s;
    s.method = "2";
    s.stationLines = {"unused.txt"};
    s.methodLine = run.Write("regression.dat", c.text);
    run.WriteControl(s);
    EXPECT_EQ(run.Construct(), c.code);
    std::string message = c.message;
    if (message.find("$f") != std::string::npos)
      message.replace(message.find("$f"), 2, s.methodLine);
    EXPECT_TRUE(run.Logged(message)) << run.console();
  }
}

// Method 3 reads stations and regression side by side. The regression file lacks hour +1, so after
// one step the stations stand at 28.2. 23 h and the regression at 29.2. 0 h, which is refused with
// 52.
TEST(MeteoInterpolator, StationAndRegressionDatesMustAgreeForMethod3) {
  InputRun run;
  Section s;
  s.method = "3";
  const std::string stations = run.Write("stations.txt", Header(3) + HourlyRecords(kStart, 3, 3));
  s.stationLines = {stations};
  const std::string regression =
      run.Write("regression.txt", RegressionText({{kStart, 0}, {HoursAfter(kStart, 2), 100}}));
  s.methodLine = regression;
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  int code = 0;
  try {
    run.input->ReadNextRecord();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 52);
  // The message is framed by lines of 77 dashes.
  const std::string rule(77, '-');
  EXPECT_TRUE(run.Logged(rule +
                         "\nerror in date column of temperature for IDW*Regress \n\nDate "
                         "from station/regress file " +
                         stations + ":\n28.2.2024 23 h\n\nbut date from regres file " + regression +
                         ":\n29.2.2024 0 h\n\n" + rule + "\n"))
      << run.console();
}

// Steps through a list of dated grid names. No grid of these names exists, so the test covers the
// list and not the reading of grids.
TEST(MeteoInterpolator, GridListOfMethod9) {
  InputRun run;
  Section s;
  s.method = "9";
  s.methodLine = "8.9e-5 0.0767 127 6e-6 0.098";
  std::string list =
      "title\nYY MM DD HH extra 25.0\nYY MM DD HH extra 3500000\n"
      "YY MM DD HH extra 5200000\nnames\n";
  for (int k = -2; k <= 3; ++k)
    list += DateText(HoursAfter(kStart, k)) + " x grid" + std::to_string(k) + ".gif rest\n";
  // A zero date ends the list, although the run would go on to hour +10.
  list += "0 0 0 0\n";
  s.stationLines = {run.Write("grids.txt", list) + " AdditionalColumns=1"};
  run.args.end = HoursAfter(kStart, 10);
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0) << run.console();
  meteointerpol& m = *run.input;
  EXPECT_EQ(m.Stations().GridList().gridFileName, "grid0.gif");
  EXPECT_TRUE(SameDate(DateOf(m), kStart));
  EXPECT_EQ(m.Gif().cellSize, 25);
  EXPECT_EQ(m.Gif().lowerLeftX, 3500000);
  EXPECT_EQ(m.Gif().lowerLeftY, 5200000);
  // Entry 1 is the zone grid, the first that Basin registers.
  EXPECT_EQ(m.Gif().mask, run.basin.registry[1].grid);
  EXPECT_NE(m.Description().find("(" + m.Stations().GridList().fileName +
                                 ", add. col.: 1) zones from zones.asc"),
            std::string::npos);
  for (int step = 1; step <= 3; ++step) {
    m.ReadNextRecord();
    ASSERT_FALSE(m.IsEndOfInput());
    EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, step)));
    EXPECT_EQ(m.Stations().GridList().gridFileName, "grid" + std::to_string(step) + ".gif");
    EXPECT_TRUE(m.Stations().GridList().IsListOpen());
  }
  // Meets the zero date. The list is closed with it, and the date stays at the last grid, hour +3.
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());
  EXPECT_FALSE(m.Stations().GridList().IsListOpen());
  EXPECT_TRUE(SameDate(DateOf(m), HoursAfter(kStart, 3)));

  m.Rewind();
  // The list was closed at its end, so going back to the start has to work from a closed file too.
  m.ReadNextRecord();
  EXPECT_TRUE(SameDate(DateOf(m), kStart));
  EXPECT_EQ(m.Stations().GridList().gridFileName, "grid0.gif");
  m.EndAtCurrentDate();
  m.ReadNextRecord();
  EXPECT_TRUE(m.IsEndOfInput());
  // An end asked for from outside closes the list just as the end of the data does.
  EXPECT_FALSE(m.Stations().GridList().IsListOpen());
}

TEST(MeteoInterpolator, GridListWithoutTheStartDate) {
  InputRun run;
  Section s;
  s.method = "9";
  s.methodLine = "1 1 1 1 1";
  // The one grid is dated an hour after the start. A later record does not stand in for the start,
  // and the refusal has the same code and wording as that of a station file.
  const std::string list =
      run.Write("grids.txt", Header(1) + DateText(HoursAfter(kStart, 1)) + " g.asc\n");
  s.stationLines = {list};
  run.WriteControl(s);
  EXPECT_EQ(run.Construct(), 51);
  EXPECT_TRUE(run.Logged("\nfile " + list + " dosnt contain date 28.2.2024, hour 22(feof)!"));
}

TEST(MeteoInterpolator, RegressionAccessors) {
  InputRun run;
  Section s;
  s.stationLines = {run.WriteStations("stations.txt")};
  run.WriteControl(s);
  ASSERT_EQ(run.Construct(), 0);
  double lower, upper, intercepts[4], gradients[4];
  // Method 1 has no regression, so boundaries and coefficients all come back as -10000, the mark
  // of a missing value.
  run.input->GetRegressionCoefficients(1, lower, upper, intercepts, gradients);
  EXPECT_EQ(lower, -10000);
  EXPECT_EQ(gradients[3], -10000);

  // A method with a regression takes coefficients set from outside.
  InputRun edr;
  s.method = "10";
  s.methodLine = "500 1500 0.1 2 300";
  s.stationLines = {edr.WriteStations("stations.txt")};
  edr.WriteControl(s);
  ASSERT_EQ(edr.Construct(), 0) << edr.console();
  // Index 0 is a filler; layers 1 to 3 are used.
  const double newIntercepts[4] = {0, 1, 2, 3}, newGradients[4] = {0, -1, -2, -3};
  // The last argument comes back as the upper boundary.
  edr.input->SetRegressionCoefficients(1, newIntercepts, newGradients, 1500);
  edr.input->GetRegressionCoefficients(1, lower, upper, intercepts, gradients);
  EXPECT_EQ(upper, 1500);
  EXPECT_EQ(intercepts[3], 3);
  EXPECT_EQ(gradients[2], -2);
}

namespace {

// The four ways to read dated records. The tests below run the same dates through each, so that
// the rules on dates stay the same for all.
enum class Reader { kStationFile, kGridList, kRegressionText, kRegressionBinary };

// A file of the reader with one record for each date, and the section that
// reads it.
Section RecordsOf(InputRun& run, Reader reader, const std::vector<ModelDate>& dates) {
  Section s;
  std::vector<RegressionRow> rows;
  // Station files and grid lists share this heading of five lines; the regression forms use the
  // rows instead.
  std::string text = Header(1);
  for (const ModelDate& d : dates) {
    rows.push_back({d, 1.0});
    text += DateText(d) + (reader == Reader::kGridList ? " grid.asc\n" : " 1.5\n");
  }
  switch (reader) {
    case Reader::kStationFile:
      s.stationLines = {run.Write("records.txt", text)};
      break;
    case Reader::kGridList:
      s.method = "9";
      s.methodLine = "8.9e-5 0.0767 127 6e-6 0.098";
      s.stationLines = {run.Write("records.txt", text)};
      break;
    case Reader::kRegressionText:
    case Reader::kRegressionBinary:
      s.method = "2";
      s.stationLines = {"unused.txt"};
      s.methodLine =
          run.Write("records.txt", reader == Reader::kRegressionText ? RegressionText(rows)
                                                                     : RegressionBinary(rows));
      break;
  }
  return s;
}

// Every reader of dated records, as a test names it.
const std::pair<Reader, const char*> kReaders[] = {
    {Reader::kStationFile, "station file"},
    {Reader::kGridList, "grid list"},
    {Reader::kRegressionText, "text regression file"},
    {Reader::kRegressionBinary, "binary regression file"}};

// Where record k (from 0) stands in the reader's file.
std::string PositionOf(Reader reader, int k) {
  switch (reader) {
    case Reader::kRegressionText:
      return "line " + std::to_string(k + 2);
    case Reader::kRegressionBinary:
      return "record " + std::to_string(k + 1);
    default:
      return "line " + std::to_string(k + 6);
  }
}

}  // namespace

// Each record must be a calendar date one model step after the one before,
// in every reader. Before, swapped hours gave steps dated 0, 1, 3, 2, an
// hour twice an extra step and a missing hour one step less, and 32 January
// or 29.2.2023 were stepped through. The spin-up's return to the start
// record passes.
TEST(MeteoInterpolator, RecordsFollowEachOtherByTheModelStepInEveryReader) {
  struct Case {
    const char* what;
    // Given to SetModelStep, and the distance in minutes by which records have to follow each
    // other.
    int stepMinutes;
    double minToIntEnd;
    std::vector<ModelDate> dates;
    // The record refused (from 0), -1 when all pass; what the message says.
    int refused;
    std::string texts;
  };
  // Writes a series as hours counted from its start, so a repeat, a gap or a swap can be read off
  // the list.
  auto hours = [](const ModelDate& start, std::initializer_list<int> offsets) {
    std::vector<ModelDate> dates;
    for (int h : offsets) dates.push_back(HoursAfter(start, h));
    return dates;
  };
  const ModelDate start{0, 28, 2, 2023};
  // Stamps carry whole hours, so a step below an hour repeats them: 30 minutes give 0, 0, 1, 1, 2.
  // Steps of 45 minutes fall on 0, 45, 90, 135 and 180 minutes and are stamped 0, 0, 1, 2, 3, so a
  // second 1 in fourth place is refused and 2 is expected.
  const Case cases[] = {
      {"swapped hours", 60, 60, hours(start, {0, 1, 3, 2}), 2,
       "is dated 28.2.2023 3 h, after 28.2.2023 1 h; expected 28.2.2023 2 h, one record a model "
       "step of 60 minutes"},
      {"an hour twice", 60, 60, hours(start, {0, 1, 1, 2}), 2, "; expected 28.2.2023 2 h"},
      {"an hour missing", 60, 60, hours(start, {0, 1, 3}), 2, "; expected 28.2.2023 2 h"},
      {"29 February of 2023",
       1440,
       0,
       {{24, 27, 2, 2023}, {24, 28, 2, 2023}, {24, 29, 2, 2023}},
       2,
       "is dated 29.2.2023 24 h (no calendar date), after 28.2.2023 24 h; expected 1.3.2023 24 h"},
      {"32 January",
       1440,
       1440,
       {{0, 30, 1, 2023}, {0, 31, 1, 2023}, {0, 32, 1, 2023}},
       2,
       "(no calendar date), after 31.1.2023 0 h; expected 1.2.2023 0 h"},
      {"a day twice",
       1440,
       1440,
       {{7, 30, 1, 2023}, {7, 31, 1, 2023}, {7, 31, 1, 2023}},
       2,
       "; expected 1.2.2023 7 h, one record a model step of 1440 minutes"},
      {"hourly records of a daily model", 1440, 0, hours(start, {0, 1}), 1,
       "; expected 1.3.2023 0 h"},
      {"half hours beyond the next hour", 30, 30, hours(start, {0, 2}), 1,
       "; expected 28.2.2023 0 h, one record a model step of 30 minutes"},
      // Hourly records read by a half-hour step ran twice as fast as the
      // model's clock: each hour's second half must come first.
      {"hourly records of a half-hour model", 30, 30, hours(start, {0, 1}), 1,
       "is dated 28.2.2023 1 h, after 28.2.2023 0 h; expected 28.2.2023 0 h"},
      {"half hours that skip a second half", 30, 30, hours(start, {0, 0, 1, 2}), 3,
       "; expected 28.2.2023 1 h"},
      {"45 minutes a step", 45, 45, hours(start, {0, 0, 1, 1}), 3, "; expected 28.2.2023 2 h"},
      // Passing: days stamped at their end over a leap day, hours stamped at
      // their end over midnight, half hours stamped with their hour.
      {"days at hour 24",
       1440,
       0,
       {{24, 27, 2, 2024}, {24, 28, 2, 2024}, {24, 29, 2, 2024}, {24, 1, 3, 2024}},
       -1,
       ""},
      {"hours to 24", 60, 0, {{23, 1, 3, 2023}, {24, 1, 3, 2023}, {1, 2, 3, 2023}}, -1, ""},
      {"hour 24 and hour 0 alike",
       60,
       0,
       {{23, 1, 3, 2023}, {0, 2, 3, 2023}, {1, 2, 3, 2023}},
       -1,
       ""},
      {"half hours", 30, 30, hours(start, {0, 0, 1, 1, 2}), -1, ""},
      {"45 minutes a step to the hour", 45, 45, hours(start, {0, 0, 1, 2, 3}), -1, ""},
      {"over a year's end", 60, 60, hours({22, 31, 12, 2023}, {0, 1, 2, 3}), -1, ""},
  };
  for (const auto& [reader, readerName] : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(readerName) + ": " + c.what);
      InputRun run;
      run.args.start = c.dates.front();
      // Far beyond all the dates, so that the file and not the run's end stops a passing case.
      run.args.end = ModelDate{0, 1, 1, 2100};
      run.args.minToIntEnd = StepEndShift::FromMinutes(c.minToIntEnd);
      const Section s = RecordsOf(run, reader, c.dates);
      run.WriteControl(s);
      ASSERT_EQ(run.Construct(), 0) << run.console();
      meteointerpol& m = *run.input;
      // The distance between records is checked against this step. Tests that do not set it, such
      // as YearsValuesAndTheEndRecord, can read records years apart.
      m.SetModelStep(c.stepMinutes);
      const int last = static_cast<int>(c.dates.size()) - 1;
      // A failed ASSERT inside leaves just this lambda, so the checks of the code below still run.
      const int code = kalmo_test::ThrownCode([&] {
        for (int k = 1; k <= last; ++k) {
          m.ReadNextRecord();
          // Reached for the records before the refused one; the refused one throws in the read
          // above.
          ASSERT_TRUE(SameDate(DateOf(m), c.dates[static_cast<std::size_t>(k)]));
        }
      });
      if (c.refused >= 0) {
        EXPECT_EQ(code, 52);
        const std::string head = "error in the dates of " + run.dir.file("records.txt") +
                                 " for temperature: " + PositionOf(reader, c.refused) + " ";
        EXPECT_TRUE(run.Logged(head)) << run.console();
        EXPECT_TRUE(run.Logged(c.texts)) << run.console();
        // A refused series is not read or rewound any further.
        continue;
      }
      ASSERT_EQ(code, 0) << run.console();
      m.ReadNextRecord();
      EXPECT_TRUE(m.IsEndOfInput());
      // A spin-up pass starts with the start record again.
      m.Rewind();
      // The start record now comes after the last record of the series. The rewind has to forget
      // that one, or the jump back in time would be refused.
      m.ReadNextRecord();
      EXPECT_TRUE(SameDate(DateOf(m), c.dates.front()));
      m.ReadNextRecord();
      EXPECT_TRUE(SameDate(DateOf(m), c.dates[1]));
    }
  }
}

// Hour 24 of a day and hour 0 of the next are the same midnight, in the
// run's start and end and in every reader's records, over a year's end and
// a leap day. Before, a start written in the other form than the file's was
// not found (51), and an end in the other form ran one record more.
TEST(MeteoInterpolator, MidnightInEitherFormFindsTheStartAndEndsTheInput) {
  struct Case {
    const char* what;
    int stepMinutes;
    double minToIntEnd;
    std::vector<ModelDate> dates;
    ModelDate start, end;
    // The records the run takes, from the first (start) to the last.
    std::size_t first, last;
  };
  // In the first case the start at 24 h on 31.12.2019 is the record of 0 h on 1.1.2020, index 2.
  // In the second, 0 h on 1.3.2024 is the record of 24 h on 29.2., index 2, and the run must stop
  // there and not take the record of 24 h on 1.3.
  const Case cases[] = {
      {"hours from 0, a start at hour 24",
       60,
       60,
       {{22, 31, 12, 2019}, {23, 31, 12, 2019}, {0, 1, 1, 2020}, {1, 1, 1, 2020}, {2, 1, 1, 2020}},
       {24, 31, 12, 2019},
       {1, 1, 1, 2020},
       2,
       3},
      {"days at hour 24 over a leap day, a start and an end at hour 0",
       1440,
       0,
       {{24, 27, 2, 2024},
        {24, 28, 2, 2024},
        {24, 29, 2, 2024},
        {24, 1, 3, 2024},
        {24, 2, 3, 2024}},
       {0, 28, 2, 2024},
       {0, 1, 3, 2024},
       0,
       2},
      {"hours to 24 over a year's end, an end at hour 0",
       60,
       0,
       {{22, 31, 12, 2019},
        {23, 31, 12, 2019},
        {24, 31, 12, 2019},
        {1, 1, 1, 2020},
        {2, 1, 1, 2020}},
       {23, 31, 12, 2019},
       {0, 1, 1, 2020},
       1,
       2},
      {"days from 0, a start and an end at hour 24",
       1440,
       1440,
       {{0, 30, 12, 2019}, {0, 31, 12, 2019}, {0, 1, 1, 2020}, {0, 2, 1, 2020}},
       {24, 30, 12, 2019},
       {24, 31, 12, 2019},
       1,
       2},
  };
  for (const auto& [reader, readerName] : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(readerName) + ": " + c.what);
      InputRun run;
      run.args.start = c.start;
      run.args.end = c.end;
      run.args.minToIntEnd = StepEndShift::FromMinutes(c.minToIntEnd);
      run.WriteControl(RecordsOf(run, reader, c.dates));
      ASSERT_EQ(run.Construct(), 0) << run.console();
      meteointerpol& m = *run.input;
      m.SetModelStep(c.stepMinutes);
      // The construction has already taken the start record, so it opens the list before any read.
      std::vector<std::string> taken{DateText(DateOf(m))};
      // More reads than any of the series has records, so a run that misses its end stops anyway
      // and shows in the comparison.
      for (int k = 0; k < 10; ++k) {
        m.ReadNextRecord();
        if (m.IsEndOfInput()) break;
        taken.push_back(DateText(DateOf(m)));
      }
      std::vector<std::string> expected;
      // Compared as text, so a record keeps the form in which its own file writes midnight,
      // whatever form the run's dates have.
      for (std::size_t k = c.first; k <= c.last; ++k) expected.push_back(DateText(c.dates[k]));
      EXPECT_EQ(taken, expected);
      // A spin-up pass starts with the start record again.
      m.Rewind();
      m.ReadNextRecord();
      EXPECT_EQ(DateText(DateOf(m)), DateText(c.dates[c.first]));
    }
  }
}

// A record dated 0.0.0 ends a file's data, also before the run's start: the
// file then holds no start (51), and the refusal names that record. Before,
// the search for the start passed over it and took the records after it.
TEST(MeteoInterpolator, AnEndRecordBeforeTheStartLeavesTheFileWithoutIt) {
  // Day, month and year 0 make the end record.
  const ModelDate end{0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<ModelDate> dates;
    // Index of the end record, counted from 0, from which PositionOf gives the line or record the
    // message has to name.
    int endRecord;
    std::string facts;
  };
  // In the first two cases the start date does stand in the file, but behind the end record, so it
  // must not be found. The first has two records before it, hours 20 and 21, and the refusal gives
  // these as the file's range. The third shows that the hour plays no part.
  const Case cases[] = {
      {"after two records",
       {HoursAfter(kStart, -2), HoursAfter(kStart, -1), end, kStart, HoursAfter(kStart, 1)},
       2,
       "go from 28.2.2024, hour 20 to 28.2.2024, hour 21; the run goes from 28.2.2024, hour 22 "
       "to 1.3.2024, hour 2: the data end before the run's start"},
      {"first", {end, kStart, HoursAfter(kStart, 1)}, 0, "the file holds no record; the run goes"},
      {"whatever its hour", {ModelDate{7, 0, 0, 0}, kStart}, 0, "the file holds no record;"},
  };
  for (const auto& [reader, readerName] : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(readerName) + ": " + c.what);
      InputRun run;
      run.WriteControl(RecordsOf(run, reader, c.dates));
      EXPECT_EQ(run.Construct(), 51) << run.console();
      // Regression readers report an absent start in other words than station files and grid
      // lists, though with the same code 51.
      const bool regression =
          reader == Reader::kRegressionText || reader == Reader::kRegressionBinary;
      EXPECT_TRUE(
          run.Logged(regression ? "\nEOF reached: " : " dosnt contain date 28.2.2024, hour 22"))
          << run.console();
      EXPECT_TRUE(run.Logged(c.facts)) << run.console();
      EXPECT_TRUE(run.Logged("\n" + PositionOf(reader, c.endRecord) +
                             " is dated 0.0.0, which ends the file's data: no record after it "
                             "is read"))
          << run.console();
    }
  }
}

// Files of one input, or of the regression and the stations, that write the
// same midnight in the other form stand at the same record. Before, they
// stopped the run with 73 and 52.
TEST(MeteoInterpolator, FilesWritingMidnightInTheOtherFormAgree) {
  const ModelDate start{22, 31, 12, 2019};
  // The same moment as two hours after the start, written as hour 24 of the old day instead of
  // hour 0 of the new year.
  const ModelDate midnight24{24, 31, 12, 2019};
  {
    InputRun run;
    run.args.start = start;
    run.args.end = HoursAfter(start, 3);
    Section s;
    s.method = "8";
    std::string second = HourlyRecords(start, 4, 4);
    // Rewrites the date of the third record alone. The series are otherwise the same, so the
    // second read is the one that sets the two forms against each other.
    second.replace(second.find("2020 1 1 0 "), 11, "2019 12 31 24 ");
    s.stationLines = {run.Write("residuals.txt", MeshHeader() + HourlyRecords(start, 4, 4)),
                      run.Write("gradients.txt", MeshHeader() + second)};
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    // The three reads go through midnight and one record beyond it, so the files must also stay in
    // step afterwards.
    EXPECT_EQ(kalmo_test::ThrownCode([&] {
                for (int k = 0; k < 3; ++k) run.input->ReadNextRecord();
              }),
              0)
        << run.console();
    EXPECT_TRUE(SameDate(DateOf(*run.input), HoursAfter(start, 3)));
  }
  {
    InputRun run;
    run.args.start = start;
    run.args.end = HoursAfter(start, 3);
    Section s;
    // Method 3 compares the regression with the stations. Here the regression file has the hour 24
    // form and the stations have hour 0.
    s.method = "3";
    s.stationLines = {run.Write("stations.txt", Header(3) + HourlyRecords(start, 4, 3))};
    s.methodLine = run.Write("regression.txt", RegressionText({{start, 0},
                                                               {HoursAfter(start, 1), 10},
                                                               {midnight24, 20},
                                                               {HoursAfter(start, 3), 30}}));
    run.WriteControl(s);
    ASSERT_EQ(run.Construct(), 0) << run.console();
    EXPECT_EQ(kalmo_test::ThrownCode([&] {
                for (int k = 0; k < 3; ++k) run.input->ReadNextRecord();
              }),
              0)
        << run.console();
    EXPECT_TRUE(SameDate(DateOf(*run.input), HoursAfter(start, 3)));
  }
}
