// The surface routing's set-up: [SurfaceRoutingModel] line by line, the
// grids and stacks it registers or takes from the registry with their start
// values, the Manning coefficients, the statistics tables, the tracers, the
// setters and the end of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "surface/surfrout.h"

namespace {

using kalmo_test::NamingControlFile;
using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

// The 19 lines after the section head, each with its comment.
struct Section {
  std::string moduleSwitch = "1", interval = "60";
  std::vector<std::string> lines = {
      "2 method",          "qd.txt 1001 QDSR",  "qi.txt 1001 QISR",     "qb.txt 1001 QBSR",
      "qg.txt 1001 QGSR",  "velo.stk name",     "3 write code",         "flux.stk name",
      "5 write code",      "0.0001 error A_NL", "20 steps A_NL",        "0.00001 error v",
      "30 steps v",        "10 shortest",       "600 longest",          "0.01 crop depth",
      "1.5 concentration", "0 read mode",       "stor.txt 1001 storage"};
  std::string Text() const {
    std::string t =
        "[SurfaceRoutingModel]\n" + moduleSwitch + " switch\n" + interval + " interval\n";
    // An entry may itself hold a newline and then fills two lines of the file, which is how a test
    // lets another section follow.
    for (const std::string& l : lines) t += l + "\n";
    return t;
  }
};

// The set-up stops with 33 when one of these is missing. GiveInputs registers them, and
// RequiredGridsAndCellSizes hides them one at a time.
const std::vector<std::string> kInputGrids = {"landuse1",    "vegetation_coverage_degree1",
                                              "soil_types",  "SurfStorSiltingUp",
                                              "directflow",  "interflow",
                                              "river_depth", "river_width",
                                              "river_links"};

// Builds the module from a control file written for each model. A test registers the input grids
// first, then calls Make, checks errorWord and the console, and ends the model with Finish, so
// that several models can run one after another on the same registry.
class SurfaceRoutingSetup : public ::testing::Test {
 protected:
  // Land uses 1 and 2 get different Manning values, 20 and 35, so a test can tell which record a
  // cell was given. Position 0 of the table stays at its defaults.
  SurfaceRoutingSetup() {
    landuse.resize(3);
    landuse[1].SR_K_ST = 20;
    landuse[2].SR_K_ST = 35;
    setting.args.landuseTable = &landuse;
    // The ground rises with row and column: row 2, column 1 lies at 100 + 4 + 2 = 106. Cells that
    // are not valid hold nodata.
    setting.reader.Give("[elevation_model]", "dem.asc", [this](int r, int c) {
      return setting.reader.Valid(r, c) ? 100.0 + r * r + 2 * c : kNodata;
    });
  }
  void GiveInputs(const std::string& skip = "") {
    for (const std::string& n : kInputGrids) {
      if (n == skip) continue;
      // Land use and soil type are positions in a table, so they get 1, while the water, coverage
      // and river grids start at 0.
      const double value = n == "landuse1" ? 1 : n == "soil_types" ? 1 : 0;
      Give(n, value);
    }
  }
  // Returns the entry's index in the registry table, which tests use to compare grid pointers and
  // to check that the entry is still there after Finish.
  int Give(const std::string& n, double value) {
    return setting.reader.Give(n, n + ".asc", [this, value](int r, int c) {
      return setting.reader.Valid(r, c) ? value : kNodata;
    });
  }
  // The model comes back even when its set-up failed, so the caller has to look at errorWord
  // before using it. Grids, land uses and setting.args must be in their final state before the
  // call, because the constructor reads them.
  std::unique_ptr<surfaceroutingclass> Make(const Section& s = {}) {
    setting.WriteControlFile(s.Text());
    // The set-up reports success as 0, so the word starts at another value to show that it was
    // written.
    errorWord = -1;
    return std::make_unique<surfaceroutingclass>(
        errorWord, SurfaceRoutingArgs{setting.args, statistics.data(), 200});
  }
  // Searches the whole console since the start of the test, including what earlier models logged.
  // Where only the newest model's messages count, a test notes the console's size before Make and
  // searches the rest.
  bool Logged(const std::string& text) const {
    return setting.Console().find(text) != std::string::npos;
  }

