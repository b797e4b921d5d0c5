// The sub-model base: section head, announce line, floating-point-error
// reports, tracer grids and statistics, arithmetic helpers, the soil-model
// zone ranking and the solar operations as a sub-model sees them.
#include "submodel_base/teilmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "application/control_file_symbols.h"
#include "application/finish_objects.h"
#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/state_file.h"
#include "framework/statistics_registry.h"
#include "submodel_base/soil_model_zones.h"
#include "submodel_base/tracer_stores.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// A sub-model of the test's own: after the section head it reads one
// parameter of its own, as every sub-model constructor does, and it
// switches off, carries tracers in stores of its own or ranks the soil
// models' zones as a sub-model's set-up does.
class ProbeModel : public teilmodellklasse {
 public:
  // The base constructor reads the section head first, which leaves controlFile at the line after
  // the interval. A switched-off module has its file closed by then, hence the check on active.
  // Because of this read, an active section in these tests needs a third line: "1\n60\n0\n" is
  // switch, interval, own parameter.
  explicit ProbeModel(const SubModelArgs& args, bool watchFpe = false) : teilmodellklasse(args) {
    if (active != 0) ReadParameterLine(controlFile, ownParameter, "own parameter");
    // Watching is opted into per object; a model built without it ignores raised signals, as the
    // unwatched model of the floating-point tests shows.
    if (watchFpe) WatchFloatingPointErrors();
  }
  using teilmodellklasse::SwitchOff;
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }
  // The base class goes first. The stores' set-up is handed neither count nor table, only the
  // registry, so it relies on what the model itself holds by then. Both steps report through the
  // same errorWord.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override {
    teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
    tracerStates.SetUp(errorWord, registry, capacity, readStorage);
  }
  // Undoes InitTracers in reverse: the stores go before the base part they were set up on. Tests
  // also call it after a failed set-up and twice in a row, so it must cope with both.
  void FreeTracers() override {
    tracerStates.Free();
    teilmodellklasse::FreeTracers();
  }
  double ownParameter = 0;
  // Read when InitTracers runs, so a test sets it before that call. False starts the storage grids
  // at 0 in the basin's cells, true fills them from the tracers' grid files.
  bool readStorage = false;
  TracerStores tracerStates{*this};

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "zonegrid_soilmodel", "-"}};
};

// A sub-model whose state block is a line of its own: it sees the state file
// as it stands when its turn comes, and may fail half way through its block,
// as a full disk or a kill would leave it.
class BlockModel : public ProbeModel {
 public:
  // As a ProbeModel it reads a section head and an own parameter on construction, so the control
  // file must hold an active three-line section or a switched-off one before it is built.
  BlockModel(const SubModelArgs& args, std::string path, std::string block, bool fails)
      : ProbeModel(args), path_(std::move(path)), block_(std::move(block)), fails_(fails) {}
  bool WriteState(bool append) override {
    // Taken before the block file is opened, so it holds what a reader of the path would find at
    // this model's turn and nothing of this block.
    seen = kalmo_test::ReadTextFile(path_);
    state_file::BlockFile file(*log, path_, append, "error writing ");
    std::fputs(block_.c_str(), file.Stream());
    // The text has gone to the stream but Close() is not reached, so the block file is destroyed
    // by the unwinding without having been closed as complete.
    if (fails_) throw 18;
    file.Close();
    return true;
  }
  std::string seen;

 private:
  std::string path_, block_;
  bool fails_;
};

// '.' is nodata, a digit a zone code.
const std::vector<std::string> kZoneRows = {"12..", "1223", ".333"};

