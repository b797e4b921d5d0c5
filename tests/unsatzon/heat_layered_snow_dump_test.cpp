// Dump mode of the snow model over the unsaturated zone's snow-layer
// stacks: which layer orders are findings, the file each finding writes
// (its name and its content read back by numpy), the limit on files with
// its notes, the stop after a dump, and the same files for 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "heat_layered_snow_sections.h"
#include "snow/snow_dump.h"
#include "snow/snowmod.h"
#include "snow_over_soil.h"
#include "submodel_setting.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

constexpr int kLayers = 3;
const std::vector<std::string> kZones = {"1234", "5678", "1234", "5678", "1234"};
const ModelDate kNoon{12, 1, 1, 2020};

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using kalmo_test::InDirectory;

// The ".dmp" files of a directory and their bytes.
std::map<std::string, std::string> DumpFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".dmp") continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

// The fields of a dump file of three snow layers and one land-use layer,
// as numpy reads them.
std::map<std::string, std::string> ReadDump(const std::string& path) {
  int status = -1;
  const std::string out =
      kalmo_test::RunPython("snow_dump_reader.py", "'" + path + "' 3 1", &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> field;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    field[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return field;
}

// A degree-day snow model over three-layer snow stacks of the unsaturated
// zone, five rows of four cells, on a cold and dry hour that leaves the
// layers as the test sets them.
struct SnowOverLayers {
  kalmo_test::SubModelSetting setting{kZones};
  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse = kalmo_test::UnsatzonLanduse();
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<unsatzonmodellklasse> soil;
  InDirectory here{setting.reader.outputDirectory};

  // method: the snow method, every one of its inputs given.
  explicit SnowOverLayers(int method = 1) {
    kalmo_test::SerialReader& reader = setting.reader;
    reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(
          kZones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] - '0');
    });
    const std::map<std::string, double> inputs = {{"temperature", -5},
                                                  {"precipitation", 0},
                                                  {"snow_evaporation", 0},
                                                  {"wind_speed", 2},
                                                  {"cloudiness", 0.7},
                                                  {"air_humidity", 0.6},
                                                  {"AspectCorrectedGlobalRadiation", 50}};
    for (const auto& [n, value] : inputs)
      reader.Give(n, n + ".asc",
                  [&reader, value](int r, int c) { return reader.Valid(r, c) ? value : kNodata; });
    kalmo_test::GiveUnsatzonGrids(reader, "", 0.5);
    setting.args.soilTypeTable = &soils;
    setting.args.landuseTable = &landuse;
    setting.WriteControlFile(kalmo_test::SnowSection(method, 60) + kalmo_test::ControlText(11) +
                             kalmo_test::LayeredSnow(kLayers));
    kalmo_test::SnowOverSoil models = kalmo_test::MakeSnowOverSoil(setting);
    snow = std::move(models.snow);
    soil = std::move(models.soil);
  }
  ~SnowOverLayers() { CleanUp(); }
  void CleanUp() {
    if (cleanedUp) return;
    soil->Cleanup();
    snow->Cleanup();
    cleanedUp = true;
  }
  // The XML log, closed after the models' clean-up entries.
  std::string FinishXml() {
    CleanUp();
    return setting.FinishXml();
  }
  // Solid and liquid of levels 1..3 (top down); level 0 their sums.
  void Layers(int r, int c, std::vector<double> solid, std::vector<double> liquid = {0, 0, 0}) {
    Stack s = snow->SnowLayers().Solid(), l = snow->SnowLayers().Liquid();
    s[r][c][0] = l[r][c][0] = 0;
    for (int k = 1; k <= kLayers; ++k) {
      s[r][c][k] = solid[static_cast<std::size_t>(k - 1)];
      l[r][c][k] = liquid[static_cast<std::size_t>(k - 1)];
      s[r][c][0] += s[r][c][k];
    }
  }
  void Options(bool close, bool repair, std::int64_t most) {
    snow->SetDumpOptions(true, close, repair, most);
  }
  std::string Dir() const { return setting.reader.outputDirectory; }
  bool cleanedUp = false;
};

}  // namespace