  SubModelSetting setting;
  LanduseTable landuse;
  StatisticsRegistry statistics;
  int errorWord = -1;
};

// The module's grids in the order of registration, with their rows and
// start values at own valid cells and elsewhere.
struct Registered {
  const char* name;
  bool stack;
  bool halo;
  double own, other;
};
// The position matters: the test below pairs entry i of RegisteredEntries with row i, and reads
// the velocity at 0, the fluxes at 1 and the head at 3. The Manning start value of 20 is SR_K_ST
// of land use 1, which GiveInputs puts on each valid cell.
const Registered kRegistered[] = {
    {"SurfaceRoutingVelocity", true, true, 0, kNodata},
    {"SurfaceRoutingFluxes", true, true, 0, kNodata},
    {"SurfaceRoutingWeights", true, false, 0, kNodata},
    {"SurfaceRoutingHead", false, true, 0, kNodata},
    {"SurfaceRoutingHeadOld", false, true, 0, kNodata},
    {"SurfaceRoutingRoughnessX", false, true, 10, 0},
    {"SurfaceRoutingRoughnessY", false, true, 10, 0},
    {"SurfaceRoutingManningCoeff", false, true, 20, 0},
    {"Plancurvature", false, true, 0, kNodata},
    {"SurfaceRoutingQIn", false, false, 0, kNodata},
    {"SurfaceRoutingQOut", false, false, 0, kNodata},
    {"CriticalShearStress", false, false, 0.9, kNodata},
};

TEST_F(SurfaceRoutingSetup, RegistersEveryGridWithItsStartValues) {
  GiveInputs();
  // Counted after the inputs and before the model, so the same count after Finish means that the
  // module released its own entries and no others.
  const int used = setting.UsedEntries();
  auto model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  EXPECT_EQ(model->IsActive(), 1);
  EXPECT_FALSE(model->controlFile.IsOpen());
  EXPECT_EQ(model->initialised, 1);
  EXPECT_TRUE(Logged("file surfrout, compiled at "));
  const std::vector<int> entries = model->RegisteredEntries();
  // The loop below indexes kRegistered with the positions of entries, so a different count has to
  // end the test here.
  ASSERT_EQ(entries.size(), std::size(kRegistered));
  // The zones lie in rows 1..3 of three: no halo row beyond the own rows.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Registered& k = kRegistered[i];
    const GridEntry& e = setting.reader.table[entries[i]];
    EXPECT_EQ(e.internalName, k.name);
    EXPECT_EQ(e.stack != nullptr, k.stack) << k.name;
    EXPECT_EQ(e.firstRow, 1);
    EXPECT_EQ(e.lastRow, 3);
    if (k.stack) {
      EXPECT_EQ(e.levels, 9) << k.name;
    }
    // The plan curvature's values are the numerics' (FlowWeights).
    if (std::string(k.name) == "Plancurvature") continue;
    // The weights are compared in levels 0 to 7, the velocities and fluxes in levels 0 to 9.
    const int levels = std::string(k.name) == "SurfaceRoutingWeights" ? 8 : 10;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const double expected = setting.reader.Valid(r, c) ? k.own : k.other;
        // Stack entries are compared here too, so each of them needs a plain grid beside its
        // levels.
        EXPECT_EQ(e.grid[r][c], expected) << k.name << " " << r << " " << c;
        for (int l = 0; k.stack && l < levels; ++l)
          EXPECT_EQ(e.stack[r][c][l], expected) << k.name << " " << l;
      }
  }
  // The file names and write codes come from the section: velo.stk with 3 and flux.stk with 5.
  const GridEntry& velocity = setting.reader.table[entries[0]];
  const GridEntry& flux = setting.reader.table[entries[1]];
  EXPECT_EQ(velocity.fileName, "velo.stk");
  EXPECT_EQ(velocity.unitsDigit, 3);
  EXPECT_EQ(flux.fileName, "flux.stk");
  EXPECT_EQ(flux.unitsDigit, 5);
  EXPECT_EQ(setting.reader.table[entries[3]].fileName, "");

  // The end of the run frees and releases all of them.
  model->WriteState(false);
  model->Finish();
  EXPECT_EQ(setting.UsedEntries(), used);
  // RegistryIndex gives 0 for a name that is not in the registry.
  for (const Registered& k : kRegistered) EXPECT_EQ(RegistryIndex(*setting.reader.d, k.name), 0);
  EXPECT_TRUE(Logged("deleting module SurfaceRoutingModel"));
}

// Four of the module's twelve grids are registered beforehand, so it adds only the other eight. It
// must work on the given grids themselves, which the pointer comparisons show, and must leave them
// registered at the end, as they belong to whoever gave them.
TEST_F(SurfaceRoutingSetup, GridsInTheRegistryAreUsedAsTheyAreAndKept) {
  GiveInputs();
  const char* names[] = {"Plancurvature", "SurfaceRoutingQIn", "SurfaceRoutingQOut",
                         "CriticalShearStress"};
  std::vector<int> given;
  // 7 differs from the module's own start values, such as 0.9 for the critical shear stress, so a
  // grid that was filled anew would show.
  for (const char* n : names) given.push_back(Give(n, 7));
  const int used = setting.UsedEntries();
  auto model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  EXPECT_EQ(model->RegisteredEntries().size(), 8U);
  const surface_routing::SurfaceCells& cells = model->Cells();
  EXPECT_EQ(cells.planCurvature, setting.reader.table[given[0]].grid);
  EXPECT_EQ(cells.qIn, setting.reader.table[given[1]].grid);
  EXPECT_EQ(cells.qOut, setting.reader.table[given[2]].grid);
  EXPECT_EQ(cells.criticalShear, setting.reader.table[given[3]].grid);
  EXPECT_EQ(cells.criticalShear[2][1], 7);
  model->Finish();
  EXPECT_EQ(setting.UsedEntries(), used);
  for (std::size_t i = 0; i < given.size(); ++i)
    EXPECT_EQ(RegistryIndex(*setting.reader.d, names[i]), given[i]);
}

