/*
 * Checks how the control-file reader takes in its grids: the lines of the standard and variable
 * grid sections, the zone grid's header, the loading with its hole filling, and the checks of
 * heights and tracer inputs at set-up step 12. Each test builds a Reader, which opens a control
 * text from memory and gives the reader under test a grid table, a captured log and a temporary
 * working directory. Failures are judged by the thrown code together with the logged message. The
 * loading tests keep one order: read the standard section, register the zone grid, put the grid
 * files, load, and only then read the variable grids or run the step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

// The text log of hole filling lies in the working directory.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// The order of the members matters. cwd is initialised from dir, and d is given the log, the
// directory's path and the table, so d comes last: it is destroyed first, while the things it
// points to still exist, and cwd leaves the directory before dir goes.
struct Reader {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  GridRegistry table;
  int errorWord = -1;
  std::unique_ptr<defaultini> d;

  explicit Reader(const std::string& control = "") {
    d = std::make_unique<defaultini>(errorWord, &captured.log(), dir.file("run.ctl"), nullptr, 0,
                                     defaultini::kRichardsVariant, table.data());
    // The control text is opened from memory. The path run.ctl given above only supplies the name
    // that messages cite; no file of that name is written here.
    d->controlFile.OpenText(control);
    // The geometry of kZones, 3 rows of 4 columns, is set by hand, because most tests here never
    // read a zone grid header.
    d->DomainUnderSetUp().ncols = 4;
    d->DomainUnderSetUp().nrows = 3;
    d->DomainUnderSetUp().xllcorner = 0;
    d->DomainUnderSetUp().yllcorner = 0;
    d->DomainUnderSetUp().cellsize = 100;
    d->DomainUnderSetUp().nodata = -9999;
  }
  // Returns the full path, so that the result can be handed straight to UseCompiledCopy.
  std::string Put(const std::string& name, const std::string& content) {
    kalmo_test::WriteTextFile(dir.file(name), content);
    return dir.file(name);
  }
  int Thrown(const std::function<void()>& f) { return kalmo_test::ThrownCode(f); }
  // Finds the text anywhere in what was logged so far. A Reader used for several failures could
  // match the message of an earlier one, which is why the loops below build a new Reader for each
  // case.
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

// The column count is taken from the first row, so there must be at least one row, and the others
// should be as long as the first.
std::string Ascii(const std::vector<std::vector<double>>& rows) {
  std::ostringstream out;
  out << "ncols " << rows[0].size() << "\nnrows " << rows.size()
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  for (const auto& row : rows) {
    for (double v : row) out << v << " ";
    out << "\n";
  }
  return out.str();
}

// Two cells lie outside the basin: row 1 column 1 and row 3 column 3. The tests below place their
// holes and odd values by these two.
const std::vector<std::vector<double>> kZones = {{-9999, 1, 1, 2}, {1, 1, 2, 2}, {3, 3, -9999, 2}};

// The zone grid of kZones, registered as set-up step 6 does.
void RegisterZones(defaultini& d) {
  Grid zones = d.matrix(1, 3, 1, 4, 3);
  for (int row = 1; row <= 3; ++row)
    for (int c = 1; c <= 4; ++c) zones[row][c] = kZones[row - 1][c - 1];
  d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, 3);
}

const char* kSections =
    "[zone_grid]\nzones.asc  the zone grid\n[elevation_model]\ndem.asc elevation\n";

}  // namespace

TEST(StandardGrids, LinesInOldAndNewForm) {
  // The old form gives the fill code as a bare number after the identifier, the new form as
  // keyword = value. The line of c.asc has both, a bare 1 and fillcode = 2, and the keyword wins.
  // Spaces around the '=' may be missing on either side.
  Reader r(std::string(kSections) +
           "[standard_grids]\n7 grids\n"
           "sand.asc sand 1\n"
           "lu.asc landuse fillcode = 2 writecode = 13\n"
           "a.asc a fillcode =2 readcode= 2\n"
           "b.asc b fillcode=0 a comment\n"
           "c.asc c 1 fillcode = 2 defaultValue = 5.5 outname = c_out statfile = st.txt "
           "statcode = 2001 periodicity = 2 M 1 persistent = 0 24\n"
           "d.asc d fillcode=1 persistent = 0 24\n"
           "e.asc e fillcode=x readcode=y periodicity = q\n");
  r.d->ReadStandardGrids();
  EXPECT_EQ(r.d->Standard().GridCount(), 7);
  // Entries 1 and 2 come from the sections [zone_grid] and [elevation_model], with the section
  // heading as identifier. GridCount leaves them out: it is 7 for the seven lines.
  EXPECT_EQ(r.table[1].fileName, "zones.asc");
  EXPECT_EQ(r.table[1].internalName, "[zone_grid]");
  EXPECT_EQ(r.table[2].fileName, "dem.asc");
  EXPECT_EQ(r.table[2].internalName, "[elevation_model]");

  struct Expected {
    const char* file;
    const char* id;
    int fill, read;
    double value;
    int write;
    const char* outname;
    const char* statfile;
    int statcode, count;
    const char* unit;
    int step;
    bool persistent;
    int duration;
  };
  // A line that gives only a fill code shows the defaults: read code 1, write code 0, the file
  // name as output name, periodicity -1 and persistent. In c.asc, "2 M 1" becomes count 2, unit M
  // and step 1, and "0 24" becomes not persistent for 24. The same "0 24" in d.asc has no effect,
  // since that line has no periodicity. In e.asc, codes that are no numbers give 0 and do not stop
  // the run.
  const Expected expected[] = {
      {"sand.asc", "sand", 1, 1, 0, 0, "sand.asc", "", 0, -1, "", -1, true, 0},
      {"lu.asc", "landuse", 2, 1, 0, 13, "lu.asc", "", 0, -1, "", -1, true, 0},
      {"a.asc", "a", 2, 2, 0, 0, "a.asc", "", 0, -1, "", -1, true, 0},
      // Words after a keyword's value are a comment.
      {"b.asc", "b", 0, 1, 0, 0, "b.asc", "", 0, -1, "", -1, true, 0},
      {"c.asc", "c", 2, 1, 5.5, 0, "c_out", "st.txt", 2001, 2, "M", 1, false, 24},
      {"d.asc", "d", 1, 1, 0, 0, "d.asc", "", 0, -1, "", -1, true, 0},
      {"e.asc", "e", 0, 0, 0, 0, "e.asc", "", 0, 0, "", 0, true, 0},
  };
  for (int g = 1; g <= 7; ++g) {
    const Expected& x = expected[g - 1];
    // The seven grids follow the zone grid and the elevation model, so line g is entry g + 2:
    // sand.asc is entry 3 and e.asc entry 9.
    const GridEntry& e = r.table[g + 2];
    EXPECT_EQ(e.fileName, x.file) << g;
    EXPECT_EQ(e.internalName, x.id) << g;
    EXPECT_EQ(e.fillCode, x.fill) << g;
    EXPECT_EQ(e.readCode, x.read) << g;
    EXPECT_EQ(e.defaultValue, x.value) << g;
    EXPECT_EQ(e.writeCode, x.write) << g;
    EXPECT_EQ(e.outputName, x.outname) << g;
    EXPECT_EQ(e.statisticsFileName, x.statfile) << g;
    EXPECT_EQ(e.statisticsCode, x.statcode) << g;
    EXPECT_EQ(e.periodicityN, x.count) << g;
    EXPECT_EQ(e.unitText, x.unit) << g;
    EXPECT_EQ(e.periodicityM, x.step) << g;
    EXPECT_EQ(e.persistent, x.persistent) << g;
    EXPECT_EQ(e.persistentDuration, x.duration) << g;
    // The running counters are no part of the line; they have to start at these values whatever
    // the line says.
    EXPECT_EQ(e.periodCounter, 0);
    EXPECT_EQ(e.valueOrdinalCounter, 0);
    EXPECT_EQ(e.lastComparedCalendarValue, 9999);
    EXPECT_FALSE(e.temporarilyActive);
  }
}

TEST(StandardGrids, UnreadableSectionsStopTheRun) {
  // 101 characters is over the limit of 99 that the periodicity message names.
  const std::string longWord(101, 'x');
  struct Case {
    std::string standardGrids;
    int code;
    std::string message;
  };
  // Code 12 is expected where a count does not fit the grid table, code 17 where something cannot
  // be read or taken. 998 is one more than the highest count the message allows. For defaultValue,
  // the words nan and -inf are refused as no number, whereas 1e999 is a number too large for a
  // double and gets the message about a finite number.
  const Case cases[] = {
      {"2\nsand.asc sand 1\nlu.asc landuse writecode = 13\n", 17,
       "error reading the fillcode for standard grid 2 (found neither in old nor in new style "
       "standard grid definition) in\n"},
      {"1\nsand.asc " + longWord + " 1\n", 17, "error reading a grid name or identifier 1 in\n"},
      {"1\nsand.asc\n", 17, "error reading a grid name or identifier 1 in\n"},
      // The identifier too long is named on its line: the line after it was.
      {"2\nsand.asc " + longWord + " 1\nlu.asc landuse 1\n", 17,
       "line 7: \"" + longWord + "\" read in section [standard_grids]"},
      {"1\ns.asc s fillcode=1 periodicity = 1 " + longWord + " 1\n", 17,
       "error reading periodicity for standard grid 1 (longer than 99 characters)"},
      {"998\n", 12,
       "invalid number of standard grids 998 (the grid table holds 0 to 997 of them)! control "
       "file, line 6, section [standard_grids], couner/number of grids"},
      {"-1\n", 12,
       "invalid number of standard grids -1 (the grid table holds 0 to 997 of them)! "
       "control file, line 6, section [standard_grids], couner/number of grids"},
      {"many\n", 17, "couner/number of grids "},
      {"1\nc.asc c 0 readcode = 0 defaultValue = nan\n", 17,
       "unreadable value in control file, line 7, section [standard_grids], defaultValue of grid "
       "1: nan read, expected a number"},
      {"1\nc.asc c fillcode = 2 defaultValue = -inf\n", 17,
       "line 7, section [standard_grids], defaultValue of grid 1: -inf read"},
      {"1\nc.asc c fillcode = 2 defaultValue = 1e999\n", 17,
       "impossible value in control file, line 7, section [standard_grids], defaultValue: 1e999 "
       "read, expected a finite number"},
      // A number is read whole: its head was the code or the value.
      {"1\nc.asc c fillcode = 2 writecode = 1,5\n", 17,
       "section [standard_grids], writecode of grid 1: 1,5 read, expected a whole number"},
      {"1\nc.asc c 1x writecode = 1\n", 17,
       "section [standard_grids], fill code of grid 1: 1x read, expected a whole number"},
      {"1\nc.asc c fillcode = 0 readcode = 0 defaultValue = 0x10\n", 17,
       "defaultValue of grid 1: 0x10 read, expected a number"},
      // Keywords whole: "fillcode 1" took the 2 of readcode, "mydefaultValue"
      // was taken for defaultValue, "readcod" passed over.
      {"1\na.asc a fillcode 1 readcode = 2\n", 17,
       "grid 1 (a): fillcode stands without its '='; write fillcode = <value>"},
      {"1\nc.asc c 0 readcode = 0 mydefaultValue = 5\n", 17,
       "grid 1 (c): \"mydefaultValue\" read, expected fillcode, readcode, defaultValue, writecode, "
       "outname, statfile, statcode, periodicity or persistent; did you mean defaultValue?"},
      {"1\nc.asc c 0 readcod = 0\n", 17, "grid 1 (c): \"readcod\" read, expected fillcode"},
  };
  for (const Case& c : cases) {
    Reader r(std::string(kSections) + "[standard_grids]\n" + c.standardGrids);
    EXPECT_EQ(r.Thrown([&] { r.d->ReadStandardGrids(); }), c.code) << c.message;
    EXPECT_TRUE(r.Logged(c.message)) << c.message << "\n" << r.captured.console();
  }
  // A section that is not there stops the run as well: the elevation model is looked for although
  // the count of standard grids is 0.
  Reader missing("[zone_grid]\nzones.asc\n[standard_grids]\n0\n");
  EXPECT_EQ(missing.Thrown([&] { missing.d->ReadStandardGrids(); }), 17);
  EXPECT_TRUE(missing.Logged("[elevation_model]; (EOF)not found!"));
  // A file name of 1201 characters is refused with the same code as an unreadable one.
  Reader tooLong("[zone_grid]\n" + std::string(1201, 'z') + "\n");
  EXPECT_EQ(tooLong.Thrown([&] { tooLong.d->ReadStandardGrids(); }), 17);
}

TEST(StandardGrids, KeywordsAreKnownWhole) {
  const char* const kPlace = "error in control file, section [standard_grids], grid 1 (lu): ";
  // The word next to a '=' has to be a keyword in its exact spelling, upper and lower case
  // included. In "write code = 13" that word is "code", so "code" is what the message names. A
  // keyword without its '=' is refused even inside a trailing comment, as with "the outname in a
  // comment"; comments made of other words pass.
  const std::pair<std::string, std::string> cases[] = {
      // A keyword typed otherwise was passed over: the grid wrote nothing.
      {"lu.asc lu fillcode = 2 writeCode = 13\n",
       "unknown keyword in section [standard_grids], grid 1 (lu): \"writeCode\" read, "
       "expected fillcode, readcode, defaultValue, writecode, outname, statfile, statcode, "
       "periodicity or persistent; did you mean writecode?"},
      {"lu.asc lu 0 defaultvalue = 0.2\n", "did you mean defaultValue?"},
      {"lu.asc lu 0 write code = 13\n", "grid 1 (lu): \"code\" read"},
      // Without its '=' a keyword took the value of the next one (2 here).
      {"lu.asc lu fillcode 1 readcode = 2\n",
       std::string(kPlace) + "fillcode stands without its '='; write fillcode = <value>"},
      {"lu.asc lu fillcode=0 the outname in a comment\n",
       std::string(kPlace) + "outname stands without its '='"},
      {"lu.asc lu fillcode = 2 writecode 3\n",
       std::string(kPlace) + "writecode stands without its '='"},
      {"lu.asc lu 0 writecode = 3 writecode = 4\n",
       std::string(kPlace) + "writecode is given twice"},
      {"lu.asc lu 0 = 3\n", std::string(kPlace) + "a '=' without its keyword"},
  };
  for (const auto& [line, message] : cases) {
    Reader r(std::string(kSections) + "[standard_grids]\n1\n" + line);
    EXPECT_EQ(r.Thrown([&] { r.d->ReadStandardGrids(); }), 17) << line;
    EXPECT_TRUE(r.Logged(message)) << message << "\n" << r.captured.console();
  }
}

// A second grid of an identifier was read and never used: every look-up
// found the first.
TEST(StandardGrids, AGridIdentifierGivenTwiceIsRefusedNamingBothLines) {
  Reader standard(std::string(kSections) +
                  "[standard_grids]\n3\nlu.asc landuse 0\n"
                  "sand.asc sand 0\nlu2.asc landuse fillcode = 0\n");
  EXPECT_EQ(standard.Thrown([&] { standard.d->ReadStandardGrids(); }), 17);
  EXPECT_TRUE(standard.Logged("grid identifier \"landuse\" has two providers, "))
      << standard.captured.console();
  EXPECT_TRUE(standard.Logged(", line 7, section [standard_grids] and "))
      << standard.captured.console();
  EXPECT_TRUE(standard.Logged(", line 9, section [standard_grids]: "))
      << standard.captured.console();

  Reader variable(std::string(kSections) + "[standard_grids]\n1\nsand.asc sand 0\n");
  variable.d->ReadStandardGrids();
  variable.d->UseCompiledCopy(
      variable.Put("run.ctl.$$$", "[variable_grids]\n1\nsand.asc sand 0 1\n0\n1\n"));
  EXPECT_EQ(variable.Thrown([&] { variable.d->ReadVariableGrids(); }), 17);
  EXPECT_TRUE(variable.Logged("grid identifier \"sand\" has two providers, "))
      << variable.captured.console();
  EXPECT_TRUE(variable.Logged(", line 7, section [standard_grids] and control file " +
                              variable.dir.file("run.ctl") + ", line 3, section [variable_grids]"))
      << variable.captured.console();
}

TEST(StandardGrids, ZoneGridHeaderFixesTheGeometry) {
  // Builds a header of twelve numbers in the type of the first argument, which serves only to
  // choose float or double: 48 or 96 bytes. The sixth number is the nodata value. No cells follow,
  // since only the header is read.
  auto binary = [](auto type, double sixth) {
    using T = decltype(type);
    const T values[12] = {T(250), T(120), T(3450012.5), T(5000), T(25), T(sixth), 0, 0, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
  };
  struct Case {
    std::string content;
    int code;
    double xll;
    const char* message;
  };
  // The zone grid's header is read by key like every grid's: in any order
  // and case, by the centre of the lower-left cell or its corner. By
  // position, yllcorner before xllcorner put the basin elsewhere.
  const Case cases[] = {
      {"ncols 250\nnrows 120.0\nxllcorner 3450012.5\nyllcorner 5000\ncellsize 25\n"
       "NODATA_value -9999\n",
       0, 3450012.5, ""},
      {binary(double{}, -9999), 0, 3450012.5, ""},
      {binary(float{}, -9999), 0, double(float(3450012.5)), ""},
      {"NCOLS 250\nNROWS 120\nYLLCORNER 5000\nXLLCORNER 3450012.5\nCELLSIZE 25\n"
       "NODATA_VALUE -9999\n",
       0, 3450012.5, ""},
      {"ncols 250\nnrows 120\nxllcenter 3450025\nyllcenter 5012.5\ncellsize 25\n", 0, 3450012.5,
       ""},
      // As GIS programs write a grid of floats: the model takes -9999.
      {"ncols 250\nnrows 120\nxllcorner 3450012.5\nyllcorner 5000\ncellsize 25\n"
       "NODATA_value nan\n",
       0, 3450012.5, ""},
      {"GIF89a" + std::string(40, '\0'), 22, 0,
       "could not recognise file format (ascii, double or double) for "},
      {"ncols 250\nnrows 120\nxllcorner 0\nyllcorner\n", 22, 0,
       "error reading ascii value of yllcorner from "},
      {binary(double{}, -9999).substr(0, 60), 22, 0,
       "error reading double value from the header of "},
      {binary(float{}, -9999).substr(0, 30), 22, 0,
       "error reading double value #8 from the header of "},
  };
  // In the case given by cell centres, half a cell of 25 is taken off: 3450025 - 12.5 = 3450012.5
  // and 5012.5 - 12.5 = 5000. The cut binary headers end inside their eighth number, as 60 bytes
  // are 7.5 doubles and 30 bytes are 7.5 floats; hence the #8 in the last message.
  for (const Case& c : cases) {
    Reader r;
    // The table holds the bare file name and the file lies in a subdirectory, so it is found only
    // if the input directory is put in front. The name is joined as it stands, which is why it
    // ends with a slash.
    const std::string input = r.dir.path() + "/in/";
    std::filesystem::create_directory(input);
    kalmo_test::WriteTextFile(input + "zones.grd", c.content);
    r.d->FilesUnderSetUp().inputDirectory = &input;
    r.table[1].fileName = "zones.grd";
    int cols = 0, rows = 0;
    double xll = 0, yll = 0, cell = 0, nodataValue = 0;
    EXPECT_EQ(r.Thrown([&] { r.d->ReadMasterGridHeader(cols, rows, xll, yll, cell, nodataValue); }),
              c.code)
        << c.message << r.captured.console();
    // After a refused header the output arguments are not looked at; only the code and the message
    // count.
    if (c.code != 0) {
      EXPECT_TRUE(r.Logged(std::string(c.message) + input + "zones.grd")) << c.message;
      continue;
    }
    EXPECT_EQ(cols, 250);
    // The first case writes 120.0, which passes as a whole number.
    EXPECT_EQ(rows, 120);
    EXPECT_EQ(xll, c.xll);
    EXPECT_EQ(yll, 5000);
    EXPECT_EQ(cell, 25);
    EXPECT_EQ(nodataValue, -9999);
  }
  // A file that cannot be opened gives 21, not the 22 of a bad header. The outputs are of no
  // interest here, so one variable stands in for several of them.
  Reader r;
  r.table[1].fileName = r.dir.file("none.asc");
  int i = 0;
  double x = 0;
  EXPECT_EQ(r.Thrown([&] { r.d->ReadMasterGridHeader(i, i, x, x, x, x); }), 21);
  EXPECT_TRUE(r.Logged("error opening " + r.dir.file("none.asc")));
}

// The zone grid's header fixes the run's geometry under the rules of every
// grid's header: ncols 2147483648 gave "error reading <file>" alone, and
// nrows 120.7 a basin of 120 rows.
TEST(StandardGrids, ZoneGridHeaderOutOfRangeNamesTheKeyTheValueAndTheBound) {
  const std::string rest = "xllcorner 3450012.5\nyllcorner 5000\ncellsize 25\n";
  // 2147483648 is one more than the largest 32-bit int. A double holds it exactly, so the binary
  // header must be refused for its range, just like the text one.
  const double header[12] = {2147483648.0, 120, 3450012.5, 5000, 25, -9999, 0, 0, 0, 0, 0, 0};
  const std::string whole = " read, expected a whole number from 1 to 2147483647";
  const struct {
    std::string content;
    std::string message;  // the path stands for +
  } cases[] = {
      {"ncols 2147483648\nnrows 120\n" + rest,
       "error reading ascii value of ncols from +: \"2147483648\"" + whole},
      {"ncols 250\nnrows 120.7\n" + rest,
       "error reading ascii value of nrows from +: \"120.7\"" + whole},
      {std::string(reinterpret_cast<const char*>(header), sizeof header),
       "invalid header of +: ncols 2147483648" + whole},
  };
  for (const auto& c : cases) {
    Reader r;
    const std::string input = r.dir.path() + "/in/";
    std::filesystem::create_directory(input);
    kalmo_test::WriteTextFile(input + "zones.grd", c.content);
    r.d->FilesUnderSetUp().inputDirectory = &input;
    r.table[1].fileName = "zones.grd";
    std::string message = c.message;
    // Only the first '+' is replaced, so a message may hold no more than one.
    message.replace(message.find('+'), 1, input + "zones.grd");
    int i = 0;
    double x = 0;
    EXPECT_EQ(r.Thrown([&] { r.d->ReadMasterGridHeader(i, i, x, x, x, x); }), 22);
    EXPECT_TRUE(r.Logged(message)) << message << "\n" << r.captured.console();
  }
}

TEST(StandardGrids, SetUpLoadsStandardAndVariableGrids) {
  // The three lines become entries 3 to 5. They cover a hole filled with the default value, a grid
  // made without a file, and a grid with a periodicity.
  Reader r(std::string(kSections) +
           "[standard_grids]\n3\n"
           "sand.asc sand fillcode = 2 defaultValue = 9 writecode = 0\n"
           "made.asc made fillcode = 0 readcode = 0 defaultValue = 5 outname = made_out\n"
           "temp.asc temp fillcode = 0 periodicity = 1 D 1 persistent = 0 3\n");
  r.d->ReadStandardGrids();
  // The zone grid of step 6 and two grids registered before the loading.
  RegisterZones(*r.d);
  // These take the next free entries, 6 and 7. AddReaderGrids counts them in, so that the variable
  // grids start behind them.
  for (const char* name : {"MPIRegions", "MPIHalo"}) {
    const int index = r.d->FirstFreeGridEntry();
    r.d->RegisterGrid(index, "", r.d->matrix(1, 3, 1, 4, 3), nullptr, 1, name, 0, 1, 3);
    r.d->AddReaderGrids(1);
  }
  r.Put("dem.asc", Ascii({{-9999, 10, 20, 30}, {40, 50, 60, 70}, {80, 90, -9999, 100}}));
  // Sand has three nodata cells. Only the one at row 2 column 2 lies in the basin and is a hole to
  // fill; the other two are nodata in the zone grid as well.
  r.Put("sand.asc", Ascii({{-9999, 1, 2, 3}, {4, -9999, 6, 7}, {8, 9, -9999, 11}}));
  r.Put("temp.asc", Ascii({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}));
  r.Put("var.asc", Ascii({{-9999, 1, 1, 1}, {1, -9999, 1, 1}, {1, 1, -9999, 1}}));
  // Each variable grid takes three lines: the grid itself, its write code and its read code. There
  // is no soil.asc in the directory; that grid, with read code 3, is made from its value 0.25.
  r.d->UseCompiledCopy(r.Put("run.ctl.$$$",
                             "[variable_grids]\n2 grids\n"
                             "var.asc variable 2 7.5 a read grid\n0 write\n1 read\n"
                             "soil.asc soil_storage 0 0.25\n0\n3\n"));
  r.d->LoadStandardGrids();

  EXPECT_EQ(r.table[2].grid[3][4], 100);
  const GridEntry& sand = r.table[3];
  EXPECT_EQ(sand.grid[2][2], 9) << "a hole filled with the default value";
  EXPECT_EQ(sand.grid[3][3], -9999) << "outside the zone grid";
  const GridEntry& made = r.table[4];
  // With read code 0 no file is read, and the entry's file name becomes the identifier: made.asc
  // turns into made. The output name from the line is kept.
  EXPECT_EQ(made.fileName, "made");
  EXPECT_EQ(made.outputName, "made_out");
  for (int row = 1; row <= 3; ++row)
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(made.grid[row][c], kZones[row - 1][c - 1] == -9999 ? -9999 : 5);
  const GridEntry& temp = r.table[5];
  // The grid with a periodicity gets a second grid in storage of its own, holding the same values
  // after the loading. Sand has no periodicity and gets none.
  ASSERT_NE(temp.backupGrid, nullptr);
  EXPECT_NE(temp.backupGrid, temp.grid);
  EXPECT_EQ(temp.backupGrid[3][2], 3);
  EXPECT_EQ(r.table[3].backupGrid, nullptr);

  r.d->ReadVariableGrids();
  // Zone grid 1, elevation model 2, standard grids 3 to 5 and the two registered grids 6 and 7
  // make 8 the first variable entry and 7 the last standard one.
  EXPECT_EQ(r.d->Standard().FirstVariableEntry(), 8);
  EXPECT_EQ(r.d->Standard().LastStandardOutputEntry(), 7);
  // Three standard grids, two added by AddReaderGrids and two variable ones. The zone grid and the
  // elevation model are not counted.
  EXPECT_EQ(r.d->Standard().GridCount(), 7);
  // Counted from 1 like the grids: element 0 is unused, and the codes 1 and 3 follow.
  EXPECT_EQ(r.d->Standard().VariableReadCodes(), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(r.table[8].internalName, "variable");
  EXPECT_EQ(r.table[8].grid[2][2], 7.5) << "holes of fill code 2 take the line's value";
  EXPECT_EQ(r.table[9].internalName, "soil_storage");
  ASSERT_NE(r.table[9].grid, nullptr);
  // The pointers are compared, not the values: the soil storage is found by its identifier and
  // must be the registered grid itself, not a copy.
  EXPECT_EQ(r.d->Standard().SoilStorageGrid(), r.table[9].grid);
  EXPECT_EQ(r.table[9].grid[1][2], 0.25);
  EXPECT_EQ(r.table[9].grid[1][1], -9999);
  EXPECT_EQ(RegistryIndex(*r.d, "soil_storage"), 9);

  r.d->OutputStandardGrids(6, 2, 3, 2017);
  r.d->OutputVariableGrids(7, 2, 3, 2017);
  // The hours differ on purpose, 6 and then 7, so that the date checked is the one of the later
  // call.
  EXPECT_EQ(r.d->currentDate.hour, 7);
  EXPECT_EQ(r.d->currentDate.year, 2017);
}

TEST(StandardGrids, VariableGridErrors) {
  Reader r;
  // Code 28 belongs to a compiled copy that cannot be opened, unlike the 17 for one that can be
  // opened but not read.
  r.d->UseCompiledCopy(r.dir.file("absent.$$$"));
  EXPECT_EQ(r.Thrown([&] { r.d->ReadVariableGrids(); }), 28);
  EXPECT_TRUE(r.Logged("error opening " + r.dir.file("absent.$$$")));

  Reader few;
  // The line ends after the identifier, so the fill code and the value are missing.
  few.d->UseCompiledCopy(few.Put("a.$$$", "[variable_grids]\n1\nvar.asc variable\n"));
  EXPECT_EQ(few.Thrown([&] { few.d->ReadVariableGrids(); }), 17);
  EXPECT_TRUE(
      few.Logged("file for vargrid 1 or the identifier or the fillcode or the "
                 "defaultvalue (which is new in version 7.7) in "));

  // An identifier too long is named on its line (the next line's first word
  // was named).
  const std::string longWord(101, 'x');
  Reader tooLong;
  tooLong.d->UseCompiledCopy(tooLong.Put(
      "b.$$$", "[variable_grids]\n2\nvar.asc " + longWord + " 0 1\nnext.asc next 0 1\n"));
  EXPECT_EQ(tooLong.Thrown([&] { tooLong.d->ReadVariableGrids(); }), 17);
  EXPECT_TRUE(tooLong.Logged("line 3: \"" + longWord + "\" read in section [variable_grids]"))
      << tooLong.captured.console();

  // A negative count was taken as no grids at all: the run went on without
  // the grids the section lists.
  Reader negative;
  negative.d->UseCompiledCopy(
      negative.Put("run.ctl.$$$", "[variable_grids]\n-1 grids\nv.asc v 0 1\n0\n0\n"));
  EXPECT_EQ(negative.Thrown([&] { negative.d->ReadVariableGrids(); }), 17);
  EXPECT_TRUE(negative.Logged("impossible value in control file " + negative.dir.file("run.ctl") +
                              ", line 2, section [variable_grids], number of variable grids: -1 "
                              "read, expected a count of 0 or more"))
      << negative.captured.console();

  // The section itself is in order, so the only thing left to fail is the search for a free entry.
  Reader full;
  full.d->UseCompiledCopy(full.Put("a.$$$", "[variable_grids]\n1\nv.asc v 0 1\n0\n0\n"));
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    // An entry counts as taken by these two flags; no grid has to be allocated for it.
    full.table[i].hasFileName = true;
    full.table[i].hasInternalName = true;
  }
  EXPECT_EQ(full.Thrown([&] { full.d->ReadVariableGrids(); }), 12);
  EXPECT_TRUE(full.Logged("no free grid found in memory (an Position 1000)\n"));
}

TEST(StandardGrids, NeighbourMeanAndGridMaximum) {
  Reader r;
  Grid g = r.d->matrix(1, 3, 1, 4, 3);
  // The corner cell has the neighbours 2, 6 and a nodata cell, so the mean is (2 + 6) / 2 = 4 with
  // a count of 2, and it is written into the grid.
  const double values[3][4] = {{0, 2, -9999, 4}, {6, -9999, 8, -9999}, {1, 1, 1, -9999}};
  for (int row = 1; row <= 3; ++row)
    for (int c = 1; c <= 4; ++c) g[row][c] = values[row - 1][c - 1];
  double mean = -1, count = -1;
  r.d->NeighbourMean(1, 1, g, mean, count);  // a corner: three neighbours
  EXPECT_EQ(count, 2);
  EXPECT_EQ(mean, 4);
  EXPECT_EQ(g[1][1], 4);
  // The cell itself is nodata and is not counted. Of its five neighbours 4, 8 and 1 are valid,
  // which gives 13 / 3.
  r.d->NeighbourMean(2, 4, g, mean, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(mean, 13.0 / 3);
  // Now all five neighbours of row 2 column 4 are nodata. Count and mean come back as 0, and the
  // cell keeps the 13 / 3 from the call before.
  g[1][3] = g[2][3] = g[3][3] = g[3][4] = -9999;
  g[1][4] = -9999;
  r.d->NeighbourMean(2, 4, g, mean, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(g[2][4], 13.0 / 3) << "left unchanged";

  // The maximum over the valid columns of the own rows.
  r.d->RegisterGrid(2, "dem.asc", g, nullptr, 1, "[elevation_model]", 0, 1, 3);
  // Indexed by row from 1, so element 0 is a filler. Row 1 spans columns 1 to 2, row 2 is empty
  // because its last column lies before its first, and row 3 spans columns 1 to 3. The 6 in row 2
  // is larger than the result but lies in no valid column, so the maximum is the 4 of row 1.
  std::vector<RowExtent> extents = {{}, {1, 2}, {0, -1}, {1, 3}};
  r.d->DomainUnderSetUp().rowExtent = &extents;
  EXPECT_EQ(r.d->GridMaximum(2), 4);
  // With row 3 as the only own row, the 4 in row 1 no longer counts and the maximum is 1.
  r.d->DomainUnderSetUp().firstOwnRow = r.d->DomainUnderSetUp().lastOwnRow = 3;
  EXPECT_EQ(r.d->GridMaximum(2), 1);
  // With no valid cell left, the maximum is nodata.
  for (int c = 1; c <= 3; ++c) g[3][c] = -9999;
  EXPECT_EQ(r.d->GridMaximum(2), -9999);
}

// A height no basin has (nan, overflowed or far off the globe) stops the
// set-up at the elevation model; before, it ran on and wrote nan tables. So
// does a basin cell without height, which ran on as one of -9999 m, with
// groundwater heads near -9999 and no snow there.
TEST(StandardGrids, ElevationModelRefusesHeightsNoBasinHas) {
  struct Case {
    std::string value;
    bool basinCell;
    int code;
  };
  const std::string outOfRange =
      "impossible value in grid dem.asc ([elevation_model]), row 3, column 2: ";
  // The hole message gives the column first, x/y = 2/3, while the message for a bad value names
  // row 3, column 2. Both mean the same cell.
  const std::string hole =
      "In dem.asc is a hole at x/y = 2/3: the elevation model needs a "
      "height at every cell of the zone grid";
  // A nan cell is no number: the grid's reading refuses it (GridFiles).
  for (const Case& k : std::vector<Case>{{"1e999", true, 22},
                                         {"1e300", true, 22},
                                         {"9500", true, 22},
                                         {"-12000", true, 22},
                                         {"-9999", true, 25},
                                         {"-50", true, 0},
                                         {"1e300", false, 0},
                                         {"-9999", false, 0}}) {
    // No standard grids are needed: the elevation model has its own section and is entry 2 even
    // with a count of 0.
    Reader r(std::string(kSections) + "[standard_grids]\n0\n");
    r.d->ReadStandardGrids();
    RegisterZones(*r.d);
    // Row 3, column 2 lies in zone 3; column 3 of that row outside the basin.
    const std::string cell = k.basinCell ? "80 " + k.value + " -9999" : "80 90 " + k.value;
    // Written out by hand because Ascii takes doubles, and the value has to reach the file as
    // typed, 1e999 for one.
    r.Put("dem.asc",
          "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
          "nodata_value -9999\n-9999 10 20 30\n40 50 60 70\n" +
              cell + " 100\n");
    // Called outside Thrown: the loading has to let all these values pass, and only step 12 may
    // refuse them.
    r.d->LoadStandardGrids();
    r.d->DomainUnderSetUp().firstOwnRow = 1;
    r.d->DomainUnderSetUp().lastOwnRow = 3;
    // The value -9999 lies within the bounds of -11000 to 9000, so the range alone would not stop
    // it; it is refused as a hole, with code 25 instead of 22. A height of -50 is a valid one
    // below sea level.
    const int code = r.Thrown([&] { r.d->RunSetUpStep(12); });
    SCOPED_TRACE(k.value + (k.basinCell ? " in the basin" : " outside"));
    EXPECT_EQ(code, k.code);
    // Checked in both directions: the message must be there with its code and must be absent
    // otherwise, so a value outside the basin may not even be mentioned.
    EXPECT_EQ(r.Logged(outOfRange), k.code == 22);
    EXPECT_EQ(r.Logged(" read, expected an elevation in metres from -11000 to 9000"), k.code == 22);
    EXPECT_EQ(r.Logged(hole), k.code == 25);
  }
}

// A tracer's input concentration below 0, or a hole that reads as -9999,
// gave negative concentrations in the canopy, the soil and the routed
// rivers; the run went on without a word.
TEST(StandardGrids, TracerInputsRefuseNegativeConcentrationsAndHoles) {
  struct Case {
    std::string value;
    bool basinCell;
    int code;
  };
  const std::string negative =
      "impossible value in grid chl.asc (concflux_tracer_1_input), row "
      "3, column 2: -1 read, expected a number >= 0";
  const std::string hole =
      "In chl.asc is a hole at x/y = 2/3: tracer 1 needs an input concentration at every cell "
      "of the zone grid";
  // The bound includes 0. The same -1 and -9999 that stop the run inside the basin are let through
  // at row 3 column 3, outside the zone grid.
  for (const Case& k : std::vector<Case>{{"-1", true, 22},
                                         {"-9999", true, 25},
                                         {"0", true, 0},
                                         {"-1", false, 0},
                                         {"-9999", false, 0}}) {
    // Fill code 0 leaves a hole in chl.asc as it is, so that it is still there at step 12. The
    // second tracer is made from 0.5 without a file and is valid everywhere in the basin, so a
    // failure can only come from the first.
    Reader r(std::string(kSections) +
             "[standard_grids]\n2\nchl.asc concflux_tracer_1_input fillcode = 0\n"
             "oxy concflux_tracer_2_input 0 readcode = 0 defaultValue = 0.5\n");
    r.d->ReadStandardGrids();
    RegisterZones(*r.d);
    // A height at every basin cell lets the elevation check of the same step pass, so that the
    // tracer check decides the outcome.
    r.Put("dem.asc", Ascii({{-9999, 10, 20, 30}, {40, 50, 60, 70}, {80, 90, -9999, 100}}));
    // Row 3, column 2 lies in zone 3; column 3 of that row outside the basin.
    const std::string cell = k.basinCell ? "2 " + k.value + " -9999" : "2 2 " + k.value;
    r.Put("chl.asc",
          "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
          "nodata_value -9999\n-9999 2 2 2\n2 2 2 2\n" +
              cell + " 2\n");
    r.d->LoadStandardGrids();
    r.d->DomainUnderSetUp().firstOwnRow = 1;
    r.d->DomainUnderSetUp().lastOwnRow = 3;
    SCOPED_TRACE(k.value + (k.basinCell ? " in the basin" : " outside"));
    // Step 12 gives a negative concentration code 22 and a hole code 25, as it does for the
    // heights.
    EXPECT_EQ(r.Thrown([&] { r.d->RunSetUpStep(12); }), k.code);
    EXPECT_EQ(r.Logged(negative), k.code == 22);
    EXPECT_EQ(r.Logged(hole), k.code == 25);
  }
}
