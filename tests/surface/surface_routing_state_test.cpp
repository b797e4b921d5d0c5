// The surface routing's state block: a warm start continues a run exactly,
// the block's lines, the cold starts and every mismatch with its label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "surface_routing_run_fixture.h"
#include "test_support.h"

namespace {

using kalmo_test::kCols;
using kalmo_test::kRows;
using kalmo_test::ReadTextFile;
using kalmo_test::ThrownCode;
using kalmo_test::WriteTextFile;

// The warm start test stops after 1, 2 and 4 steps, so with 6 steps at least two are left for the
// warm run to compare.
constexpr int kSteps = 6;

// Call order for the tests: set name and sectionReadMode first, then Ready, then Step with k
// rising from where the state stands, then WriteState and at last Finish. The names used here but
// not declared here, such as setting, statistics and Make, come from the base class.
class SurfaceRoutingState : public kalmo_test::SurfaceRoutingStepRun {
 protected:
  // A switched-on module over two flow-time zones (1 and 3) with its
  // storages wired, its zones set up and the state file's name kept.
  std::unique_ptr<surfaceroutingclass> Ready(int readMode) {
    auto model = Make(2, true, true);
    // Starts at -1, so that the 0 checked below must have been put there by InitTracers.
    int word = -1;
    model->InitTracers(word, 0, nullptr, statistics.data(), 200);
    EXPECT_EQ(word, 0) << setting.Console();
    model->SetDirectFlowRecession(recession);
    // One array serves both components: direct runoff reads from element 0, interflow from element
    // 2. Index 1 of each part is subbasin 1, hence 90 and 240 minutes.
    model->SetInterflowRecession(recession + 2);
    model->ReadState(&name, readMode);
    return model;
  }
  // Step k's direct runoff and interflow, then one model step; returns Qg.
  double Step(surfaceroutingclass& model, int k) {
    Grid direct = setting.reader.Get("directflow"), inter = setting.reader.Get("interflow");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        // The input depends on k, r and c alone, so a warm run gets at step k exactly what the
        // continuous run got. For k = 2, cell (1,1) has 4.1 direct runoff and 1.01 interflow.
        direct[r][c] = 2.0 + k + 0.1 * r;
        inter[r][c] = 0.5 * k + 0.01 * c;
      }
    // The three calls belong together in this order, and the runoff is read after the routing.
    // Their arguments are the same for every k, so steps differ just by the input above and the
    // state the model carries.
    model.BeginStep(1, 1, 6, 2000);
    model.RunStep(1, 1, 6, 2000);
    model.RouteSubbasinFlows();
    return model.GetTotalRunoff()[0][1];
  }
  // Joined without a separator, so outputDirectory has to end in one. It is built from the current
  // name at each call.
  std::string Path() const { return setting.reader.outputDirectory + name; }
  // The block a run of two steps leaves.
  std::string WrittenBlock() {
    auto model = Ready(0);
    for (int k = 0; k < 2; ++k) Step(*model, k);
    EXPECT_TRUE(model->WriteState(false));
    model->Finish();
    return ReadTextFile(Path());
  }
  // Searches the whole console text so far, so an entry of an earlier model in the same test
  // matches too. The cold start test cuts the text at an offset for that reason.
  bool Logged(const std::string& text) const {
    return setting.Console().find(text) != std::string::npos;
  }

  double recession[4] = {0, 90, 0, 240};  // minutes, subbasin 1 of each
  std::string name = "storage.ftz_0";
};

// The newline that ends the text adds no element, but a blank line gives an empty one: "a\n\n"
// becomes "a" and "". The block's closing blank line is therefore counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(SurfaceRoutingState, WarmStartContinuesTheRunExactly) {
  std::vector<double> continuous;
  {
    auto model = Ready(0);
    for (int k = 0; k < kSteps; ++k) continuous.push_back(Step(*model, k));
    model->Finish();
  }
  // With stop = 4 the first model runs steps 0 to 3 and the warm one steps 4 and 5. The comparison
  // is exact, so the state has to come back from its files without any loss of digits.
  for (int stop : {1, 2, 4}) {
    SCOPED_TRACE(stop);
    {
      // Has to be set back in each pass, because the warm start of the pass before left it at 1.
      sectionReadMode = 0;
      // Mode 2 does not read the state block. From the second pass on this matters: the file of
      // the previous pass is still on disk.
      auto first = Ready(2);
      for (int k = 0; k < stop; ++k) EXPECT_EQ(Step(*first, k), continuous[k]);
      EXPECT_TRUE(first->WriteState(false));
      // The velocities the water on the slopes left start the next call's
      // iterations; a run writes them at its end in full precision.
      first->WriteStack("velo.stk", first->Cells().velocity, surface_routing::kTopLevel, false,
                        true);
      first->Finish();
    }
    // The warm start reads them with its storage grids.
    sectionReadMode = 1;
    auto warm = Ready(1);
    // A cold start only logs a warning and carries on, so without this check a block that was not
    // found would show up merely as differing runoff.
    ASSERT_FALSE(Logged("WARNING")) << setting.Console();
    for (int k = stop; k < kSteps; ++k) EXPECT_EQ(Step(*warm, k), continuous[k]) << k;
    warm->Finish();
  }
}