// A registry that fills up during the set-up gives 12. The grids registered up to then stay listed
// in RegisteredEntries, and Finish has to release them although the set-up never completed.
TEST_F(SurfaceRoutingSetup, NoFreeEntryStopsTheSetUp) {
  GiveInputs();
  // Leave room for three grids only: the fourth finds none.
  for (int left : {0, 3}) {
    GridRegistry& table = setting.reader.table;
    const int used = setting.UsedEntries();
    std::vector<int> filled;
    // Takes the entries from the first free one up to the last but left, which leaves exactly that
    // many: with 3 left, the fourth registration fails.
    for (int i = setting.reader.d->FirstFreeGridEntry(); i <= GridRegistry::kLastEntry - left;
         ++i) {
      table[i].hasFileName = table[i].hasInternalName = true;
      table[i].fileName = table[i].internalName = "filler" + std::to_string(i);
      filled.push_back(i);
    }
    auto model = Make();
    EXPECT_EQ(errorWord, 12) << left;
    EXPECT_TRUE(Logged("no free grid anymore, allowed number of grids is 1000!"));
    EXPECT_EQ(model->RegisteredEntries().size(), static_cast<std::size_t>(left));
    model->Finish();
    // The fillers go before the count, so that it shows only what the module may have left behind.
    for (int i : filled) table[i] = GridEntry{};
    EXPECT_EQ(setting.UsedEntries(), used);
  }
}

// Each value of the section arrives in the settings. The sub-step bounds stay as written because
// both divide the inner step of 3600 s evenly, into 360 and 6 parts.
TEST_F(SurfaceRoutingSetup, SectionValues) {
  GiveInputs();
  auto model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  const SurfaceRoutingSettings& s = model->Settings();
  EXPECT_EQ(s.method, 2);
  EXPECT_EQ(s.directRunoff.fileName, "qd.txt");
  EXPECT_EQ(s.directRunoff.code, 1001);
  EXPECT_EQ(s.totalRunoff.fileName, "qg.txt");
  EXPECT_EQ(s.wakeError, 0.0001);
  EXPECT_EQ(s.wakeSteps, 20);
  EXPECT_EQ(s.velocityError, 0.00001);
  EXPECT_EQ(s.velocitySteps, 30);
  EXPECT_EQ(s.shortestStep, 10);
  EXPECT_EQ(s.longestStep, 600);
  EXPECT_EQ(s.cropDepth, 0.01);
  EXPECT_EQ(s.concentration, 1.5);
  EXPECT_EQ(s.readMode, 0);
  EXPECT_EQ(s.surfaceStorage.fileName, "stor.txt");
  EXPECT_EQ(s.surfaceStorage.code, 1001);
  // The cell operations read their parameters from SurfaceCells and not from the settings, so the
  // values have to arrive there as well.
  EXPECT_EQ(model->Cells().concentration, 1.5);
  EXPECT_EQ(model->Cells().dtMax, 600);
  model->Finish();
}

// A method outside 1 to 6 gives 10, while a line that is missing or does not hold the value it
// should gives 17.
TEST_F(SurfaceRoutingSetup, MethodsAndUnreadableLines) {
  GiveInputs();
  struct Case {
    std::size_t line;
    const char* text;
    int code;
  };
  // The two storage codes begin with digits but go on with letters: 10x must not pass as 10, nor
  // 0x10 as 0 or as a hexadecimal number.
  const Case cases[] = {
      {0, "0 method", 10},   {0, "7 method", 10},    {0, "1 method", 0}, {0, "6 method", 0},
      {1, "qd.txt", 17},     {9, "abc", 17},         {14, "x", 17},      {17, "", 17},
      {18, "s.txt 10x", 17}, {18, "s.txt 0x10", 17},
  };
  for (const Case& k : cases) {
    Section s;
    s.lines[k.line] = k.text;
    // Cuts the section after entry 16, so the file ends where the read mode is due. An empty entry
    // would still leave a line there.
    if (k.line == 17) s.lines.resize(17);
    auto model = Make(s);
    EXPECT_EQ(errorWord, k.code) << k.text;
    model->Finish();
  }
  EXPECT_TRUE(
      Logged("\n-----------------error------------\ninvalid method (7) read for "
             "SurfaceRoutingModel\n"));
  // The method's refusals name its line and key.
  for (const char* method : {"0", "7"})
    EXPECT_TRUE(Logged(std::string("invalid method (") + method +
                       ") read for SurfaceRoutingModel\n" + setting.args.base.controlFilePath +
                       ", line 4, [SurfaceRoutingModel], method for flowpath-calculation: \"" +
                       method + "\" read, expected 1 to 6\n"))
        << setting.Console();
  // Comes from the case that puts abc in place of the error bound on entry 9.
  EXPECT_TRUE(Logged("maximum iteration error for A_NL [m] in "));
  // The optional storage table's code, glued to further characters.
  EXPECT_TRUE(
      Logged("section [SurfaceRoutingModel], surface storage output code: 10x read, "
             "expected a whole number"));
}