// The settings of a 3 x 4 model with the zone grid in entry 1.
class SubModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows run from 1 to 3 and columns from 1 to 4, while kZoneRows counts from 0, hence the "- 1"
    // on both indices below. TearDown must free with these same bounds.
    zoneGrid = cells.matrix(1, 3, 1, 4, 3);
    // Four entries for three rows, since index 0 stays unused. A first column of 0 means that no
    // cell has been found yet, which works because columns start at 1.
    extents.assign(4, RowExtent{});
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const char ch = kZoneRows[r - 1][c - 1];
        zoneGrid[r][c] = ch == '.' ? kNodata : ch - '0';
        if (ch == '.') continue;
        // The first valid cell fixes first, and each valid cell moves last on. Row 3, ".333",
        // gives 2 to 4; row 1, "12..", gives 1 to 2.
        if (extents[r].first == 0) extents[r].first = c;
        extents[r].last = c;
      }
    // Taking entry 1 here is why the tracer tests find their grids from entry 2 on. The entry only
    // points at zoneGrid; the fixture keeps and frees the cells.
    registry[1].hasFileName = registry[1].hasInternalName = true;
    registry[1].fileName = "zones.asc";
    registry[1].internalName = "[zone_grid]";
    registry[1].grid = zoneGrid;
    // Index 0 is no zone of its own; the zones sit at 1 to 3, matching codeMap, which leads codes
    // 1 to 3 to the same positions. The ranking below numbers its results from 1 as well.
    zones = {{0, 0, 1, 1, 0}, {0, 0, 1, 0.3, 0}, {0, 0, 2, 0.3, 0}, {0, 0, 3, 0.4, 0}};

    args.base.log = &captured.log();
    args.base.controlFilePath = dir.file("run.ctl");
    args.base.inputDirectory = &directory;
    args.base.outputDirectory = &directory;
    args.moduleName = "snow_model";
    args.announceInterval = 1;
    args.SetRegistry(registry.data());
    // The domain is given the addresses of codeMap and extents but the element pointer of zones.
    // Resizing zones after this could leave that pointer dangling, while the vectors passed by
    // address keep theirs when refilled.
    args.base.domain = kalmo_test::ThreeZoneModel(&codeMap, zones.data()).RowExtents(&extents);
    args.listedZoneCount = 1;
    // Slot 0 is a placeholder here. The model's own list carries the count there, so {0, 2} with a
    // count of 1 is expected back as {1, 2}.
    args.listedZones = {0, 2};
  }
  void TearDown() override { cells.FreeMatrix(zoneGrid, 1, 3, 1, 4, 3); }

  // A control file whose [snow_model] section holds the given head.
  void Section(const std::string& head) {
    WriteTextFile(dir.file("run.ctl"), "[other]\n1\n[snow_model]\n" + head);
  }
  // Builds from args as they stand at the call, so a test changes args and the control file first
  // and makes a new model for each variant.
  std::unique_ptr<ProbeModel> Make(bool watchFpe = false) {
    return std::make_unique<ProbeModel>(args, watchFpe);
  }
  // The code a construction throws, 0 when none.
  int ThrownBy() {
    // Only int codes are caught; an exception of another type goes on to the test framework and
    // fails the test. The model itself is dropped at once, since just its construction matters.
    try {
      Make();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  kalmo_test::TempDir dir;
  // Initialized from dir, so it must stay declared after it. SetUp passes its address to args as
  // both input and output directory.
  std::string directory = dir.path() + "/";
  // Collects the output of the whole test. Tests that must show a message is absent, or count
  // messages, therefore remember the size beforehand and look only at what follows.
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  memory_handling cells;
  Grid zoneGrid = nullptr;
  std::vector<RowExtent> extents;
  // Indexed by zone code and giving the zone's position. Tests also pass a null pointer in its
  // place to build a domain without zones.
  std::vector<int> codeMap = {0, 1, 2, 3};
  std::vector<ZoneRecord> zones;
  SubModelArgs args;
};

using SubModelBase = SubModelFixture;

TEST_F(SubModelBase, SectionHeadOfActiveAndSwitchedOffModules) {
  // The number at the start of a line is the value; the word after it is a remark. An interval of
  // 60 minutes then gives 1440 / 60 = 24 steps a day.
  Section("1 switch\n60 interval\n7.5 own\n");
  auto on = Make();
  EXPECT_EQ(on->IsActive(), 1);
  EXPECT_EQ(on->GetTimeInterval(), 60);
  EXPECT_EQ(on->stepsPerDay, 24);
  EXPECT_EQ(on->ownParameter, 7.5);
  EXPECT_TRUE(on->controlFile.IsOpen());
  EXPECT_EQ(on->name, "snow_model");
  EXPECT_EQ(on->listedZones, (std::vector<int>{1, 2}));
  EXPECT_NE(captured.console().find("initializing module snow_model"), std::string::npos);

  Section("0 switch\n60 interval\n");
  auto off = Make();
  EXPECT_EQ(off->IsActive(), 0);
  EXPECT_FALSE(off->controlFile.IsOpen());
  const std::string before = captured.console();
  // A switched-off module returns before it announces anything or takes over the date: the console
  // stays as it was and the year keeps its initial 0.
  off->RunStep(24, 1, 2, 2000);
  EXPECT_EQ(captured.console(), before);
  EXPECT_EQ(off->currentDate.year, 0);

  // Without zones no section is read, not even a file that does not exist.
  args.base.domain = kalmo_test::DomainBuilder(args.base.domain).ZoneCodes(nullptr);
  args.base.controlFilePath = dir.file("missing.ctl");
  EXPECT_EQ(Make()->IsActive(), 0);
  // With the zone codes back, the same missing file throws 28. This shows that the construction
  // before it succeeded because the file was not opened, not because it could be read.
  args.base.domain = kalmo_test::DomainBuilder(args.base.domain).ZoneCodes(&codeMap);
  EXPECT_EQ(ThrownBy(), 28);
}

TEST_F(SubModelBase, SectionHeadIsKeptAsTheControlFileGivesIt) {
  Section("-2 switch\n90 interval\n1 own\n");
  // 45 minutes are 0.75 hours, the unit in which the head keeps them. They are below the interval
  // of 90, so the check of the interval against min_to_int_end passes.
  args.minToIntEnd = StepEndShift::FromMinutes(45);
  args.subStepCount = 3;
  auto on = Make();
  const SectionHead& head = on->Head();
  EXPECT_EQ(head.moduleSwitch, -2);
  EXPECT_EQ(head.intervalMinutes, 90);
  EXPECT_EQ(head.subSteps, 3);
  EXPECT_EQ(head.minToIntEndHours, 0.75);
  // A module that switches itself off keeps what its section said.
  on->SwitchOff();
  EXPECT_EQ(on->IsActive(), 0);
  EXPECT_FALSE(on->controlFile.IsOpen());
  EXPECT_EQ(on->Head().moduleSwitch, -2);
  EXPECT_EQ(on->GetMinToIntEndHours(), 0.75);
}

TEST_F(SubModelBase, IntervalAgainstMinToIntEnd) {
  struct Case {
    const char* head;
    double minToIntEnd;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"1\n60\n0\n", 60, 0, ""},
      {"1\n59\n0\n", 60, 63,
       "the time step 59 minutes as given in the section for the module "
       "snow_model \nis shorter than the parameter min_to_int_end with 60"},
      {"1\n1440\n0\n", 1440, 0, ""},
      {"1\n1\n0\n", 0, 0, ""},
      // An active module steps from a minute up to a day: a step of 1e9
      // minutes hung the soil's heat, the surface routing and the routing
      // for hours in their sub-steps.
      {"1\n0\n0\n", 0, 17,
       "impossible value in control file run.ctl, line 5, section [snow_model], time interval: 0 "
       "read, expected a step of 1 to 1440 minutes (from a minute up to a day)"},
      {"-1\n0\n0\n", 0, 17, "line 5, section [snow_model], time interval: 0 read"},
      {"1\n0.5\n0\n", 0, 17, "time interval: 0.5 read"},
      {"1\n1441\n0\n", 0, 17, "time interval: 1441 read"},
      {"1\n1e9\n0\n", 60, 17, "time interval: 1000000000 read"},
      {"1\n1e300\n0\n", 1e300, 17, "time interval: 1e+300 read"},
      {"1\n-5\n0\n", 0, 17, "time interval: -5 read, expected a step of 1 to 1440 minutes"},
      {"0\n0\n", 0, 0, ""},
      {"0\n1e9\n", 0, 0, ""},
      {"1\nsixty\n", 0, 17, "time interval for ; snow_modelnot found!"},
      {"x\n60\n", 0, 17, "flow control parameter for "},
  };
  for (const Case& k : cases) {
    Section(k.head);
    args.minToIntEnd = StepEndShift::FromMinutes(k.minToIntEnd);
    EXPECT_EQ(ThrownBy(), k.code) << k.head;
    // An empty message is found at position 0 of any text, so the cases that succeed pass this
    // check without a special branch.
    EXPECT_NE(
        captured.console().find(kalmo_test::NamingControlFile(k.message, dir.file("run.ctl"))),
        std::string::npos)
        << captured.console();
  }
}

