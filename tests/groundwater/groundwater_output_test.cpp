// The control-point file of the groundwater model: its header and lines,
// the buffer and its flushes, and a file that cannot be appended to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "groundwater_model.h"

namespace {

using kalmo_test::GroundwaterModel;
using kalmo_test::GroundwaterSection;
using kalmo_test::ReadTextFile;
using kalmo_test::ThrownCode;

std::string Values(const std::vector<double>& v) {
  std::string line;
  char text[64];
  for (double x : v) {
    std::snprintf(text, sizeof text, "\t%g", x);
    line += text;
  }
  return line;
}

class GroundwaterOutput : public ::testing::Test {
 protected:
  GroundwaterModel m{{"111", "111", "111"}};
  void Build(const std::string& control, int layers) {
    m.GiveSoil();
    for (int l = 1; l <= layers; ++l) m.GiveLayer(l);
    if (layers > 1) m.GiveKolmation(1, 1e-6);
    // Water enters at one cell so that the heads differ.
    m.Get("gw_boundary_fix_q_1")[2][2] = 1e-5;
    GroundwaterSection s;
    s.layers = layers;
    s.control = control;
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    m.model->SetInitialised(1);
  }
  // The record of the control cell (r, c) as the heads stand now.
  std::string Record(int r, int c, int layers) {
    std::vector<double> v;
    for (int l = 1; l <= layers; ++l) {
      const Grid h = m.Layer(l).h;
      v.insert(v.end(),
               {h[r][c], r > 1 ? h[r - 1][c] : -8888, c < 3 ? h[r][c + 1] : -8888,
                r < 3 ? h[r + 1][c] : -8888, c > 1 ? h[r][c - 1] : -8888, m.Get("baseflow")[r][c]});
    }
    return "2001\t3\t2\t5" + Values(v) + "\n";
  }
};

TEST_F(GroundwaterOutput, ControlPointFileLineByLine) {
  Build("1 1", 2);
  std::string expected =
      "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t"
      "[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t"
      "[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n";
  m.model->BeginStep(5, 2, 3, 2001);
  for (int k = 0; k < 3; ++k) {
    m.model->RunSubStep();
    expected += Record(1, 1, 2);
  }
  EXPECT_EQ(m.model->ControlPoint()->Buffered(), 3);
  m.model->FlushOutput();
  EXPECT_EQ(m.model->ControlPoint()->Buffered(), 0);
  EXPECT_EQ(ReadTextFile(m.model->Settings().controlPointFile), expected);
  EXPECT_NE(m.Console().find("write " + m.model->Settings().controlPointFile + "(" +
                             std::to_string(3 * 136) + " of 2097152 buffer-bytes)"),
            std::string::npos)
      << m.Console();
  // The last records go out with the clean-up of an initialised model.
  m.model->RunSubStep();
  expected += Record(1, 1, 2);
  m.model->Cleanup();
  m.model.reset();
  EXPECT_EQ(ReadTextFile(m.setting.reader.outputDirectory + "control.txt"), expected);
}

TEST_F(GroundwaterOutput, CornerCellsOfTheGridAreMarked) {
  Build("3 3", 1);
  m.model->BeginStep(5, 2, 3, 2001);
  m.model->RunSubStep();
  const std::string record = Record(3, 3, 1);
  EXPECT_NE(record.find("\t-8888\t-8888\t"), std::string::npos);
  m.model->FlushOutput();
  const std::string text = ReadTextFile(m.model->Settings().controlPointFile);
  EXPECT_EQ(text.substr(text.find('\n') + 1), record);
}

// The neighbours of a control cell beside the basin lie outside the columns
// their rows hold: they read as nodata, as whole rows held it there.
TEST(GroundwaterControlPoint, NeighboursOutsideTheBasinReadAsNodata) {
  GroundwaterModel m{{".1.", "111", ".1."}};
  // The module's grids hold the columns the set-up's domain stores.
  m.setting.args.base.domain = kalmo_test::DomainBuilder(m.setting.args.base.domain)
                                   .StoredColumns(m.Reader().d->storedColumns);
  m.GiveSoil();
  m.GiveLayer(1);
  GroundwaterSection s;
  s.layers = 1;
  s.control = "1 2";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  m.model->SetInitialised(1);
  m.model->BeginStep(5, 2, 3, 2001);
  m.model->RunSubStep();
  const Grid h = m.Layer(1).h;
  const memory_handling::HeldColumns held(h, 3);
  EXPECT_TRUE(held.Trimmed());
  EXPECT_EQ(held.Of(1).first, 2);
  EXPECT_EQ(held.Of(1).last, 2);
  const std::string record =
      "2001\t3\t2\t5" +
      Values({h[1][2], -8888, kNodata, h[2][2], kNodata, m.Get("baseflow")[1][2]}) + "\n";
  m.model->FlushOutput();
  const std::string text = ReadTextFile(m.model->Settings().controlPointFile);
  EXPECT_EQ(text.substr(text.find('\n') + 1), record);
}

TEST_F(GroundwaterOutput, AFileThatCannotBeAppendedToKeepsTheRecords) {
  Build("2 2", 1);
  m.model->BeginStep(5, 2, 3, 2001);
  m.model->RunSubStep();
  const std::string file = m.model->Settings().controlPointFile;
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(ThrownCode([&] { m.model->FlushOutput(); }), 65);
  EXPECT_NE(m.Console().find("error opening file " + file), std::string::npos);
  EXPECT_EQ(m.model->ControlPoint()->Buffered(), 1);
  std::filesystem::remove(file);
  m.model->FlushOutput();
  EXPECT_EQ(ReadTextFile(file), Record(2, 2, 1));
}

// A tracer table's rows span model steps however many sub-steps a step
// has: with three sub-steps a table of one step a row writes a row at every
// step, and one of two steps a row at every second. Counted by sub-steps,
// neither wrote a row (and one of six steps wrote one every second step).
TEST_F(GroundwaterOutput, TracerTableRowsSpanStepsNotSubSteps) {
  m.setting.args.subStepCount = 3;
  // Cells of equal weight and size: a zone's value is the mean of its cells.
  m.Give("RelCellArea", [](int, int) { return 1.0; });
  m.Give("CellSizeX", [](int, int) { return 100.0; });
  m.Give("CellSizeY", [](int, int) { return 100.0; });
  Build("0 0", 1);
  TracerTable tracers(4);
  const struct {
    const char* id;
    int code;
    std::vector<int> hours;
  } tables[] = {{"one", 2001, {1, 2, 3, 4, 5, 6}}, {"two", 2002, {2, 4, 6}}, {"six", 2006, {6}}};
  for (int t = 1; t <= 3; ++t) {
    TracerRecord& r = tracers[static_cast<std::size_t>(t)];
    r.id = tables[t - 1].id;
    r.evaporating = 1;
    r.gwini = 2;
    r.path = "";
    r.statext = "txt";
    r.gridext = "asc";
    r.statcode = tables[t - 1].code;
  }
  int word = -1;
  m.model->InitTracers(word, 3, &tracers, nullptr, 0);
  ASSERT_EQ(word, 0) << m.Console();
  for (int hour = 1; hour <= 6; ++hour) {
    m.model->BeginStep(hour, 2, 3, 2001);
    for (int k = 0; k < 3; ++k) m.model->RunSubStep();
    m.model->WriteStepOutput();
  }
  m.model->FlushOutput();
  for (const auto& table : tables) {
    const std::string text =
        ReadTextFile(m.setting.reader.outputDirectory + table.id + "grou1.txt");
    std::string rows;
    // The evaporating tracer keeps its concentration where all cells hold it.
    for (int hour : table.hours) rows += "2001\t 3\t 2\t " + std::to_string(hour) + "\t2\t2\n";
    ASSERT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
    std::size_t body = 0;
    for (int line = 0; line < 3; ++line) body = text.find('\n', body) + 1;
    EXPECT_EQ(text.substr(body), rows) << table.code;
  }
  m.model->FreeTracers();
}

// A step's row holds the zone means of the concentrations the step stored:
// water runs west across the border of zones 1 and 2 in every sub-step and
// carries zone 2's solute into zone 1, so a row summed before the sub-step's
// storage update would lag the stored grids by a sub-step.
TEST(GroundwaterTracerTable, RowsHoldTheStoredConcentrations) {
  GroundwaterModel m({"111222"});
  m.setting.args.subStepCount = 3;
  m.Give("RelCellArea", [](int, int) { return 1.0; });
  m.Give("CellSizeX", [](int, int) { return 100.0; });
  m.Give("CellSizeY", [](int, int) { return 100.0; });
  m.GiveSoil();
  // The table falls by 0.5 m a cell towards column 1.
  for (int c = 1; c <= 6; ++c) m.Get("groundwater_distance")[1][c] = -2 - 0.5 * (6 - c);
  m.GiveLayer(1, 10, 1e-2, 0.1);
  ASSERT_EQ(m.Build(GroundwaterSection{}), 0) << m.Console();
  m.model->SetInitialised(1);
  TracerTable tracers(2);
  TracerRecord& r = tracers[1];
  r.id = "sol";
  r.evaporating = 1;
  r.path = "";
  r.statext = "txt";
  r.gridext = "asc";
  r.statcode = 2001;
  int word = -1;
  m.model->InitTracers(word, 1, &tracers, nullptr, 0);
  ASSERT_EQ(word, 0) << m.Console();
  const Grid stored = m.Get("concstor_tracer_1_layer_1_groundwater_flow");
  for (int c = 4; c <= 6; ++c) stored[1][c] = 5;
  std::vector<std::array<double, 2>> means;
  for (int hour = 1; hour <= 4; ++hour) {
    m.model->BeginStep(hour, 2, 3, 2001);
    for (int k = 0; k < 3; ++k) m.model->RunSubStep();
    m.model->WriteStepOutput();
    means.push_back({(stored[1][1] + stored[1][2] + stored[1][3]) / 3,
                     (stored[1][4] + stored[1][5] + stored[1][6]) / 3});
  }
  m.model->FlushOutput();
  std::istringstream text(ReadTextFile(m.setting.reader.outputDirectory + "solgrou1.txt"));
  std::string line;
  for (int header = 0; header < 3; ++header) std::getline(text, line);
  for (const auto& mean : means) {
    ASSERT_TRUE(std::getline(text, line));
    std::istringstream row(line);
    double date[4], zone1 = 0, zone2 = 0;
    row >> date[0] >> date[1] >> date[2] >> date[3] >> zone1 >> zone2;
    EXPECT_NEAR(zone1, mean[0], 1e-5 * mean[0]) << line;
    EXPECT_NEAR(zone2, mean[1], 1e-5 * mean[1]) << line;
  }
  // Zone 1 takes some of zone 2's solute in every step.
  EXPECT_GT(means[0][0], 0.01);
  EXPECT_GT(means[3][0], 2 * means[0][0]);
}

// In still groundwater a radioactive tracer halves with every half-life,
// in each layer, whatever the sub-steps, and a stable one keeps its
// concentration: 12 sub-steps of 20 minutes make the half-life of 4 hours.
TEST(GroundwaterTracerTable, RadioactiveTracersHalveWithEachHalfLife) {
  GroundwaterModel m({"111", "111"});
  m.setting.args.subStepCount = 3;
  m.GiveSoil();
  m.GiveLayer(1);
  m.GiveLayer(2);
  m.GiveKolmation(1, 0);
  GroundwaterSection s;
  s.layers = 2;
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  m.model->SetInitialised(1);
  TracerTable tracers(3);
  for (int t = 1; t <= 2; ++t) {
    TracerRecord& r = tracers[static_cast<std::size_t>(t)];
    r.id = t == 1 ? "cl_" : "tri";
    r.evaporating = 1;
    r.path = "";
    r.statext = "txt";
    r.gridext = "asc";
    r.statcode = 0;
  }
  tracers[2].radioactive = 1;
  tracers[2].half_time = 4.0 / 24;  // days
  int word = -1;
  m.model->InitTracers(word, 2, &tracers, nullptr, 0);
  ASSERT_EQ(word, 0) << m.Console();
  const auto stored = [&m](int t, int l) {
    return m.Get("concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(l) +
                 "_groundwater_flow");
  };
  for (int t = 1; t <= 2; ++t)
    for (int l = 1; l <= 2; ++l) stored(t, l)[2][2] = 8;
  for (int hour = 1; hour <= 8; ++hour) {
    m.model->BeginStep(hour, 2, 3, 2001);
    for (int k = 0; k < 3; ++k) m.model->RunSubStep();
    m.model->WriteStepOutput();
    if (hour % 4 != 0) continue;
    const double halved = 8 * std::pow(0.5, hour / 4);
    for (int l = 1; l <= 2; ++l) {
      EXPECT_NEAR(stored(1, l)[2][2], 8, 1e-12) << "hour " << hour << ", layer " << l;
      EXPECT_NEAR(stored(2, l)[2][2], halved, 1e-8 * halved) << "hour " << hour << ", layer " << l;
    }
  }
  m.model->FlushOutput();
  m.model->FreeTracers();
}

TEST(GroundwaterOutputBuffer, OneRecordPerBufferWhenARecordFillsIt) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog log;
  // 48 n + 40 > 2097152
  const int layers = 43690;
  ControlPointBuffer buffer(dir.file("cp.txt"), layers);
  EXPECT_EQ(buffer.CapacityRecords(), 1);
  buffer.CreateFile(log.log(), 1, 1);
  buffer.Begin(ModelDate{1, 2, 3, 2004});
  for (int k = 0; k < 6 * layers; ++k) buffer.Value(k % 7);
  EXPECT_TRUE(buffer.Full());
  buffer.Append(log.log());
  EXPECT_FALSE(buffer.Full());
  const std::string text = ReadTextFile(dir.file("cp.txt"));
  const std::string data = text.substr(text.find('\n') + 1);
  EXPECT_EQ(data.substr(0, 20), "2004\t3\t2\t1\t0\t1\t2\t3\t4");
  EXPECT_EQ(std::count(data.begin(), data.end(), '\t'), 3 + 6 * layers);
}

}  // namespace