// An empty line, a line of blanks and the head of the next section all mean that no storage table
// is wanted. The code is then 0 and the table off, with no error.
TEST_F(SurfaceRoutingSetup, StorageTableLineIsOptional) {
  GiveInputs();
  for (const char* last : {"", "   ", "[irrigation]\n0 switch"}) {
    Section s;
    // The third text holds a newline, so the storage line's place is taken by a section head that
    // must not be read as a file name with a code.
    s.lines[18] = last;
    auto model = Make(s);
    ASSERT_EQ(errorWord, 0) << last;
    EXPECT_EQ(model->Settings().surfaceStorage.code, 0);
    EXPECT_EQ(model->Settings().surfaceStorage.fileName, "");
    EXPECT_FALSE(model->Table(SurfaceRoutingTable::kStorage)->IsOn());
    model->Finish();
  }
  EXPECT_EQ(setting.Console().find("FATAL"), std::string::npos);
}

// A last line that names a table gives its code: a word, or none, left the
// table off without a word.
TEST_F(SurfaceRoutingSetup, StorageTableLineNamingATableGivesItsCode) {
  GiveInputs();
  // The second text of a pair is what the message quotes: the first word after the file name, so
  // two for "two tables", or a note that nothing follows. Only the first pair spells out its type;
  // the others convert to it.
  for (auto [last, read] : {std::pair{"stor.txt", "nothing after \"stor.txt\""},
                            {"stor.txt x", "x"},
                            {"stor.txt two tables", "two"}}) {
    Section s;
    s.lines[18] = last;
    auto model = Make(s);
    EXPECT_EQ(errorWord, 17) << last;
    EXPECT_TRUE(
        Logged("unreadable value in control file " + setting.args.base.controlFilePath +
               ", line 22, section [SurfaceRoutingModel], surface storage output code: " + read +
               " read, expected a whole number, the statistics code of the table "
               "stor.txt (a line without a file name leaves the table off)"))
        << setting.Console();
    model->Finish();
  }
}

// A storage table's code of no type (7001, 9024) ran on to the table's
// set-up, which stopped with 1 naming neither the control file nor the
// line; like every statistics line it is refused where it is read.
TEST_F(SurfaceRoutingSetup, StorageTableCodeOfNoTypeIsRefusedWhereItIsRead) {
  GiveInputs();
  for (const char* code : {"7001", "9024"}) {
    Section s;
    s.lines[18] = std::string("sr_storage.stat ") + code + " storage";
    auto model = Make(s);
    EXPECT_EQ(errorWord, 17) << code;
    EXPECT_TRUE(Logged(
        std::string("impossible value in control file ") + setting.args.base.controlFilePath +
        ", line 22, section [SurfaceRoutingModel], surface storage output code: " + code +
        " read, expected a statistics code"))
        << setting.Console();
    model->Finish();
  }
  // These codes are accepted and kept as read, 0 and -1 included.
  for (const char* code : {"6999", "1000", "0", "-1"}) {
    Section s;
    s.lines[18] = std::string("sr_storage.stat ") + code + " storage";
    auto model = Make(s);
    EXPECT_EQ(errorWord, 0) << code << setting.Console();
    EXPECT_EQ(model->Settings().surfaceStorage.code, std::atoi(code));
    model->Finish();
  }
}