// A time step refused where a symbol gave it is named at the line that uses
// the symbol and at the "$set" line that sets it: before, only the line of
// its use was named, where no 0 stands.
TEST_F(SubModelBase, AnIntervalFromASymbolNamesTheLineThatSetsIt) {
  const std::string user = dir.file("basin.ctl");
  struct Case {
    const char* text;
    const char* place;
  } cases[] = {
      {"# steps\n$set $step = 0\n[snow_model]\n1 switch\n$step  # time step\n0\n",
       ", line 5 ($step is 0, set at line 2), section [snow_model], time interval: 0 "
       "read"},
      {"$set $n = 0\n$set $step = $n\n[snow_model]\n1\n$step//0\n0\n",
       ", line 5 ($step is $n, set at line 2), section [snow_model], time interval: 0 "
       "read"},
      {"$set $unused = 5\n[snow_model]\n1\n0  $unused\n0\n",
       ", line 4, section [snow_model], time interval: 0 read"},
  };
  for (const Case& c : cases) {
    WriteTextFile(user, c.text);
    // The symbols object is a temporary, gone once this statement ends, while the model is built
    // later from the copy. The link from the copy's lines back to the user's file must therefore
    // outlive the object that made it.
    const std::string copy = ControlFileSymbols(captured.log()).Compile(user);
    args.base.controlFilePath = copy;
    EXPECT_EQ(ThrownBy(), 17) << c.text;
    EXPECT_NE(captured.console().find("impossible value in control file " + user + c.place),
              std::string::npos)
        << captured.console();
  }
}

// A switch line left out gives the switch the interval's value and the
// interval the next line's: the step too short for min_to_int_end is then
// named at the line it was read from and in its section, before only by the
// module's name, with nothing that pointed at the line left out.
TEST_F(SubModelBase, AnIntervalTooShortNamesTheLineAndSectionItWasReadFrom) {
  const std::string user = dir.file("basin.ctl");
  struct Case {
    const char* module;
    const char* text;  // of the control file the user wrote
    const char* place;
  } cases[] = {
      {"radiation_correction", "[other]\n1\n[radiation_correction]\n60 interval\n1 own\n",
       ", line 5, section [radiation_correction]"},
      {"SiltingUpModel", "[SiltingUpModel]\n60\n3 own\n", ", line 3, section [SiltingUpModel]"},
      {"unsatzon_model", "[other]\n1\n[unsatzon_model]\n  60\n\n3\n",
       ", line 6, section [unsatzon_model]"},
      // Comment lines stay out of the copy the readers read: the user's
      // line is named.
      {"SurfaceRoutingModel", "# basin\n# steps\n[SurfaceRoutingModel]\n60\n# sub-steps\n2\n",
       ", line 6, section [SurfaceRoutingModel]"},
      {"groundwater_flow", "$set $time = 60\n[groundwater_flow]\n$time\n1\n",
       ", line 4, section [groundwater_flow]"},
      {"soil_model", "[soil_model]\n60\n2 own\n[routing_model]\n1\n60\n",
       ", line 3, section [soil_model]"},
      // The interval itself too short, with the switch in its place.
      {"routing_model", "$set $time = 30\n[routing_model]\n1\n$time\n",
       ", line 4 ($time is 30, set at line 1), section [routing_model]"},
  };
  // The intervals read in the cases, from 1 to 30 minutes, lie within 1 to 1440 but below 60. They
  // pass the range check, which would throw 17, and reach the comparison that throws 63.
  args.minToIntEnd = StepEndShift::FromMinutes(60);
  for (const Case& c : cases) {
    WriteTextFile(user, c.text);
    // The module's name also selects the section, so each case changes it together with its text.
    args.moduleName = c.module;
    args.base.controlFilePath = ControlFileSymbols(captured.log()).Compile(user);
    EXPECT_EQ(ThrownBy(), 63) << c.text;
    EXPECT_NE(captured.console().find("as given in the section for the module " +
                                      std::string(c.module) + " \nis shorter than"),
              std::string::npos)
        << captured.console();
    EXPECT_NE(captured.console().find("the time step was read at control file " + user + c.place),
              std::string::npos)
        << captured.console();
  }
}