TEST(HeatLayeredSnowDump, FindingsOfTheLayerOrder) {
  struct Case {
    std::vector<double> solid, liquid;
    const char* parts;
  };
  const Case cases[] = {
      {{0, 5, 3}, {0, 0, 0}, ""},                  // snow only below: in order
      {{5, 0, 3}, {0, 0, 0}, "swes(1)_"},          // snow above an empty layer
      {{0, 5, 0}, {0, 0, 0}, "swes(2)_"},          // the bottom layer empty
      {{5, 0, 3}, {0, 1, 0}, "swes(1)_swel(2)_"},  // and water without snow
      {{0, 0, 4}, {1, 0, 0}, "swel(1)_"},
      {{0, 0, 0}, {0, 0, 2}, ""},  // the bottom layer is not searched
      {{5, 3, 1}, {1, 1, 1}, ""},
  };
  for (const Case& k : cases) {
    std::vector<double> solid = {0}, liquid = {0};
    solid.insert(solid.end(), k.solid.begin(), k.solid.end());
    liquid.insert(liquid.end(), k.liquid.begin(), k.liquid.end());
    const SnowLayerFindings f = FindSnowLayerDisorder(solid.data(), liquid.data(), 3);
    EXPECT_EQ(f.Any() ? f.NameParts() : "", k.parts) << k.parts;
  }
}

// Three cells out of order, one in order: a file for each of the three,
// named by its findings, the same bytes with 1 and 4 threads, no entry.
TEST(HeatLayeredSnowDump, OutOfOrderLayersWriteTheirFileAlikeForOneAndFourThreads) {
  std::map<std::string, std::string> files[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    omp_set_schedule(omp_sched_dynamic, 1);
    SnowOverLayers m;
    m.Layers(2, 1, {0, 5, 3});
    m.Layers(3, 4, {5, 0, 3});
    m.Layers(4, 2, {5, 0, 3}, {0, 1, 0});
    m.Layers(5, 3, {0, 0, 4}, {1, 0, 0});
    m.Options(false, false, 0);
    m.snow->RunSnowStep(kNoon);
    files[t] = DumpFiles(m.Dir());
    EXPECT_EQ(m.snow->Dumper()->Events(), 3);
    EXPECT_EQ(Occurrences(m.setting.Console(), "DEBUG"), 0) << m.setting.Console();
  }
  omp_set_num_threads(2);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files[0]) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"MPI_0_swel(1)_dump_row_5_col_3_2020010112.dmp",
                                      "MPI_0_swes(1)_dump_row_3_col_4_2020010112.dmp",
                                      "MPI_0_swes(1)_swel(2)_dump_row_4_col_2_2020010112.dmp"}));
  EXPECT_EQ(files[1], files[0]);
}

// A dump file the user asked for that does not reach the disk stops the
// step with 18 naming it, as every other output does.
TEST(HeatLayeredSnowDump, DumpFileOnAFullDiskStopsTheStepWith18NamingIt) {
  SnowOverLayers m;
  m.Layers(3, 4, {5, 0, 3});
  m.Options(false, false, 0);
  const std::string name = "MPI_0_swes(1)_dump_row_3_col_4_2020010112.dmp";
  ASSERT_EQ(symlink("/dev/full", (m.Dir() + "/" + name).c_str()), 0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { m.snow->RunSnowStep(kNoon); }), 18);
  EXPECT_NE(m.setting.Console().find("write error " + name + " !"), std::string::npos)
      << m.setting.Console();
}

TEST(HeatLayeredSnowDump, WithoutDumpModeNothingIsWritten) {
  SnowOverLayers m;
  m.Layers(3, 4, {5, 0, 3});
  m.snow->SetDumpOptions(false, true, false, 0);
  m.snow->RunSnowStep(kNoon);
  EXPECT_EQ(m.snow->Dumper(), nullptr);
  EXPECT_TRUE(DumpFiles(m.Dir()).empty());
}