// The inner step is 3600 s divided by the number of sub-steps, and each bound is moved to a whole
// fraction of it. 700 becomes 3600 / 5 = 720, and 7 becomes 3600 / 514, about 7.004. A longest
// bound of 5000 exceeds the step and becomes the whole 3600. With four sub-steps the inner step is
// 900 s, so 700 becomes 900.
TEST_F(SurfaceRoutingSetup, SubStepBoundsAreWholeFractionsOfTheInnerStep) {
  GiveInputs();
  struct Case {
    int subSteps;
    const char* shortest;
    const char* longest;
    double inner, dtMin, dtMax;
    // The message expected for the change, or null when both bounds already fit and nothing may be
    // logged.
    const char* entry;
  };
  const Case cases[] = {
      {1, "10", "700", 3600, 10, 720,
       "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time "
       "step in seconds."},
      {1, "7", "600", 3600, 3600.0 / 514, 600, "shortest allowed subtimestep changed from 7 to "},
      {1, "10", "5000", 3600, 10, 3600, "longest allowed subtimestep changed from 5000 to 3600"},
      {4, "10", "700", 900, 10, 900, "longest allowed subtimestep changed from 700 to 900"},
      {4, "900", "900", 900, 900, 900, nullptr},
  };
  for (const Case& k : cases) {
    setting.args.subStepCount = k.subSteps;
    Section s;
    s.lines[13] = k.shortest;
    s.lines[14] = k.longest;
    // Only what this model adds to the console counts, since earlier cases logged similar
    // messages.
    const std::size_t logged = setting.Console().size();
    auto model = Make(s);
    ASSERT_EQ(errorWord, 0);
    EXPECT_EQ(model->InnerStepSeconds(), k.inner);
    EXPECT_EQ(model->Settings().shortestStep, k.dtMin) << k.shortest;
    EXPECT_EQ(model->Settings().longestStep, k.dtMax) << k.longest;
    const std::string fresh = setting.Console().substr(logged);
    if (k.entry) {
      EXPECT_NE(fresh.find(k.entry), std::string::npos) << fresh;
    } else {
      EXPECT_EQ(fresh.find("subtimestep"), std::string::npos) << fresh;
    }
    model->Finish();
  }
  // The XML log is finished once, after the last model. It carries a changed longest bound at
  // level 3 and a changed shortest one at level 2.
  const std::string xml = setting.FinishXml();
  EXPECT_NE(xml.find("level=\"3\" description= \"longest allowed subtimestep changed from 700"),
            std::string::npos);
  EXPECT_NE(xml.find("level=\"2\" description= \"shortest allowed subtimestep changed from 7 "),
            std::string::npos);
}

// Bounds that leave no sub-step between them, and a read mode no module
// knows, stop with 17: a longest of 0 ran on, and a shortest above the
// longest was refused only in [heat_transfer].
TEST_F(SurfaceRoutingSetup, SubStepBoundsAndReadModeOutsideTheirKindStop) {
  GiveInputs();
  struct Case {
    std::size_t line;
    const char* text;
    std::string message;
  };
  // Line 0 of the section's lines is line 4 of the file.
  const auto head = [](int line) {
    return "impossible value in control file run.ctl, line " + std::to_string(line + 4) +
           ", section [SurfaceRoutingModel], ";
  };
  // The message names the bound that breaks the rule, which need not be the one changed here: a
  // shortest of 5000 leaves the default longest of 600 too small, so the longest is reported.
  // Cases without head check only the message's end.
  const Case cases[] = {
      {14, "0",
       head(14) + "maximum sub time step [s]: 0 read, expected a number >= 10 (not "
                  "shorter than the minimum sub time step)"},
      {14, "5", "maximum sub time step [s]: 5 read, expected a number >= 10"},
      {13, "0", head(13) + "minimum sub time step [s]: 0 read, expected a number > 0"},
      {13, "5000", "maximum sub time step [s]: 600 read, expected a number >= 5000"},
      {17, "7",
       head(17) + "read control parameter for storage grids: 7 read, expected a read "
                  "mode from 0 to 4"},
  };
  for (const Case& k : cases) {
    Section s;
    s.lines[k.line] = k.text;
    auto model = Make(s);
    EXPECT_EQ(errorWord, 17) << k.text;
    // The expected texts write the control file as run.ctl, so the path of the file actually
    // written goes along with them.
    EXPECT_TRUE(Logged(NamingControlFile(k.message, setting.args.base.controlFilePath)))
        << k.message << "\n"
        << setting.Console();
    model->Finish();
  }
}

// Bounds of a split second let the sub-step loop count past the int's end,
// or leave its clock standing where a sub-step no longer adds to it.
TEST_F(SurfaceRoutingSetup, SubStepBoundsSplitTheInnerStepIntoAtMost1e9) {
  GiveInputs();
  struct Case {
    const char* shortest;
    const char* longest;
    const char* message;
  };
  // 3600 s / 1e9 = 3.6e-6 s is the smallest bound accepted, and the first case sits exactly on it.
  // A bound of 1e-9 would ask for 3.6e12 sub-steps, more than a 32-bit int can count. A null
  // message marks the accepted case.
  const Case cases[] = {
      {"3.6e-6", "600", nullptr},
      {"1e-9", "600", "minimum sub time step [s]: 1e-09 read"},
  };
  for (const Case& k : cases) {
    Section s;
    s.lines[13] = k.shortest;
    s.lines[14] = k.longest;
    const std::size_t logged = setting.Console().size();
    auto model = Make(s);
    const std::string fresh = setting.Console().substr(logged);
    if (!k.message) {
      EXPECT_EQ(errorWord, 0) << fresh;
      model->Finish();
      continue;
    }
    EXPECT_EQ(errorWord, 17) << k.shortest << " " << k.longest;
    EXPECT_NE(fresh.find("impossible value in control file " + setting.args.base.controlFilePath +
                         ", line 17, section [SurfaceRoutingModel], " + k.message +
                         ", expected a number >= 3.6e-06: the inner step of 3600 s split into "
                         "at most 1e9 sub-steps"),
              std::string::npos)
        << fresh;
    errorWord = 0;
  }
}