TEST_F(SubModelBase, SubStepsLastASecondOrMore) {
  struct Case {
    const char* head;
    int subSteps, code;
  };
  // A step of 60 minutes has 3600 seconds, so 3600 sub-steps last one second each and pass, and
  // 3601 are refused. With one minute the limit is 60, so 61 fails. The switched-off module takes
  // even the largest int, since its step is never divided.
  const Case cases[] = {{"1\n60\n0\n", 3600, 0},
                        {"1\n60\n0\n", 3601, 17},
                        {"1\n1\n0\n", 61, 17},
                        {"1\n60\n0\n", 2147483647, 17},
                        {"0\n60\n", 2147483647, 0}};
  // The count's line, as the control-file reader passes it on.
  args.subStepCountLine = 12;
  for (const Case& k : cases) {
    Section(k.head);
    args.subStepCount = k.subSteps;
    EXPECT_EQ(ThrownBy(), k.code) << k.head << k.subSteps;
  }
  EXPECT_NE(captured.console().find(
                "impossible value in control file " + dir.file("run.ctl") +
                ", line 12, section [soil_surface_groundwater_substeps], "
                "sub step counter: 3601 read, expected at most 3600: sub-steps of at least one "
                "second in the step of 60 minutes of [snow_model]"),
            std::string::npos)
      << captured.console();
}

TEST_F(SubModelBase, MissingSectionStopsAllButTheSpecialOutput) {
  WriteTextFile(dir.file("run.ctl"), "[other]\n1\n");
  EXPECT_EQ(ThrownBy(), 17);
  // The missing section then leaves a switched-off module instead of throwing 17, but the console
  // still names the section.
  args.sectionRequired = false;
  auto model = Make();
  EXPECT_EQ(model->IsActive(), 0);
  EXPECT_NE(captured.console().find("[snow_model]"), std::string::npos);
}

TEST_F(SubModelBase, AnnounceLines) {
  Section("1\n60\n0\n");
  // Builds a fresh model with the given announce interval, runs hours 0 to 24 and returns the
  // number of announce lines with their text.
  auto lines = [&](int announce) {
    args.announceInterval = announce;
    auto model = Make();
    // Measured after construction, so that the "initializing module" line stays out of the text
    // that is searched.
    const std::size_t from = captured.console().size();
    for (int hour = 0; hour <= 24; ++hour) model->RunStep(hour, 3, 2, 2000);
    EXPECT_EQ(model->currentDate.hour, 24);
    EXPECT_EQ(model->currentDate.month, 2);
    const std::string text = captured.console().substr(from);
    int count = 0;
    for (std::size_t p = text.find("(time of meteo data)"); p != std::string::npos;
         p = text.find("(time of meteo data)", p + 1))
      ++count;
    return std::make_pair(count, text);
  };
  const auto [daily, text] = lines(24);
  EXPECT_EQ(daily, 2);  // hours 0 and 24
  EXPECT_NE(text.find("          snow_model 3.2.2000 24. h (time of meteo data)"),
            std::string::npos)
      << text;
  EXPECT_EQ(lines(1).first, 25);
  // An interval of 0 turns the announcements off; it must not be used as a divisor.
  EXPECT_EQ(lines(0).first, 0);
  args.minToIntEnd = StepEndShift::FromMinutes(60);
  // The shift of one hour is added before the hour is compared with the interval: 0 becomes 1 and
  // 24 becomes 25, neither a multiple of 24, so only hour 23 is left of the two lines counted
  // before.
  EXPECT_EQ(lines(24).first, 1);  // hour 23 ends at 24
}

// Weights 1 and 3 give (2 * 1 + 4 * 3) / 4 = 3.5. With both weights 0 the mean is 0 instead of a
// division by zero, and RatioTerm gives 0 as well when its last two arguments are equal.
TEST(SubModelArithmetic, HelpersAndTheirZeroDenominators) {
  EXPECT_EQ(teilmodellklasse::Product(2.5, 4), 10);
  EXPECT_EQ(teilmodellklasse::WeightedMean(2, 4, 0, 0), 0);
  EXPECT_EQ(teilmodellklasse::WeightedMean(2, 4, 1, 3), 3.5);
  EXPECT_EQ(teilmodellklasse::RatioTerm(2, 3, 3), 0);
  EXPECT_EQ(teilmodellklasse::RatioTerm(2, 3, 1), 3);
}