// The file read back by numpy: the layer arrays of levels 0..3, the upper
// index, the cell's values, its land use, elevation and precipitation, no
// further values for a degree-day method without glaciers or lakes, and
// the date.
TEST(HeatLayeredSnowDump, FileHoldsTheCellsLayersAndValues) {
  SnowOverLayers m;
  m.Layers(3, 4, {5, 0, 3}, {0.5, 0, 0.25});
  m.snow->SnowLayers().UpperIndex()[3][4] = 1;
  for (int k = 0; k <= kLayers; ++k) {
    m.snow->SnowLayers().Thickness()[3][4][k] = k == 1 ? 0.05 : k == 3 ? 0.04 : -9999;
    m.snow->SnowLayers().Density()[3][4][k] = k == 1 ? 0.3 : k == 3 ? 0.2 : -9999;
  }
  m.snow->Solid()[3][4] = 8;
  m.snow->Liquid()[3][4] = 0.75;
  m.Options(false, false, 0);
  m.snow->RunSnowStep(kNoon);
  std::map<std::string, std::string> field =
      ReadDump(m.Dir() + "/MPI_0_swes(1)_dump_row_3_col_4_2020010112.dmp");
  EXPECT_EQ(field["bytes"], std::to_string((4 * 4 + 1 + 6 + 1 + 2) * 8 + 4 * 4));
  EXPECT_EQ(field["solid"], "8.0 5.0 0.0 3.0");
  EXPECT_EQ(field["liquid"], "0.0 0.5 0.0 0.25");
  EXPECT_EQ(field["thickness"], "-9999.0 0.05 -9999.0 0.04");
  EXPECT_EQ(field["density"], "-9999.0 0.3 -9999.0 0.2");
  EXPECT_EQ(field["upper_index"], "1.0");
  EXPECT_EQ(field["snow_evaporation"], "0.0");
  // The pack itself: nothing fell or melted in the cold, dry hour.
  EXPECT_EQ(field["snowstorage_solid"], "8.0");
  EXPECT_EQ(field["snowstorage_liquid"], "0.75");
  EXPECT_EQ(field["snow_storage_total"], "8.75");
  EXPECT_EQ(field["air_temperature"], "-5.0");
  EXPECT_EQ(std::stod(field["albedo"]), m.snow->Albedo()[3][4]);
  EXPECT_EQ(field["landuse"], "1.0");
  EXPECT_EQ(field["elevation"], "504.0");
  EXPECT_EQ(field["precipitation"], "0.0");
  EXPECT_EQ(field["rest"], "");
  EXPECT_EQ(field["date"], "12 1 1 2020");
}

// After the land use, elevation and precipitation: the energy-balance
// methods' six values, then the wind of every method that is not a
// degree-day one.
TEST(HeatLayeredSnowDump, SnowMethodsAddTheirOwnValues) {
  for (int method : {1, 3, 5}) {
    SnowOverLayers m(method);
    m.Layers(3, 4, {5, 0, 3});
    m.snow->Solid()[3][4] = 8;
    m.Options(false, false, 0);
    m.snow->RunSnowStep(kNoon);
    std::map<std::string, std::string> field =
        ReadDump(m.Dir() + "/MPI_0_swes(1)_dump_row_3_col_4_2020010112.dmp");
    std::vector<double> expected;
    const schneemodellklasse& s = *m.snow;
    kalmo_test::SerialReader& grids = m.setting.reader;
    if (method == 5)
      for (Grid g : {s.SnowTemperature(), s.SurfaceTemperature(), s.EnergyBalance(),
                     grids.Get("air_humidity"), grids.Get("cloudiness"),
                     grids.Get("AspectCorrectedGlobalRadiation")})
        expected.push_back(g[3][4]);
    if (method != 1) expected.push_back(2);  // the wind
    std::istringstream rest(field["rest"]);
    std::vector<double> read;
    for (double v; rest >> v;) read.push_back(v);
    EXPECT_EQ(read, expected) << method << ": " << field["rest"];
    EXPECT_EQ(std::stod(field["snowstorage_solid"]), s.Solid()[3][4]) << method;
    EXPECT_EQ(std::stod(field["snow_evaporation"]), grids.Get("snow_evaporation")[3][4]) << method;
  }
}