// Either glacier grid alone stops the set-up with 2, and it does so before the module registers
// any grid of its own.
TEST_F(SurfaceRoutingSetup, GlacierGridsAreRefusedEvenWithoutSnow) {
  GiveInputs();
  for (const char* grid : {"GlacierizedCells", "GlacierCodes"}) {
    const int entry = Give(grid, 0.5);
    auto model = Make();
    EXPECT_EQ(errorWord, 2) << grid;
    EXPECT_TRUE(
        Logged("error: Surface routing module cannot be used when glacier model is "
               "active. Remove grids for glacier codes and glaciated cell fractions from "
               "the grid list"));
    EXPECT_TRUE(model->RegisteredEntries().empty());
    model->Finish();
    // Renaming the entry hides this grid from the next model, so the second pass meets only the
    // other one. The index in the name keeps the names distinct.
    setting.reader.table[entry].internalName = "other" + std::to_string(entry);
  }
  // Static glaciers carry their water with the routing step.
  Give("ice_firn", 1);
  auto model = Make();
  EXPECT_EQ(errorWord, 0);
  model->Finish();
}

TEST_F(SurfaceRoutingSetup, RequiredGridsAndCellSizes) {
  GiveInputs();
  // Each input grid missing alone stops the set-up with 33.
  for (const std::string& missing : kInputGrids) {
    // The grid is hidden by a new name and gets its old one back at the end of the pass, so that
    // exactly one input is missing each time.
    GridEntry& e = setting.reader.Entry(missing);
    e.internalName = "hidden";
    auto model = Make();
    EXPECT_EQ(errorWord, 33) << missing;
    EXPECT_TRUE(Logged(missing)) << missing;
    model->Finish();
    e.internalName = missing;
  }
  setting.reader.Entry("river_links").internalName = "hidden";
  auto model = Make();
  EXPECT_EQ(errorWord, 33);
  EXPECT_TRUE(Logged("river_links"));
  model->Finish();
  setting.reader.Entry("hidden").internalName = "river_links";
  // Without "RelCellArea" the cell sizes are not asked for.
  model = Make();
  EXPECT_EQ(errorWord, 0);
  EXPECT_EQ(model->CellSizeX(), nullptr);
  model->Finish();
  // Once relative cell areas are registered, the cell sizes become required: the next set-up stops
  // with 33 until they are given too.
  Give("RelCellArea", 1);
  // The new model is built before the assignment destroys the old one, which is why the old one
  // has to be finished first.
  model = Make();
  EXPECT_EQ(errorWord, 33);
  EXPECT_TRUE(Logged("CellSizeX"));
  model->Finish();
  Give("CellSizeX", 100);
  Give("CellSizeY", 100);
  model = Make();
  EXPECT_EQ(errorWord, 0);
  EXPECT_NE(model->CellSizeY(), nullptr);
  model->Finish();
}

// With one layer a cell's Manning coefficient comes from the table record its land use points at.
// With several layers the topmost layer that holds a land use decides.
TEST_F(SurfaceRoutingSetup, ManningCoefficientOfTheLastPresentLayer) {
  GiveInputs("landuse1");
  // One layer: the record of each cell's position.
  Give("landuse1", 1);
  setting.reader.Get("landuse1")[2][2] = 2;
  auto model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  EXPECT_EQ(model->Cells().manning[2][2], 35);
  EXPECT_EQ(model->Cells().manning[2][1], 20);
  // A cell outside the valid ones keeps the start value 0.
  EXPECT_EQ(model->Cells().manning[1][3], 0);
  model->Finish();

  // Three layers: the last one other than -9999, searched from layer 3 down.
  MultilayerLanduseTable layers(1);
  layers[0].layerCount = 3;
  setting.args.multilayerLanduseTable = &layers;
  Give("vegetation_coverage_degree2", 0);
  Give("vegetation_coverage_degree3", 0);
  Give("landuse2", 2);
  Give("landuse3", kNodata);
  // Three cells cover the three depths of the search. Row 3, column 4 has land use 1 in layer 3
  // and gets 20. Row 2, column 1 has none there and takes land use 2 of layer 2, hence 35. Row 2,
  // column 3 has neither and falls back to land use 1 of layer 1, hence 20.
  setting.reader.Get("landuse3")[3][4] = 1;
  setting.reader.Get("landuse2")[2][3] = kNodata;
  model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  EXPECT_EQ(model->Cells().manning[3][4], 20);
  EXPECT_EQ(model->Cells().manning[2][1], 35);
  EXPECT_EQ(model->Cells().manning[2][3], 20);
  model->Finish();

  // A cell without any land use has no Manning coefficient.
  setting.reader.Get("landuse1")[2][3] = kNodata;
  model = Make();
  EXPECT_EQ(errorWord, 31);
  EXPECT_TRUE(Logged("no land use of the land-use table at row 2, column 3"));
  model->Finish();
}

