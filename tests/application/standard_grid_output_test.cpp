// The per-step output of the control-file reader's standard and variable
// grids, and the write at registration, through the write codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "test_support.h"

namespace {

// Both tables have nodata at the same two cells, row 1 column 1 and row 3 column 3. Sand therefore
// has no hole inside the zone grid and must come out of the run cell for cell as it went in.
const double kZones[3][4] = {{-9999, 1, 1, 2}, {1, 1, 2, 2}, {3, 3, -9999, 2}};
const double kSand[3][4] = {{-9999, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, -9999, 11}};

std::string Ascii(const double (&rows)[3][4]) {
  std::ostringstream out;
  out << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  for (const auto& row : rows) {
    for (double v : row) out << v << " ";
    out << "\n";
  }
  return out.str();
}

// The six header lines are skipped by count, not by key, so a file read here must have exactly
// six. The cells come back row after row in one flat vector, up to the first word that is no
// number.
std::vector<double> Cells(const std::string& path) {
  std::istringstream in(kalmo_test::ReadTextFile(path));
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(in, line);
  std::vector<double> cells;
  for (double v; in >> v;) cells.push_back(v);
  return cells;
}

// v at the valid cells, nodata elsewhere.
std::vector<double> Valid(double v) {
  std::vector<double> cells;
  for (const auto& row : kZones)
    for (double z : row) cells.push_back(z == kNodata ? kNodata : v);
  return cells;
}

// The working directory belongs to the whole process, so it is put back on destruction. Declared
// after the TempDir, this object is destroyed first, and the process has left the directory before
// the TempDir goes.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace

TEST(StandardGridOutput, StandardAndVariableGridsWrittenByTheirCodes) {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  WorkingDirectory cwd(dir.path());
  std::filesystem::create_directory("out");
  // The set-up is given the address of this string, so the string has to live as long as d writes
  // files.
  const std::string outputDirectory = "out/";
  GridRegistry table;
  int errorWord = 0;
  defaultini d(errorWord, &captured.log(), dir.file("run.ctl"), nullptr, 0,
               defaultini::kRichardsVariant, table.data());
  d.FilesUnderSetUp().outputDirectory = &outputDirectory;
  d.FilesUnderSetUp().asciiGrids = true;
  d.DomainUnderSetUp().ncols = 4;
  d.DomainUnderSetUp().nrows = 3;
  d.DomainUnderSetUp().cellsize = 100;
  d.SetEndDate(2017, 3, 2, 24);
  d.controlFile.OpenText(
      "[zone_grid]\nzones.asc zones\n[elevation_model]\ndem.asc elevation\n"
      "[standard_grids]\n2\n"
      "sand.asc sand fillcode = 0 writecode = 8\n"
      "made.asc made fillcode = 0 readcode = 0 defaultValue = 5 outname = made_out "
      "writecode = 4\n");
  d.ReadStandardGrids();
  // The grid's rows and columns count from 1, those of kZones from 0.
  Grid zones = d.matrix(1, 3, 1, 4, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) zones[r][c] = kZones[r - 1][c - 1];
  d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, 3);
  for (const char* name : {"MPIRegions", "MPIHalo"}) {
    d.RegisterGrid(d.FirstFreeGridEntry(), "", d.matrix(1, 3, 1, 4, 3), nullptr, 1, name, 0, 1, 3);
    d.AddReaderGrids(1);
  }
  kalmo_test::WriteTextFile("dem.asc", Ascii(kSand));
  kalmo_test::WriteTextFile("sand.asc", Ascii(kSand));
  // One variable grid with fill code 0, value 1.5, write code 15 and read code 0. No var.asc is
  // put into the directory: the grid is made from the 1.5.
  kalmo_test::WriteTextFile("run.ctl.$$$",
                            "[variable_grids]\n1\nvar.asc variable 0 1.5\n15 write\n0 read\n");
  d.UseCompiledCopy("run.ctl.$$$");
  d.LoadStandardGrids();
  // Units 8: written at its registration, before any step.
  EXPECT_TRUE(std::filesystem::exists("out/sand.asc.filled"));
  d.ReadVariableGrids();

  for (int hour = 1; hour <= 24; ++hour) {
    d.OutputStandardGrids(hour, 2, 3, 2017);
    d.OutputVariableGrids(hour, 2, 3, 2017);
  }
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("out"))
    files.insert(e.path().filename().string());
  // The sets are compared whole, so a surplus file, say one for the zone grid or the MPI grids,
  // fails as a missing one does.
  EXPECT_EQ(files, (std::set<std::string>{"sand.asc.filled", "sand.asc", "made_out",
                                          "var_20170302.024", "var.asc", "var.sum"}));
  std::vector<double> sand;
  for (const auto& row : kSand) sand.insert(sand.end(), row, row + 4);
  EXPECT_EQ(Cells("out/sand.asc"), sand);
  EXPECT_EQ(Cells("out/made_out"), Valid(5));
  EXPECT_EQ(Cells("out/var_20170302.024"), Valid(1.5));
  // The sum file adds up the steps: 24 hours of 1.5 give 36 at a valid cell, while the hourly file
  // above holds the 1.5 alone.
  EXPECT_EQ(Cells("out/var.sum"), Valid(24 * 1.5));
}