TEST_F(SubModelBase, FloatingPointErrorIsReportedOnceByEveryWatchingModule) {
  Section("1\n60\n0\n");
  InstallFloatingPointHandler();
  // The pending signal is shared by the whole process, not held by a model. It is cleared here and
  // again at the end, so that neither an earlier test's signal nor this one's leaks into another
  // test.
  ClearFloatingPointErrorPending();
  auto a = Make(true), b = Make(true), unwatched = Make(false);
  // Nothing has been raised yet, so the call prints nothing and the flag stays 0.
  a->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
  EXPECT_EQ(a->FloatingPointErrorFlag(), 0);

  std::raise(SIGFPE);
  std::raise(SIGFPE);  // a burst counts once
  const std::size_t from = captured.console().size();
  a->ReportFloatingPointError(7, 8, 9, 10, 1.5, 2.5, 3.5, 4.5, 5.5);
  // The flag is 2 right after the call that reported and falls back to 0 with the module's next
  // call, so it marks one report and not a lasting state.
  EXPECT_EQ(a->FloatingPointErrorFlag(), 2);
  a->ReportFloatingPointError(0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(a->FloatingPointErrorFlag(), 0);
  a->ReportFloatingPointError(0, 0, 0, 0, 0, 0, 0, 0, 0);
  // One module's report does not use up the signal for the others: b still reports the same burst,
  // with its own indices, after a has finished with it.
  b->ReportFloatingPointError(11, 12, 13, 14, 0, 0, 0, 0, 0);
  unwatched->ReportFloatingPointError(21, 22, 23, 24, 0, 0, 0, 0, 0);
  EXPECT_EQ(b->FloatingPointErrorFlag(), 2);
  EXPECT_EQ(unwatched->FloatingPointErrorFlag(), 0);
  const std::string text = captured.console().substr(from);
  EXPECT_NE(
      text.find("fpe in i1: 7, i2: 8, i3: 9, i4: 10\na1: 1.5 a2: 2.5 a3: 3.5 a4: 4.5 a5: 5.5"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("fpe in i1: 11"), std::string::npos);
  // The zeros are the arguments of a's follow-up calls, so their absence shows that those calls
  // printed nothing; 21 belongs to the model that does not watch.
  EXPECT_EQ(text.find("fpe in i1: 0"), std::string::npos);
  EXPECT_EQ(text.find("fpe in i1: 21"), std::string::npos);

  // Once reported, the next signal is counted and raised again.
  std::raise(SIGFPE);
  a->ReportFloatingPointError(31, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NE(captured.console().find("fpe in i1: 31"), std::string::npos);
  ClearFloatingPointErrorPending();
}

TEST_F(SubModelBase, FloatingPointErrorReportedOnceAmongThreads) {
  Section("1\n60\n0\n");
  InstallFloatingPointHandler();
  ClearFloatingPointErrorPending();
  auto model = Make(true);
  std::raise(SIGFPE);
  const std::size_t from = captured.console().size();
#pragma omp parallel for
  // Which thread reports first is open, so the checks below look for "fpe in i1" without a number.
  // Built without OpenMP, the loop runs serially and must give the same single report.
  for (int i = 0; i < 1000; ++i) model->ReportFloatingPointError(i, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::string text = captured.console().substr(from);
  const std::size_t first = text.find("fpe in i1");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("fpe in i1", first + 1), std::string::npos) << text;
  ClearFloatingPointErrorPending();
}

// --- tracers ----------------------------------------------------------------------

class SubModelTracers : public SubModelFixture {
 protected:
  // The base fixture comes first because it fills args and takes registry entry 1, on which the
  // set-up of the tracers builds.
  void SetUp() override {
    SubModelFixture::SetUp();
    Section("1\n60\n0\n");
    // Tracers count from 1, so two of them need three records and record 0 stays unused.
    tracers.resize(3);
    for (int i = 1; i <= 2; ++i) {
      TracerRecord& r = tracers[static_cast<std::size_t>(i)];
      r.id = i == 1 ? "no3" : "cl_";
      r.path = "tr_";
      r.statext = "stat";
      r.gridext = "grd";
      // A code of 0 means no statistics: only tracer 1 gets a registry entry and a file. The
      // gridcode of 3 shows up as the units digit of the storage grids, while the flux grids have
      // 0.
      r.statcode = i == 1 ? 2001 : 0;
      r.gridcode = 3;
    }
    tracers[1].radioactive = 1;
    tracers[1].half_time = 30;
    tracers[2].half_time = -9999;
  }
  int Init(ProbeModel& model) {
    // Starts at a value that is neither success nor a code the tests expect, so a 0 proves that
    // InitTracers has written it.
    int errorWord = -1;
    model.InitTracers(errorWord, 2, &tracers, statistics.data(), StatisticsRegistry::kCapacity);
    return errorWord;
  }
  TracerTable tracers;
  StatisticsRegistry statistics;
};

TEST_F(SubModelTracers, GridsStatisticsAndDecay) {
  auto model = Make();
  ASSERT_EQ(Init(*model), 0) << captured.console();
  const struct {
    int entry;
    const char* name;
    int units;
  } expected[] = {{2, "concstor_tracer_1_snow_model", 3},
                  {3, "concflux_tracer_1_snow_model", 0},
                  {4, "concstor_tracer_2_snow_model", 3},
                  {5, "concflux_tracer_2_snow_model", 0}};
  // Each tracer takes two entries, storage then flux, beginning at the first free one. Both carry
  // the same file name: "tr_" + "no3" + "snow_" + ".grd".
  for (const auto& e : expected) {
    EXPECT_EQ(registry[e.entry].internalName, e.name);
    EXPECT_EQ(registry[e.entry].unitsDigit, e.units);
  }
  EXPECT_EQ(registry[2].fileName, "tr_no3snow_.grd");
  EXPECT_EQ(registry[3].fileName, "tr_no3snow_.grd");
  EXPECT_EQ(registry[4].fileName, "tr_cl_snow_.grd");
  // The step is 60 / 60 / 24 = 1/24 day and 1.4427 is 1 / ln 2, so the factor is 2^(-1/720), about
  // 0.99904, for a half-time of 30 days. The comparison is exact, so reordering the arithmetic in
  // the model can break it by a rounding. Tracer 2 does not decay and keeps 0.
  EXPECT_EQ(tracers[1].decayFactor, std::exp(-(60.0 / 60 / 24) / (30 * 1.442695041111)));
  EXPECT_EQ(tracers[2].decayFactor, 0);

  const Grid storage = registry[2].grid;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(storage[r][c], kZoneRows[r - 1][c - 1] == '.' ? kNodata : 0.0) << r << c;

  const std::string table = ReadTextFile(dir.file("tr_no3snow_.sta"));
  EXPECT_NE(table.find("tracer concentration for tracer 1 (no3) "), std::string::npos) << table;
  EXPECT_EQ(*statistics[0].label, "tracer concentration for tracer 1 (no3) _submodel:snow_model");
  EXPECT_FALSE(kalmo_test::FileExists(dir.file("tr_cl_snow_.sta")));

  // Gives entries 2 to 5 back to the registry; the zone grid in entry 1 belongs to the fixture.
  model->FreeTracers();
  for (int i = 2; i <= 5; ++i) EXPECT_TRUE(registry[i].IsFree()) << i;
  model->FreeTracers();  // nothing left to free twice
  EXPECT_EQ(model->tracerCount, 0);
}

TEST_F(SubModelTracers, EntriesInUseAreNeverTaken) {
  // Entry 3, right after the first storage grid, is in use.
  registry[3].hasFileName = registry[3].hasInternalName = true;
  registry[3].internalName = "taken";
  auto model = Make();
  ASSERT_EQ(Init(*model), 0);
  EXPECT_EQ(registry[2].internalName, "concstor_tracer_1_snow_model");
  EXPECT_EQ(registry[3].internalName, "taken");
  EXPECT_EQ(registry[4].internalName, "concflux_tracer_1_snow_model");
  EXPECT_EQ(registry[5].internalName, "concstor_tracer_2_snow_model");
  // Freeing must go by the entries the model took, here 2, 4, 5 and 6. Clearing a run of four from
  // entry 2 would wipe out entry 3, which belongs to someone else.
  model->FreeTracers();
  EXPECT_EQ(registry[3].internalName, "taken");

  // A full registry stops the set-up with 12 in the error word.
  for (int i = 2; i <= GridRegistry::kLastEntry; ++i)
    if (registry[i].IsFree()) registry[i].hasInternalName = true;
  EXPECT_EQ(Init(*model), 12);
  EXPECT_NE(captured.console().find("no free grid left. Please contact the author to set "
                                    "the number of available grids to a larger value 1000"),
            std::string::npos);
  model->FreeTracers();

  int errorWord = -1;
  // Without tracers the table may be null; the set-up must still write 0 into errorWord.
  model->InitTracers(errorWord, 0, nullptr, statistics.data(), StatisticsRegistry::kCapacity);
  EXPECT_EQ(errorWord, 0);
  EXPECT_EQ(model->tracerCount, 0);
}

TEST_F(SubModelTracers, StoredStatesAreReadFromTheGridFile) {
  WriteTextFile(dir.file("tr_no3snow_.grd"),
                "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                "NODATA_value -9999\n1 2 -9999 -9999\n3 4 5 6\n-9999 7 8 9\n");
  WriteTextFile(dir.file("tr_cl_snow_.grd"),
                "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                "NODATA_value -9999\n0 0 -9999 -9999\n0 0 0 0\n-9999 0 0 0.5\n");
  auto model = Make();
  model->readStorage = true;
  ASSERT_EQ(Init(*model), 0) << captured.console();
  // The file's rows and columns map straight to the grid from 1 on: row 2 is "3 4 5 6", so [2][4]
  // is 6, and row 3 is "-9999 7 8 9", so [3][2] is 7.
  EXPECT_EQ(registry[2].grid[2][4], 6);
  EXPECT_EQ(registry[2].grid[3][2], 7);
  EXPECT_EQ(registry[4].grid[3][4], 0.5);
  model->FreeTracers();
  // A stored concentration that is no number, at a cell of the basin, stops
  // the set-up; one outside the basin is no concentration at all.
  WriteTextFile(dir.file("tr_cl_snow_.grd"),
                "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                "NODATA_value -9999\n0 0 1e999 -9999\n0 0 0 0\n-9999 0 0 0.5\n");
  // 1e999 is too large for a double and becomes infinite. It stands at row 1, column 3, where the
  // zone grid has nodata, so the set-up goes through.
  EXPECT_EQ(Init(*model), 0) << captured.console();
  model->FreeTracers();
  WriteTextFile(dir.file("tr_cl_snow_.grd"),
                "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                "NODATA_value -9999\n0 0 -9999 -9999\n0 1e999 0 0\n-9999 0 0 0.5\n");
  // The same value at row 2, column 2 lies in the basin, and the set-up ends with 22 and names the
  // cell as the grid counts it.
  EXPECT_EQ(Init(*model), 22);
  EXPECT_NE(captured.console().find(
                "grid tr_cl_snow_.grd (concstor_tracer_2_snow_model), row 2, column 2: inf read"),
            std::string::npos)
      << captured.console();
  model->FreeTracers();
  // nan is no number of a grid whose nodata value is another, wherever it stands.
  WriteTextFile(dir.file("tr_cl_snow_.grd"),
                "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                "NODATA_value -9999\n0 0 nan -9999\n0 0 0 0\n-9999 0 0 0.5\n");
  // The cell is the one outside the basin at which 1e999 passed. The nan is refused by the reading
  // of the ASCII file, which knows nothing of the basin.
  EXPECT_EQ(Init(*model), 22);
  EXPECT_NE(captured.console().find("tr_cl_snow_.grd in ASCII-Format in row 1, col 3: \"nan\" "
                                    "read, expected a number"),
            std::string::npos)
      << captured.console();
  model->FreeTracers();
  // A missing file is the grid reader's error, carried in the error word.
  std::remove(dir.file("tr_cl_snow_.grd").c_str());
  EXPECT_EQ(Init(*model), 21);
  model->FreeTracers();
}

// --- zones of the soil models --------------------------------------------------------

class SoilModelZones : public SubModelFixture {
 protected:
  // Registers "zonegrid_soilmodel" with the rows of values (nodata: kNodata).
  void ZoneGrid(const std::vector<std::vector<double>>& rows) {
    const int nrows = static_cast<int>(rows.size());
    const int ncols = static_cast<int>(rows[0].size());
    args.base.domain =
        kalmo_test::DomainBuilder(args.base.domain).Size(ncols, nrows).OwnRows(1, nrows);
    // Refills the vector whose address the domain got in SetUp. Rows span their full width, so
    // nodata cells lie inside the extents and the ranking itself has to leave them out.
    extents.assign(static_cast<std::size_t>(nrows) + 1, RowExtent{});
    soilZones = cells.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) {
      extents[r] = RowExtent{1, ncols};
      for (int c = 1; c <= ncols; ++c) soilZones[r][c] = rows[r - 1][c - 1];
    }
    Register(2, "zonegrid_soilmodel", soilZones);
    // Kept because the matrix must be freed with the bounds it was made with, after rows is gone.
    shape = {nrows, ncols};
  }
  void Register(int entry, const std::string& internal, Grid grid) {
    registry[entry].hasFileName = registry[entry].hasInternalName = true;
    registry[entry].fileName = internal + ".asc";
    registry[entry].internalName = internal;
    registry[entry].grid = grid;
  }
  void TearDown() override {
    // BadGridsStop frees its grids itself and sets the pointer to null, so the check prevents a
    // second release.
    if (soilZones) cells.FreeMatrix(soilZones, 1, shape.first, 1, shape.second, shape.first);
    SubModelFixture::TearDown();
  }
  int Rank() {
    Section("1\n60\n0\n");
    auto model = Make();
    try {
      // The results go into the fixture's members. The model is gone when Rank returns, so the
      // checks can only use what was handed out here.
      SoilModelZoneRanking(*model).Rank(grid, ranked, map, count, largest);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  Grid soilZones = nullptr;
  std::pair<int, int> shape;
  // Points at the registered grid itself, not a copy, and must not be freed through this pointer.
  ConstGrid grid = nullptr;
  std::vector<ZoneRecord> ranked;
  std::vector<int> map;
  int count = -1, largest = -1;
};

TEST_F(SoilModelZones, RankedByCodeWithWeightedShares) {
  // 5.4 is ranked as zone 5, so codes are rounded to whole numbers. 32767 is the largest code
  // allowed.
  ZoneGrid({{7, 3, 7, 5}, {kNodata, 5.4, 32767, kNodata}});
  // Fractional cell weights must still give shares that sum to 1.
  std::vector<std::vector<double>> weights = {
      {0, 0, 0, 0, 0}, {0, 0.5, 0.25, 0.5, 0.75}, {0, 1, 0.25, 0.25, 1}};
  // Imitates a matrix counted from 1: the pointer of row 0 is null, and each row starts with an
  // unused 0 in column 0.
  std::vector<double*> weightRows = {nullptr, weights[1].data(), weights[2].data()};
  Register(3, "RelCellArea", weightRows.data());
  ASSERT_EQ(Rank(), 0) << captured.console();
  EXPECT_EQ(grid, soilZones);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(largest, 32767);
  const double codes[] = {3, 5, 7, 32767};
  // Zone 5 has the cells (1,4) and (2,2) with 0.75 + 0.25, zone 7 the cells (1,1) and (1,3) with
  // 0.5 + 0.5. The weights of 1 at the two nodata cells count nowhere, which leaves the total of
  // 2.5.
  const double n[] = {0.25, 0.75 + 0.25, 1.0, 0.25};  // weights per zone
  // The plain number of cells, whatever their weights.
  const double sx[] = {1, 2, 2, 1};
  const double total = 2.5;
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(ranked[k].zonenwert, codes[k - 1]) << k;
    EXPECT_DOUBLE_EQ(ranked[k].n, n[k - 1]) << k;
    EXPECT_EQ(ranked[k].sx, sx[k - 1]) << k;
    EXPECT_DOUBLE_EQ(ranked[k].RelCellSum, n[k - 1]) << k;
    EXPECT_DOUBLE_EQ(ranked[k].rel, n[k - 1] / total) << k;
  }
  EXPECT_DOUBLE_EQ(ranked[1].rel + ranked[2].rel + ranked[3].rel + ranked[4].rel, 1.0);
  // Entry 0 holds the area of all zones instead of a share: 2.5 cells of 100 by 100, divided by
  // 1e6, are 0.025.
  EXPECT_DOUBLE_EQ(ranked[0].rel, total * 100 * 100 / 1e6);
  EXPECT_EQ(ranked[0].zonenwert, 1);
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[5], 2);
  EXPECT_EQ(map[7], 3);
  EXPECT_EQ(map[32767], 4);
  // Codes that do not occur map to 0, which is no zone's position because the zones start at 1.
  EXPECT_EQ(map[4], 0);
  EXPECT_NE(captured.console().find("ranking zones from zonegrid_soilmodel.asc for snow_model"),
            std::string::npos);
}

TEST_F(SoilModelZones, BadGridsStop) {
  struct Case {
    std::vector<std::vector<double>> rows;
    int code;
    const char* message;
  };
  std::vector<double> many(16001), subbasins(10001);
  std::iota(many.begin(), many.end(), 1.0);
  std::iota(subbasins.begin(), subbasins.end(), 1.0);
  // -0.6 rounds to -1 and falls below the range. 16001 zones exceed both limits but give the
  // message on zones, so that limit is checked first; 10001 pass it and meet the one on subbasins.
  const Case cases[] = {
      {{{1, 32768}},
       3,
       "wrong zone index in zonegrid_soilmodel.asc!\n Zones have to range from 0 "
       "to 32767!"},
      {{{-0.6, 1}}, 3, "wrong zone index"},
      {{{kNodata, kNodata}}, 7, "all cells in zonegrid_soilmodel.asc are NODATA!"},
      {{many}, 4, "too much zones in zonegrid_soilmodel.asc, (max. 16000!)"},
      {{subbasins}, 4, "too much subbasins (10001) in snow_model (max. 10000). Ende!"},
  };
  for (const Case& k : cases) {
    ZoneGrid(k.rows);
    EXPECT_EQ(Rank(), k.code) << k.message;
    EXPECT_NE(captured.console().find(k.message), std::string::npos) << k.message;
    // Freed in the loop because the next ZoneGrid call overwrites both the pointer and the shape.
    cells.FreeMatrix(soilZones, 1, shape.first, 1, shape.second, shape.first);
    soilZones = nullptr;
    registry[2] = GridEntry{};
  }
  // The loop has cleared entry 2, so no grid named zonegrid_soilmodel is registered any more, and
  // the ranking stops with 33.
  EXPECT_EQ(Rank(), 33);
}

// --- solar operations -------------------------------------------------------------------

TEST_F(SubModelBase, SolarOperationsUseTheModulesPlaceAndStep) {
  args.latitude = 47;
  args.longitude = 11;
  args.referenceMeridian = 15;
  Section("1\n60\n0\n");
  auto model = Make();
  // Built with the meridian given in args and the model's own month lengths, so both sides compute
  // from the same input and can be compared exactly.
  const SolarGeometry reference(15, model->daysPerMonth);
  double azimuth = 0, elevation = 0, a2 = 0, e2 = 0;
  EXPECT_EQ(model->SunAzimuthElevation(21, 6, azimuth, elevation, 47, 11, 14),
            reference.SunAzimuthElevation(21, 6, a2, e2, 47, 11, 14));
  EXPECT_EQ(azimuth, a2);
  EXPECT_EQ(elevation, e2);
  EXPECT_EQ(model->EquationOfTime(16, 3), reference.EquationOfTime(16, 3));

  struct Case {
    double latitude;
    int hour, day, month;
    double daylight;
    int nightFlag;
  };
  const Case cases[] = {{47, 13, 21, 6, 1, 0},
                        {47, 23, 21, 6, 0, 1},
                        {80, 23, 21, 6, 1, 0},  // polar day: the sun is up at night too
                        {80, 13, 21, 12, 0, 1}};
  for (const Case& k : cases) {
    args.latitude = k.latitude;
    auto placed = Make();
    // DaylightFraction takes no date; it works on the hour and day the last RunStep left in the
    // model.
    placed->RunStep(k.hour, k.day, k.month, 2001);
    // The return value is the night flag, despite the method's name; the fraction is found in the
    // daylight member.
    EXPECT_EQ(placed->DaylightFraction(), k.nightFlag) << k.latitude << " " << k.hour;
    EXPECT_EQ(placed->daylight.daylightFraction, k.daylight);
    EXPECT_EQ(placed->daylight.nightFlag, k.nightFlag);
  }

  // A daily step ending at hour 24 on the equinox-like day of the table
  // splits as the solar geometry splits it.
  Section("1\n1440\n0\n");
  args.latitude = 0;
  model = Make();
  model->RunStep(24, 21, 3, 2001);
  model->DaylightFraction();
  // Repeats by hand what the model fills in from its date, interval and place. The longitude of 11
  // is the one set in args above.
  SolarStep step;
  step.hour = 24;
  step.day = 21;
  step.month = 3;
  step.intervalMinutes = 1440;
  step.latitude = 0;
  step.longitude = 11;
  const DaylightSplit split = reference.DaylightFraction(step);
  EXPECT_EQ(model->daylight.nightFraction, split.nightFraction);
  // At the equator day and night are equally long, so half the daily step is night; the tolerance
  // allows for rounding.
  EXPECT_NEAR(model->daylight.nightFraction, 0.5, 1e-9);
}

}  // namespace

TEST_F(SubModelBase, StateFileKeepsItsPreviousStateUntilItsLastBlockIsWritten) {
  Section("1 switch\n60 interval\n7.5 own\n");
  const std::string path = dir.file("state.txt_0");
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    WriteTextFile(path, "previous\n");
    BlockModel first(args, path, "[first]\n", false);
    BlockModel second(args, path, "[second]\n", fails);
    EXPECT_EQ(FinishObjectsInOrder({&first, &second}), fails ? 18 : 0);
    // The first model has already written its block, yet the path still holds the old state, so
    // blocks must be gathered elsewhere until the last one is done.
    EXPECT_EQ(second.seen, "previous\n");
    EXPECT_EQ(kalmo_test::ReadTextFile(path), fails ? "previous\n" : "[first]\n[second]\n");
    // Holds for both outcomes: on success the temporary file has become the state file, and after
    // the failure it has been removed.
    EXPECT_FALSE(kalmo_test::FileExists(path + ".tmp"));
  }
}