// The tables occupy the first five places of the statistics array in the order of
// SurfaceRoutingTable, so one index serves the labels, files, decimals and the enum. A single
// value of 0.5 sent through each table shows the number of decimals in its file.
TEST_F(SurfaceRoutingSetup, FiveStatisticsTablesWithTheirLabelsAndDecimals) {
  GiveInputs();
  auto model = Make();
  ASSERT_EQ(errorWord, 0) << setting.Console();
  const char* labels[] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                          "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                          "Surface_Storage_in_SurfaceRouting_Module"};
  const char* files[] = {"qd.txt", "qi.txt", "qb.txt", "qg.txt", "stor.txt"};
  const int decimals[] = {5, 5, 5, 6, 6};
  for (int t = 0; t < 5; ++t) {
    ASSERT_NE(statistics[t].label, nullptr);
    EXPECT_EQ(*statistics[t].label, std::string(labels[t]) + "_submodel:SurfaceRoutingModel");
    zonalstatistic* table = model->Table(static_cast<SurfaceRoutingTable>(t));
    EXPECT_TRUE(table->IsOn());
    EXPECT_EQ(model->TableRecords(static_cast<SurfaceRoutingTable>(t)).size(), 4U);
    table->BeginStep();
    table->AddCellValue(2, 1, 1, 0.5, 1);
    table->EndStep(2000, 1, 1, 1, 0);
  }
  model->Finish();
  for (int t = 0; t < 5; ++t) {
    const std::string text = kalmo_test::ReadTextFile(setting.reader.out.file(files[t]));
    // The tab before and the newline after the number fix its length: 0.500000 does not match the
    // pattern for five decimals.
    const std::string value = decimals[t] == 5 ? "\t0.50000\n" : "\t0.500000\n";
    EXPECT_NE(text.find(value), std::string::npos) << files[t] << text;
    if (decimals[t] == 5) {
      EXPECT_EQ(text.find("0.500000"), std::string::npos) << files[t];
    }
  }
}

// With the module switched off the set-up still succeeds, but the setters return false and store
// nothing, and the getters give null. The sub-step count and the dump options are kept in both
// states.
TEST_F(SurfaceRoutingSetup, SettersStoreOnlyWhileActive) {
  GiveInputs();
  double recession[4] = {0, 60, 60, 60};
  double row[4] = {0, 1, 2, 3};
  double* rows[1] = {row};
  for (const char* moduleSwitch : {"0", "1"}) {
    Section s;
    s.moduleSwitch = moduleSwitch;
    auto model = Make(s);
    ASSERT_EQ(errorWord, 0);
    const bool on = model->IsActive() != 0;
    int tracerWord = -1;
    // Has to come before GetTotalRunoff, which throws in an active model whose tracers were not
    // set up, even when there are none.
    model->InitTracers(tracerWord, 0, nullptr, statistics.data(), 200);
    EXPECT_EQ(tracerWord, 0);
    EXPECT_EQ(model->SetBaseflow(rows), on);
    EXPECT_EQ(model->SetDirectFlowRecession(recession), on);
    EXPECT_EQ(model->SetInterflowRecession(recession), on);
    EXPECT_EQ(model->SetDirectFlowArray(rows), on);
    EXPECT_EQ(model->SetInterflowArray(rows), on);
    // The getter returns the caller's own pointer, so these arrays must live as long as the model
    // uses them.
    EXPECT_EQ(model->Baseflow(), on ? rows : nullptr);
    EXPECT_EQ(model->DirectRecession(), on ? recession : nullptr);
    EXPECT_EQ(model->InterflowRecession(), on ? recession : nullptr);
    if (on) {
      // Row 0 holds the water and position 0 of a row is unused, so subbasin 2 reads the 2 of the
      // array above.
      EXPECT_EQ(model->QD()[0][2], 2);
      EXPECT_EQ(model->QI()[0][3], 3);
      ASSERT_NE(model->GetTotalRunoff(), nullptr);
      EXPECT_EQ(model->GetTotalRunoff()[0][1], 0);
    } else {
      EXPECT_EQ(model->GetTotalRunoff(), nullptr);
    }
    model->SetSubSteps(6);
    EXPECT_EQ(model->GetSubSteps(), 6);
    model->SetDumpOptions(DumpOptions{true, true, false, 9});
    EXPECT_EQ(model->GetDumpOptions().maxDumpFiles, 9);
    const std::string state = "state_0";
    model->ReadState(&state, 2);
    EXPECT_EQ(model->StateFileName(), on ? state : "");
    model->Finish();
  }
}

// In an active model the total runoff exists only after InitTracers. Asking for it earlier throws
// 57 instead of giving a null pointer, and the model can still be finished afterwards.
TEST_F(SurfaceRoutingSetup, TotalRunoffBeforeTheTracerSetUpIsAWiringFault) {
  GiveInputs();
  auto model = Make();
  ASSERT_EQ(errorWord, 0);
  EXPECT_EQ(ThrownCode([&] { model->GetTotalRunoff(); }), 57);
  EXPECT_TRUE(
      Logged("Qg (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)"));
  model->Finish();
}

