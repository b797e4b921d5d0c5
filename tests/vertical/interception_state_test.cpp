// Interception's block of the state file: the storage of every layer read
// back bit for bit, its checks, and a file without it.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

#include "vertical/interzep.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// One run with a single vegetation layer; two of these stand for the run that writes the state and
// the run that reads it. The settings and the land-use table are declared before the module, so
// they outlive it.
struct Canopy {
  ModuleSettings s;
  LanduseTable landuse = LanduseTable(2);
  std::unique_ptr<interzeptionsmodellklasse> module;

  Canopy() {
    s.Control(
        "[interception_model]\n1 switch\n60 interval\n1 method\ntf.grd\n0\ntfstat 0\nei.grd\n0\n"
        "eistat 0\nsi.grd\n0\nsistat 0\n0.2 thickness\n0 readgrid\n");
    landuse[1].IntercepCap = 1;
    s.args.landuseTable = &landuse;
    for (const char* n : {"landuse1", "leaf_area_index1", "vegetation_coverage_degree1",
                          "pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                          "potential_InterceptionEvap1", "precipitation"})
      s.reader.Give(n, std::string(n) + ".asc", [](int, int) { return 1.0; });
    int errorWord = 1;
    module = std::make_unique<interzeptionsmodellklasse>(errorWord, s.args);
    EXPECT_EQ(errorWord, 0) << s.Console();
    module->SetInitialised(1);
  }
  ~Canopy() { module->Cleanup(); }
  // Must lead to the same file as the name given to ReadState, which is taken relative to the
  // output directory.
  std::string Path() const { return s.reader.outputDirectory + "/state.txt_0"; }
};

TEST(WarmStartGlaciers, InterceptionStorageTravelsThroughTheStateFile) {
  Canopy first;
  const std::string name = "state.txt_0";
  // WriteState gets no file name; the name reaches the module through this call, which with mode 0
  // reads nothing.
  first.module->ReadState(&name, 0);
  Grid written = first.s.Get("interception_storage1");
  int k = 0;
  // Values that need many digits and differ in each cell, so that lost digits or swapped cells
  // show.
  for (int r = 1; r <= first.s.args.base.domain.nrows; ++r)
    for (int c = 1; c <= first.s.args.base.domain.ncols; ++c)
      if (first.s.reader.Valid(r, c)) written[r][c] = 1.0 / 3 + k++ * 0.1;
  // WriteState must append to a file begun by another module: the 67 characters compared below are
  // 23 of the earlier block, 42 of interception's first two lines and 2 of "9 ".
  kalmo_test::WriteTextFile(first.Path(), "[unsatzon_model]\nblock\n");
  ASSERT_TRUE(first.module->WriteState(true));
  const std::string text = kalmo_test::ReadTextFile(first.Path());
  EXPECT_EQ(text.substr(0, 67),
            "[unsatzon_model]\nblock\n[interception_model]\n1 (number of layers)\n9 ");
  EXPECT_NE(text.find("1 (layer)\n0.33333333333333331\n"), std::string::npos) << text;

  // The block read back by the next run, and checked.
  Canopy second;
  kalmo_test::WriteTextFile(second.Path(), text);
  // These modes leave the storage at its starting 0 although the file holds a matching block;
  // modes 1 and 3 read it.
  for (int mode : {2, 0}) {
    second.module->ReadState(&name, mode);
    EXPECT_EQ(second.s.Get("interception_storage1")[2][2], 0);
  }
  second.module->ReadState(&name, 1);
  Grid read = second.s.Get("interception_storage1");
  for (int r = 1; r <= second.s.args.base.domain.nrows; ++r)
    for (int c = 1; c <= second.s.args.base.domain.ncols; ++c)
      if (second.s.reader.Valid(r, c)) {
        // Comparing bits shows that the 17 digits written are enough to restore the double
        // exactly.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read[r][c]),
                  std::bit_cast<std::uint64_t>(written[r][c]));
      }

  // Only the count is changed, from 9 to 8, while the nine values stay.
  const std::size_t at = text.find("9 (number of cells)");
  const std::string other = text.substr(0, at) + "8" + text.substr(at + 1);
  kalmo_test::WriteTextFile(second.Path(), other);
  EXPECT_EQ(ThrownCode([&] { second.module->ReadState(&name, 3); }), 71);
  EXPECT_NE(second.s.Console().find("reading number of cells:\nvalue in actual control is:   9\n"
                                    "but value in storage file is: 8"),
            std::string::npos)
      << second.s.Console();
  // One storage more than the cells: where it stands, every later cell
  // would be read one off, which the layer numbers catch only by chance.
  const std::size_t end = text.rfind("\n\n") + 1;
  // The block ends with an empty line; the extra value goes just before it, after the last cell of
  // the last layer.
  kalmo_test::WriteTextFile(second.Path(), text.substr(0, end) + "0.5\n" + text.substr(end));
  EXPECT_EQ(ThrownCode([&] { second.module->ReadState(&name, 1); }), 71);
  EXPECT_NE(second.s.Console().find("reading storage:\nthe block holds more values than its 9 "
                                    "cells in each of the layers 0 to 1\n"),
            std::string::npos)
      << second.s.Console();
  // A missing block is reported but does not stop the run.
  kalmo_test::WriteTextFile(second.Path(), "[unsatzon_model]\n");
  EXPECT_EQ(ThrownCode([&] { second.module->ReadState(&name, 1); }), 0);
  EXPECT_NE(second.s.Console().find("no [interception_model] block in storage content file "),
            std::string::npos);
}

}  // namespace