TEST_F(SurfaceRoutingState, BlockLinesAndExactNumbers) {
  auto model = Ready(0);
  for (int k = 0; k < 3; ++k) Step(*model, k);
  // If the first writer appended, this line would be found at lines[0] instead of the section
  // head.
  WriteTextFile(Path(), "an older file\n");
  ASSERT_TRUE(model->WriteState(false));  // the first writer starts the file
  const std::vector<std::string> lines = Lines(ReadTextFile(Path()));
  // Five head lines, then a QD and a QI line for each of the three zones, then QDd, QIi and a
  // closing blank line: 14 in all.
  ASSERT_EQ(lines.size(), 5u + 6 + 3);
  EXPECT_EQ(lines[0], "[SurfaceRoutingModel]");
  EXPECT_EQ(lines[1], "1 (number of subasins)");
  EXPECT_EQ(lines[2], "0 (number of tracers)");
  EXPECT_EQ(lines[3], "0 (0=runoff, 1...9 = tracers)");
  EXPECT_EQ(lines[4], "1 3 (zone 1 and maxzeit)");
  for (std::size_t z = 1; z <= 3; ++z)
    for (const auto* zones : {&model->ZoneQD(), &model->ZoneQI()}) {
      // Zones are interleaved, QD before QI: the QI line of zone 2 is 5 + 2 * 1 + 1 = 8.
      const std::string& line = lines[5 + 2 * (z - 1) + (zones == &model->ZoneQI() ? 1 : 0)];
      const std::string label = zones == &model->ZoneQD() ? "QD" : "QI";
      EXPECT_NE(line.find(" (zoneFZT_" + label + ".n/.sx/.zonenwert/.rel/.RelCellSum)"),
                std::string::npos)
          << line;
      const ZoneRecord& r = (*zones)[0][1][z];
      std::istringstream in(line);
      double v[5];
      for (double& x : v) in >> x;
      EXPECT_EQ(v[0], r.n);
      EXPECT_EQ(v[1], r.sx);
      EXPECT_EQ(v[2], r.zonenwert);
      EXPECT_EQ(v[3], r.rel);
      EXPECT_EQ(v[4], r.RelCellSum);
    }
  // strtod stops at the blank before the label, which the next check compares on its own.
  EXPECT_EQ(std::strtod(lines[11].c_str(), nullptr), model->QDD()[0][1]);
  EXPECT_EQ(lines[11].substr(lines[11].find(' ')), " (QDd[0][1])");
  EXPECT_EQ(std::strtod(lines[12].c_str(), nullptr), model->QII()[0][1]);
  EXPECT_EQ(lines[12].substr(lines[12].find(' ')), " (QIi[0][1])");
  EXPECT_EQ(lines[13], "");
  // A writer after the first appends.
  ASSERT_TRUE(model->WriteState(true));
  EXPECT_EQ(Lines(ReadTextFile(Path())).size(), 2 * lines.size());
  model->Finish();
}