// Each tracer needs concentration grids for direct runoff and interflow. Its storage concentration
// is taken from the silting-up model's grid where one is registered, and otherwise from a grid the
// module makes and releases itself.
TEST_F(SurfaceRoutingSetup, TracerGridsAreTakenOrRegistered) {
  GiveInputs();
  TracerTable tracers(3);
  for (int i = 1; i <= 2; ++i) {
    tracers[static_cast<std::size_t>(i)].id = "cl_";
    tracers[static_cast<std::size_t>(i)].statext = "txt";
    tracers[static_cast<std::size_t>(i)].gridext = "asc";
    tracers[static_cast<std::size_t>(i)].gridcode = 4;
  }
  auto model = Make();
  ASSERT_EQ(errorWord, 0);
  // Tracer 2's inflow concentration missing: 33.
  Give("_CONC_QD_1_", 0);
  Give("_CONC_QI_1_", 0);
  Give("_CONC_QD_2_", 0);
  int tracerWord = -1;
  model->InitTracers(tracerWord, 2, &tracers, statistics.data(), 200);
  EXPECT_EQ(tracerWord, 33);
  EXPECT_TRUE(Logged("_CONC_QI_2_"));
  model->Finish();

  Give("_CONC_QI_2_", 0);
  // Only tracer 1 gets a silting-up grid, so one model shows both ways side by side.
  const int taken = Give("concstor_tracer_1_SiltingUpModel", 3);
  const int used = setting.UsedEntries();
  model = Make();
  ASSERT_EQ(errorWord, 0);
  // The word still holds 33 from the model before, so 0 can only come from this call.
  model->InitTracers(tracerWord, 2, &tracers, statistics.data(), 200);
  ASSERT_EQ(tracerWord, 0) << setting.Console();
  // -1 stands for a grid that was taken over and is not the module's to release.
  EXPECT_EQ(model->StorageConcentrationEntry()[1], -1);
  EXPECT_EQ(model->StorageConcentration()[1], setting.reader.table[taken].grid);
  EXPECT_FALSE(model->StorageConcentrationFromRegistry());
  // Without the silting-up model's, the module's own store holds them, the
  // one grid written under the tracer's file name.
  const int made = model->StorageConcentrationEntry()[2];
  ASSERT_GT(made, 0);
  const GridEntry& e = setting.reader.table[made];
  EXPECT_EQ(e.internalName, "concstor_tracer_2_SurfaceRoutingModel");
  // Made up of the tracer's id cl_, the letters Surfa and its grid extension asc; the write code 4
  // is the tracer's gridcode.
  EXPECT_EQ(e.fileName, "cl_Surfa.asc");
  EXPECT_EQ(e.unitsDigit, 4);
  EXPECT_EQ(e.grid[2][1], 0);
  EXPECT_EQ(e.grid[1][4], kNodata);
  // Three rows: the water at 0 and the two tracers after it.
  EXPECT_EQ(model->QG().size(), 3U);
  EXPECT_EQ(model->QD()[2].size(), 4U);
  // Releases the grid made for tracer 2 and leaves the given one of tracer 1 at its index. Finish
  // follows and must not release anything twice, which the last count checks.
  model->FreeTracers();
  EXPECT_EQ(RegistryIndex(*setting.reader.d, "concstor_tracer_2_SurfaceRoutingModel"), 0);
  EXPECT_EQ(RegistryIndex(*setting.reader.d, "concstor_tracer_1_SiltingUpModel"), taken);
  model->Finish();
  EXPECT_EQ(setting.UsedEntries(), used);
}

// Runs the three phases of one step in the order a model step has, without any water. The total
// runoff of every subbasin must then be exactly 0 and not merely small.
TEST_F(SurfaceRoutingSetup, DryStepRunsThroughAndGivesNoRunoff) {
  GiveInputs();
  // The fixture sets only the Manning value. This test also runs a step, so land use 1 gets its
  // cultivation type and roughness coefficients before the model is built.
  landuse[1].SR_cultivation = 3;
  landuse[1].SR_rough_coeff1 = landuse[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
  auto model = Make();
  ASSERT_EQ(errorWord, 0);
  int tracerWord = -1;
  model->InitTracers(tracerWord, 0, nullptr, statistics.data(), 200);
  ASSERT_EQ(tracerWord, 0) << setting.Console();
  EXPECT_TRUE(Logged("looking for longest flow travel time"));
  StepContext step;
  step.date = ModelDate{1, 2, 3, 2000};
  for (StepPhase phase : {StepPhase::kBeginStep, StepPhase::kSubStep, StepPhase::kEndStep})
    model->RunPhase(phase, step);
  EXPECT_FALSE(Logged("is not yet available"));
  double** qg = model->GetTotalRunoff();
  for (int s = 1; s <= setting.args.base.domain.nzones; ++s) EXPECT_EQ(qg[0][s], 0);
  model->Finish();
}

}  // namespace