// -dumpmode:2 with repair, three findings in rows 2, 3 and 4: the first
// writes its file and notes the repair, the second writes its file and
// notes the maximum, the third writes nothing and notes nothing; the same
// cells with 1 and 4 threads.
TEST(HeatLayeredSnowDump, TheMaximumStopsTheFilesAfterItsNote) {
  std::map<std::string, std::string> files[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    omp_set_schedule(omp_sched_dynamic, 1);
    SnowOverLayers m;
    for (int r = 2; r <= 4; ++r) m.Layers(r, 1, {5, 0, 3});
    m.Options(false, true, 2);
    m.snow->RunSnowStep(kNoon);
    files[t] = DumpFiles(m.Dir());
    EXPECT_EQ(m.snow->Dumper()->Events(), 3);
    const std::string console = m.setting.Console();
    EXPECT_EQ(Occurrences(console, "Snow model: command line option -repairAfterDump active!"), 1)
        << console;
    EXPECT_EQ(Occurrences(console, "nothing to here"), 1);
    EXPECT_EQ(Occurrences(console,
                          "---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
                          "maxDumpFiles=2 active! --------\n\n 2 has now be written. Continuing "
                          "from now on without writing dump files for this instance and "
                          "MPI-rank..."),
              1)
        << console;
    EXPECT_EQ(Occurrences(console, "maxDumpFiles="), 1);
    // A further step's finding writes and notes nothing.
    m.snow->RunSnowStep(ModelDate{13, 1, 1, 2020});
    EXPECT_EQ(m.snow->Dumper()->Events(), 6);
    const std::string later = m.setting.Console();
    EXPECT_EQ(Occurrences(later, "Snow model: command line option"), 2) << later;
    EXPECT_EQ(DumpFiles(m.Dir()).size(), 2u);
  }
  omp_set_num_threads(2);
  ASSERT_EQ(files[0].size(), 2u);
  EXPECT_EQ(files[0].begin()->first, "MPI_0_swes(1)_dump_row_2_col_1_2020010112.dmp");
  EXPECT_EQ(files[0].rbegin()->first, "MPI_0_swes(1)_dump_row_3_col_1_2020010112.dmp");
  EXPECT_EQ(files[1], files[0]);
}

// Close after dump: the step ends with 199 after its cell loop, the FATAL
// entry once, and only the first finding in row order wrote its file,
// whatever the number of threads.
TEST(HeatLayeredSnowDump, CloseAfterDumpEndsTheStepWith199) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SnowOverLayers m;
    m.Layers(4, 2, {5, 0, 3});
    m.Layers(2, 3, {0, 0, 3}, {1, 0, 0});
    m.Options(true, false, 0);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { m.snow->RunSnowStep(kNoon); }), 199) << threads;
    EXPECT_EQ(m.snow->Dumper()->Events(), 1);
    const std::string console = m.setting.Console();
    EXPECT_EQ(Occurrences(console,
                          "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n a dumpfile has "
                          "been written and Kalmo aborts now.\n"),
              1)
        << console;
    const std::map<std::string, std::string> files = DumpFiles(m.Dir());
    ASSERT_EQ(files.size(), 1u) << threads;
    EXPECT_EQ(files.begin()->first, "MPI_0_swel(1)_dump_row_2_col_3_2020010112.dmp");
    // The entry is a FATAL one (level 0) in the XML log.
    const std::string xml = m.FinishXml();
    const std::size_t entry = xml.rfind("<line level=\"", xml.find("Snowm odel"));
    ASSERT_NE(entry, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(entry, 15), "<line level=\"0\"") << xml;
  }
  omp_set_num_threads(2);
}