TEST_F(SurfaceRoutingState, MismatchesStopTheRunNamingTheirLabel) {
  const std::vector<std::string> block = Lines(WrittenBlock());
  struct Case {
    std::size_t line;
    const char* replacement;
    const char* label;
  };
  const Case cases[] = {
      {1, "2 (number of subasins)", "number of subbasins"},
      {2, "1 (number of tracers)", "number of tracers"},
      {3, "1 (0=runoff, 1...9 = tracers)", "actual tracers(0=runoff)"},
      {4, "2 3 (zone 1 and maxzeit)", "actual zone"},
      {4, "1 2 (zone 1 and maxzeit)", "maxzeit of actual subbasin"},
      {7, "1 2 3 4 (zoneFZT_QD)", "number of fields for zonal statistics QD"},
      {8, "(zoneFZT_QI)", "number of fields for zonal statistics QI"},
      {11, "x (QDd[0][1])", "QDd[0][1]"},
      {12, "", "QIi[0][1]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // A fresh copy for each case, so that exactly one line is wrong at a time.
    std::vector<std::string> lines = block;
    lines[k.line] = k.replacement;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    WriteTextFile(Path(), text);
    // Ready is not used here: its own ReadState call would throw outside ThrownCode.
    auto model = Make(2, true, true);
    int word = -1;
    model->InitTracers(word, 0, nullptr, statistics.data(), 200);
    EXPECT_EQ(ThrownCode([&] { model->ReadState(&name, 1); }), 71);
    EXPECT_TRUE(Logged(std::string("error in storage file content reading ") + k.label + ":"));
    // The file, the line and what stands there.
    EXPECT_TRUE(Logged("Kalmo throws...\n" + Path() + ", line " + std::to_string(k.line + 1) +
                       ": \"" + k.replacement + "\" read"))
        << setting.Console();
    model->Finish();
  }
  // A file cut short after the zone line of subbasin 1.
  std::string cut;
  for (std::size_t l = 0; l <= 4; ++l) cut += block[l] + "\n";
  WriteTextFile(Path(), cut);
  auto model = Make(2, true, true);
  int word = -1;
  model->InitTracers(word, 0, nullptr, statistics.data(), 200);
  EXPECT_EQ(ThrownCode([&] { model->ReadState(&name, 1); }), 71);
  EXPECT_TRUE(Logged("\n" + Path() + ", line 6: the file ends there: the state file is cut short"))
      << setting.Console();
  model->Finish();
}

TEST_F(SurfaceRoutingState, ColdStartsAndModesThatDoNotRead) {
  const std::string block = WrittenBlock();
  struct Case {
    const char* what;
    int mode;
    bool file;
    std::string text;
    const char* warning;
  };
  const std::string head = "[SurfaceRoutingModel]";
  // Modes 1 and 3 look for the section and warn when it is not found; a head without its line end
  // counts as not found. For modes 0, 2 and 4 the head is followed by a line "x", so a model that
  // did read the block would stumble over it.
  const Case cases[] = {
      {"missing file", 1, false, "", "WARNING: error opening storage content file "},
      {"no head", 3, true, "[routing_model]\n\n", "WARNING: error locking for the section ["},
      {"head on a last line without its end", 1, true, "[unsatzon_model]\n" + head,
       "WARNING: error locking for the section ["},
      {"mode 0", 0, true, "[SurfaceRoutingModel]\nx\n", nullptr},
      {"mode 2", 2, true, "[SurfaceRoutingModel]\nx\n", nullptr},
      {"mode 4", 4, true, "[SurfaceRoutingModel]\nx\n", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // WrittenBlock and the cases before leave a file behind, which would spoil the missing-file
    // case.
    std::remove(Path().c_str());
    if (k.file) WriteTextFile(Path(), k.text);
    const std::size_t before = setting.Console().size();
    auto model = Ready(k.mode);
    const std::string entries = setting.Console().substr(before);
    if (k.warning) {
      // Nine characters are dropped, "WARNING: " with its blank, so just the message itself is
      // compared.
      EXPECT_NE(entries.find(std::string(k.warning).substr(9)), std::string::npos) << entries;
      EXPECT_NE(entries.find("will not initialize the flow travel time zones"), std::string::npos);
    } else {
      EXPECT_EQ(entries.find("storage content"), std::string::npos) << entries;
      EXPECT_EQ(entries.find("error locking"), std::string::npos) << entries;
    }
    // The zones stand as set up: empty, zone 1 carrying the whole weight.
    EXPECT_EQ(model->QDD()[0][1], 0);
    EXPECT_EQ(model->ZoneQD()[0][1][1].sx, 0);
    model->Finish();
  }
  EXPECT_NE(block.find("[SurfaceRoutingModel]"), std::string::npos);
}

TEST_F(SurfaceRoutingState, UnwritableFileFailsWithCode18AndTheModuleStillFinishes) {
  // Changed before Ready, which hands the name to the model; Path() then follows it as well.
  name = "no_such_directory/storage.ftz_0";
  auto model = Ready(0);
  Step(*model, 0);
  EXPECT_EQ(ThrownCode([&] { model->WriteState(false); }), 18);
  EXPECT_TRUE(Logged("error writing storage content file " + Path()));
  model->Finish();
  EXPECT_TRUE(Logged("deleting module SurfaceRoutingModel"));
}

}  // namespace
