/*
 * Takes a small basin, written to a temporary directory by WriteBasin, through the set-up of
 * defaultini and checks what it leaves behind: the registered grids, the tables, the log and the
 * settings handed on by GetModelSettings. One test calls InitStep step by step; others use Run,
 * which returns the error code. BasinOptions changes single parts of the control file or the
 * grids, so that a test departs from the plain basin only where it says so. ReadSubSteps needs the
 * compiled control file, and Cleanup comes last, since it frees the reader's registry entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial_reader.h"
#include "set_up_control_file.h"

using kalmo_test::BasinOptions;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;
using kalmo_test::WriteBasin;

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(SetUpSteps, ABasinWithoutMultilayerTableHandsOverItsSettings) {
  TempDir dir;
  SetUpReader run(WriteBasin(dir.path()));
  // Steps 0 to 22, then the call that reports done.
  bool done = false;
  // The bound follows the number of steps in InitStep: 23 calls return 0 and leave done false, and
  // the 24th sets it. A step added or taken away moves this bound.
  for (int step = 0; step <= 22; ++step) {
    ASSERT_EQ(run.d->InitStep(done), 0);
    ASSERT_FALSE(done) << step;
  }
  run.d->InitStep(done);
  ASSERT_TRUE(done) << run.console();
  EXPECT_EQ(run.d->setupDone, 1);

  // The land-use grid is its own single layer, renamed; its codes are positions.
  EXPECT_EQ(run.Find("landuse"), 0);
  const Grid landuse = run.Get("landuse1");
  ASSERT_NE(landuse, nullptr);
  EXPECT_EQ(run.d->LanduseGrids().LanduseLayerCount(), 1);
  EXPECT_EQ(run.d->LanduseGrids().LanduseLayers()[0], landuse);
  EXPECT_EQ(run.d->LanduseGrids().LanduseLayers()[1], landuse);
  // The file's land use 10 at row 1, column 3 has become position 1 in the land-use table, and 20
  // at column 5 position 2.
  EXPECT_EQ(landuse[1][3], 1);
  EXPECT_EQ(landuse[1][5], 2);
  EXPECT_EQ(run.Get("soil_types")[1][4], 1);
  EXPECT_EQ(run.Get("soil_types")[1][3], 2);  // 18 is the second soil type
  // This basin has no irrigation, and the reader's default variant does not make these soil grids,
  // so neither step may report.
  for (const char* quiet : {"check_irrig_Codes", "make_nFK_kWert_and_Na..."})
    EXPECT_FALSE(run.Logged(quiet)) << quiet;
  // The one layer's vegetation grids come from the land-use table.
  EXPECT_TRUE(run.Logged("generateMultiLayerParameterGrids...\n1\n...ok"));
  EXPECT_GT(run.Find("root_depth1"), 0);
  // Labelled steps announce themselves and their end, each its own entry.
  const std::string log = run.console();
  for (const char* label :
       {"check_SOIL_Codes...\n", "make_Slope_and_Aspect...\n", "check_ice_firn_grid...\n",
        "MakeRegionWeightGrids...\n", "GetCouplingParameters...\n...ok\n"})
    EXPECT_NE(log.find(label), std::string::npos) << label;
  EXPECT_EQ(Count(log, "...ok\n"), 6);
  EXPECT_TRUE(run.Logged("before reading variable grids 0"));
  for (const char* grid :
       {"slope_angle", "slope_aspect", "CellSizeX", "RelCellArea", "CoordX", "regression_weights1"})
    EXPECT_GT(run.Find(grid), 0) << grid;

  defaultini& d = *run.d;
  EXPECT_EQ(d.minToIntEnd, 60);
  EXPECT_EQ(d.GetMinToIntEndHours(), 1);
  EXPECT_EQ(d.endDateKey, DateKey(2001, 12, 31, 23));
  EXPECT_EQ(d.Standard().ElevationGrid(), run.registry[2].grid);
  EXPECT_EQ(d.Standard().MaxElevation(),
            kalmo_test::BasinElevation(6, 6));  // the highest valid cell
  EXPECT_FALSE(d.controlFile.IsOpen());
  // The copy lies beside the control file.
  EXPECT_EQ(d.controlFilePath, dir.file("run.ctl.$$$"));

  ModelSettings s;
  EXPECT_EQ(d.GetModelSettings(s), 0);
  EXPECT_EQ(s.compiledName, dir.file("run.ctl.$$$"));
  // GetModelSettings passes the name of the compiled copy on: once the settings have it, the
  // reader's own is empty.
  EXPECT_TRUE(d.CompiledName().empty());
  EXPECT_EQ(s.outputInterval, 24);
  EXPECT_EQ(s.minToIntEnd.minutes, 60);
  EXPECT_EQ(s.minToIntEnd.hours, 1);
  EXPECT_EQ(s.meteoInputCount, 1);
  EXPECT_EQ((*s.meteoNames)[1], "temperature");
  EXPECT_EQ(s.latitude, 47.5);
  EXPECT_EQ(s.referenceMeridian, 15);
  EXPECT_EQ(s.standardGridCount, d.Standard().StandardGridCount());
  EXPECT_EQ(s.domain.nzones, 3);
  EXPECT_EQ(s.domain.maxZoneCode, 3);
  EXPECT_EQ(s.domain.zoneTable[2].zonenwert, 2);
  EXPECT_EQ((*s.domain.zoneCodeMap)[3], 3);
  EXPECT_EQ((*s.domain.rowExtent)[1].first, 3);
  EXPECT_EQ((*s.domain.rowExtent)[1].last, 9);
  EXPECT_EQ(s.nregions, 1);
  EXPECT_EQ(s.domain.ncols, 12);
  EXPECT_EQ(s.domain.nrows, 6);
  EXPECT_EQ(s.domain.xllcorner, 1000);
  EXPECT_EQ(s.domain.yllcorner, 2000);
  EXPECT_EQ(s.domain.cellsize, 100);
  EXPECT_EQ(s.domain.nodata, kNodata);
  EXPECT_EQ(s.start.year, 2001);
  EXPECT_EQ(s.end.day, 31);
  EXPECT_EQ(s.end.hour, 23);
  // Positions in the tables count from 1, so two entries need a size of 3; slot 0 is extra.
  EXPECT_EQ(s.landuseTable->size(), 3u);
  EXPECT_EQ(s.soilTypeTable->size(), 3u);
  // A table whose section is absent from the control file is passed as a null pointer, so a user
  // of the settings has to test for it.
  EXPECT_EQ(s.irrigationTable, nullptr);
  EXPECT_EQ(s.multilayerLanduseTable, nullptr);
  EXPECT_TRUE(s.asciiGrids);
  EXPECT_EQ(*s.inputDirectory, dir.path() + "/in/");
  EXPECT_EQ(*s.outputDirectory, dir.path() + "/out/");
  // There is one count for each process: with a single process the list has one element, which
  // holds all the basin's cells, and there is no halo to send.
  ASSERT_EQ(s.domain.cellCounts->size(), 1u);
  EXPECT_EQ((*s.domain.cellCounts)[0], kalmo_test::kBasinCells);
  EXPECT_TRUE(s.domain.haloSend->empty());
  // Without MPI there is no division to write.
  EXPECT_FALSE(kalmo_test::FileExists(dir.path() + "/out/MPIRegions_0"));
}

TEST(SetUpSteps, MultilayerLanduseMakesItsLayersAndParameterGrids) {
  TempDir dir;
  BasinOptions o;
  // Row 1 stacks land uses 10 and 20; row 2 has 20 alone, with -9999 for the layer it lacks. The
  // land-use grid below then holds the row codes 1 and 2 of this table instead of land uses.
  o.multilayer =
      "[multilayer_landuse]\n2\n1 mixed { Landuse_Layers = 10, 20; }\n"
      "2 single { Landuse_Layers = 20, -9999; }\n";
  o.landuse = [](int r, int c) { return kalmo_test::BasinLanduse(r, c) == 10 ? 1 : 2; };
  SetUpReader run(WriteBasin(dir.path(), o));
  ASSERT_EQ(run.Run(), 0) << run.console();
  EXPECT_TRUE(run.Logged("generateMultiLayerParameterGrids...\n1\n...ok"));
  EXPECT_EQ(run.d->LanduseGrids().LanduseLayerCount(), 2);
  const Grid first = run.Get("landuse1"), second = run.Get("landuse2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Followed through both tables: code 1 at row 1, column 3 gives land uses 10 and 20, which are
  // positions 1 and 2. Code 2 at column 5 gives 20 and -9999, so position 2 in the first layer and
  // an unchanged -9999 in the second.
  EXPECT_EQ(first[1][3], 1);  // forest, the first land use
  EXPECT_EQ(second[1][3], 2);
  EXPECT_EQ(first[1][5], 2);
  EXPECT_EQ(second[1][5], -9999);
  EXPECT_GT(run.Find("root_depth2"), 0);
  ModelSettings s;
  run.d->GetModelSettings(s);
  // The settings point at the reader's own table rather than a copy, so the reader has to outlive
  // them.
  EXPECT_EQ(s.multilayerLanduseTable, &run.d->Tables().Multilayer());
}

// Without a multilayer table the land uses of [landuse_table] are the one
// layer: the grids of a multilayer table of one layer per land use.
TEST(SetUpSteps, WithoutMultilayerTableTheLanduseTableMakesLayerOne) {
  TempDir plain, layered;
  SetUpReader single(WriteBasin(plain.path()));
  ASSERT_EQ(single.Run(), 0) << single.console();
  BasinOptions o;
  // The same land uses written as a multilayer table, one row with one layer for each: code 1
  // leads to 10 and code 2 to 20. Both readers must therefore build equal grids.
  o.multilayer =
      "[multilayer_landuse]\n2\n1 forest { Landuse_Layers = 10; }\n"
      "2 grass { Landuse_Layers = 20; }\n";
  o.landuse = [](int r, int c) { return kalmo_test::BasinLanduse(r, c) == 10 ? 1 : 2; };
  SetUpReader multi(WriteBasin(layered.path(), o));
  ASSERT_EQ(multi.Run(), 0) << multi.console();
  EXPECT_EQ(single.d->LanduseGrids().LanduseLayerCount(), 1);
  EXPECT_EQ(multi.d->LanduseGrids().LanduseLayerCount(), 1);
  for (const char* name : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                           "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                           "RoughnessLength1", "VegetationStart1", "VegetationStop1",
                           "VegetationDuration1", "albedo", "SurfaceEvaporationResistance"}) {
    const Grid a = single.Get(name), b = multi.Get(name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    // The parameter grids hold the columns of the basin's cells alone.
    for (int r = 1; r <= kalmo_test::kBasinRows; ++r) {
      // A row stores no more than these columns, so indexing outside them would read memory the
      // grid does not own. Both basins have the same cells, so the range taken from a serves b
      // too.
      const RowRange columns = memory_handling::HeldColumns(a, kalmo_test::kBasinColumns).Of(r);
      for (int c = columns.first; c <= columns.last; ++c)
        EXPECT_EQ(a[r][c], b[r][c]) << name << " " << r << "," << c;
    }
  }
  // Forest, grass; a cell outside the basin is not held.
  const Grid root = single.Get("root_depth1");
  EXPECT_EQ(root[1][3], 0.5);
  EXPECT_EQ(root[1][5], 0.2);
  EXPECT_GT(single.d->StoredColumnsOf(1).first, 1);
  EXPECT_EQ(single.Get("albedo")[1][5], 0.2);
  EXPECT_EQ(single.Get("albedo")[1][3], 0.25);
  EXPECT_EQ(single.Find("root_depth2"), 0);

  // The land uses' grids begin with "albedo".
  TempDir bare;
  BasinOptions none;
  // Takes the albedo grid out of the basin; the set-up then stops with code 12 instead of going on
  // without it.
  none.albedo.clear();
  SetUpReader without(WriteBasin(bare.path(), none));
  EXPECT_EQ(without.Run(), 12);
  EXPECT_TRUE(without.Logged("Albedo Grid not found for use within Landuse-Table."));
}

TEST(SetUpSteps, IrrigationAndTheTopmodelVariant) {
  TempDir dir;
  BasinOptions o;
  o.irrigation = "[irrigation]\n1 switch\n[irrigation_table]\n1\n1 maize 3 1 2.5 0.3\n";
  o.standardGrids = {"irrigation irrigation_codes 0 readcode = 0 defaultValue = 1"};
  SetUpReader richards(WriteBasin(dir.path(), o));
  ASSERT_EQ(richards.Run(), 0) << richards.console();
  EXPECT_TRUE(richards.Logged("check_irrig_Codes\n"));
  ModelSettings s;
  richards.d->GetModelSettings(s);
  ASSERT_NE(s.irrigationTable, nullptr);
  EXPECT_EQ(s.irrigationTable->size(), 2u);

  // The TOPMODEL variant reads no irrigation and makes its soil grids.
  TempDir other;
  o.standardGrids.push_back("root root_depth1 0 readcode = 0 defaultValue = 0.4");
  SetUpReader topmodel(WriteBasin(other.path(), o), defaultini::kTopmodelVariant);
  ASSERT_EQ(topmodel.Run(), 0) << topmodel.console();
  EXPECT_TRUE(topmodel.Logged("make_nFK_kWert_and_Na...\n...ok"));
  EXPECT_FALSE(topmodel.Logged("check_irrig_Codes"));
  EXPECT_GT(topmodel.Find("available_soil_moisture"), 0);
  // s still holds the irrigation table of the first reader, so null here also shows that
  // GetModelSettings resets the pointer instead of leaving it.
  topmodel.d->GetModelSettings(s);
  EXPECT_EQ(s.irrigationTable, nullptr);
}

TEST(SetUpSteps, ErrorsOfTheStepsStopTheSetUp) {
  TempDir dir;
  const std::string control = WriteBasin(dir.path());
  // A control file that does not exist stops at its symbol compile.
  SetUpReader missing(dir.file("none.ctl"));
  EXPECT_NE(missing.Run(), 0);
  // A land use that the table does not know.
  TempDir other;
  BasinOptions o;
  // A single cell with the unknown code 30 is enough to stop the set-up with 31, and the message
  // names the code, the file and the grid.
  o.landuse = [](int r, int c) { return r == 3 && c == 3 ? 30 : kalmo_test::BasinLanduse(r, c); };
  SetUpReader unknown(WriteBasin(other.path(), o));
  EXPECT_EQ(unknown.Run(), 31);
  EXPECT_TRUE(unknown.Logged("land use 30 in grid landuse.asc (landuse)"));
}

TEST(SetUpSteps, SubStepsComeFromTheirSection) {
  struct Case {
    std::string section;
    int code, count;
  };
  // No section at all means one sub-step; 0 is read without an error; a word in place of the
  // number ends with 17.
  for (const Case& k :
       {Case{"", 0, 1}, Case{"[soil_surface_groundwater_substeps]\n4 steps\n", 0, 4},
        Case{"[soil_surface_groundwater_substeps]\n0\n", 0, 0},
        Case{"[soil_surface_groundwater_substeps]\nfour\n", 17, 0}}) {
    TempDir dir;
    BasinOptions o;
    o.extraSections = k.section;
    SetUpReader run(WriteBasin(dir.path(), o));
    ASSERT_EQ(run.Run(), 0) << run.console();
    int count = -1;
    const int code = kalmo_test::ThrownCode([&] { count = run.d->ReadSubSteps(); });
    EXPECT_EQ(code, k.code) << k.section;
    if (code == 0) {
      // The comparison works both ways: the message has to appear for 0 and must be missing for 1
      // and 4.
      EXPECT_EQ(count, k.count) << k.section;
      // A count below 1 runs no sub-step, and the set-up says so.
      EXPECT_EQ(run.Logged("sub step counter for soil_surface_groundwater_substeps is "
                           "0, which is not 1 or more: no sub-steps run"),
                k.count == 0)
          << run.console();
    } else {
      EXPECT_TRUE(run.Logged(
          "error in control file, sub step counter from [soil_surface_groundwater_substeps] "
          "not found; "));
    }
  }
}

// More sub-steps than a day's seconds split every step into sub-steps
// shorter than a second, and a count of the int's largest value never ended
// the loop over them.
TEST(SetUpSteps, SubStepsLastASecondInTheLongestStep) {
  TempDir dir;
  const std::string path = WriteBasin(dir.path());
  const std::string text = kalmo_test::ReadTextFile(path);
  // A step of 1440 minutes has 1440 * 60 = 86400 seconds. That many sub-steps last one second each
  // and pass; 86401 would make them shorter and is refused, as is the largest int.
  for (const auto& [count, code] : {std::pair{"86400", 0}, {"86401", 17}, {"2147483647", 17}}) {
    kalmo_test::WriteTextFile(path, text + "[soil_surface_groundwater_substeps]\n" + count + "\n");
    SetUpReader run(path);
    // Compiling is enough here, since ReadSubSteps takes the count from the compiled copy; the
    // rest of the set-up is not run.
    run.d->CompileControlFile();
    EXPECT_EQ(kalmo_test::ThrownCode([&] { run.d->ReadSubSteps(); }), code) << count;
    EXPECT_EQ(run.Logged(std::string("section [soil_surface_groundwater_substeps], sub step "
                                     "counter: ") +
                         count +
                         " read, expected at most 86400: sub-steps of at least one second in a "
                         "step of 1440 minutes, the longest"),
              code != 0)
        << run.console();
  }
}

TEST(SetUpSteps, CleanupWritesTheEndOfRunStackUnderAnyLongName) {
  TempDir dir;
  SetUpReader run(WriteBasin(dir.path()));
  ASSERT_EQ(run.Run(), 0) << run.console();
  defaultini& d = *run.d;
  // A stack of three levels whose name leaves no room in 255 bytes.
  const std::string deep =
      dir.path() + "/out/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  kalmo_test::RunCommand("mkdir -p '" + deep + "'");
  const std::string fileName = deep + "StartTimes";
  Stack stack = d.Alloc3DMatrix(1, d.nrows, 1, d.ncols, 2, d.nrows);
  for (int r = 1; r <= d.nrows; ++r)
    for (int c = 1; c <= d.ncols; ++c)
      for (int k = 0; k <= 2; ++k) stack[r][c][k] = 100 * k + r;
  // The stack is registered under a free entry, with a grid beside it. SetEndOfRunStack then tells
  // Cleanup by that index which stack to write; its 2 is the highest level, so levels 0 to 2 are
  // meant.
  const int index = d.FirstFreeGridEntry();
  Grid grid = d.matrix(1, d.nrows, 1, d.ncols, d.nrows);
  d.RegisterGrid(index, fileName, grid, stack, 2, "MultipleStartTimes1", 0, 1, d.nrows);
  d.LanduseGrids().SetEndOfRunStack(index, stack, 2);
  d.Cleanup();
  d.setupDone = 0;
  const std::string written = kalmo_test::ReadTextFile(fileName + "_End");
  // The 4 is the length of _End, which Cleanup adds to the entry's file name. Should the
  // directories above be shortened, this check fails before the test quietly stops covering a long
  // name.
  EXPECT_GT(fileName.size() + 4, 254u);
  EXPECT_NE(written.find("ncols"), std::string::npos);
  // The reader's registry entries are free again.
  EXPECT_TRUE(run.registry[1].IsFree());
  EXPECT_TRUE(run.registry[3].IsFree());
  EXPECT_TRUE(run.Logged("deleting module defaults"));
}
