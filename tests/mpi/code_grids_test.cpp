// The code grids of a run divided among processes hold the table positions
// of one process at every cell a process owns or sees in its halo, and the
// multilayer layer codes are renumbered on every process.
#include <gtest/gtest.h>

#include "registry_lookup.h"
#include "set_up_run_fixture.h"

using kalmo_test::SetUpRun;

namespace {

constexpr double N = kNodata;

const std::vector<std::string> kBasin = {
    "...111111...", ".1111111111.", "111111111111", "11111.111111",
    "111111111111", ".1111111111.", "...111111...",
};

// Element 0 of the landuse and soil tables holds the number of entries, so positions start at 1;
// the irrigation table has no such element and starts at 0. The codes are out of order on purpose
// of the check, so that a position differs from its code: landuse 5, 1, 7 become 1, 2, 3.
void SetTables(defaultini& d) {
  LanduseTable landuse;
  landuse.emplace_back(3);
  for (int code : {5, 1, 7}) landuse.emplace_back(code);
  d.Tables().Replace(std::move(landuse));
  SoilTypeTable soil;
  soil.emplace_back(2);
  for (int code : {20, 10}) soil.emplace_back(code);
  d.Tables().Replace(std::move(soil));
  IrrigationTable irrigation(3);
  irrigation[0].code = 2;
  irrigation[1].code = 3;
  irrigation[2].code = 1;
  d.Tables().Replace(std::move(irrigation));
}

// Two multilayer entries of two layers each.
void SetMultilayerTable(defaultini& d) {
  MultilayerLanduseTable table;
  table.emplace_back(2);
  const int layers[2][2] = {{7, 5}, {1, -9999}};
  for (int m = 0; m < 2; ++m) {
    MultilayerLanduseRecord& e = table.emplace_back(40 + m);
    e.layerCount = 2;
    // The first element is the layer count and the codes follow it. The copy below keeps them as
    // read, since renumbering overwrites layerCodes.
    e.layerCodes = {2, layers[m][0], layers[m][1]};
    e.layerCodesAsRead = e.layerCodes;
  }
  d.Tables().Replace(std::move(table));
}

}  // namespace

TEST(CodeGridsMpi, RenumberedGridsAsOneProcess) {
  SetUpRun run(kBasin, 100);
  for (defaultini* d : {&run.d, run.twin.d.get()}) SetTables(*d);
  // At row 3, column 2 the index is (3 + 4) % 3 = 1, which gives code 1, the second table entry;
  // the last check of this test relies on it.
  const int landuse = run.Give("landuse", "landuse.asc", [](int r, int c) {
    const int codes[3] = {5, 1, 7};
    return double(codes[(r + 2 * c) % 3]);
  });
  const int soil =
      run.Give("soil_types", "soil.asc", [](int r, int c) { return (r + c) % 2 ? 20.0 : 10.0; });
  // Cells whose row times column is divisible by 4 get 0, a code the irrigation table lacks; the
  // others get 3 in odd rows and 1 in even rows.
  const int irrigation = run.Give("irrigation_codes", "irr.asc", [](int r, int c) {
    return double((r * c) % 4 == 0 ? 0 : r % 2 ? 3 : 1);
  });
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    d->CheckLanduseCodes(d == &run.d ? landuse : RegistryIndex(*d, "landuse"));
    d->SetUpLanduseLayers();
    d->check_irrig_Codes(d == &run.d ? irrigation : RegistryIndex(*d, "irrigation_codes"));
    d->check_SOIL_Codes(d == &run.d ? soil : RegistryIndex(*d, "soil_types"));
  }
  // The comparison returns how many cells it covered, so requiring more than 0 keeps a process
  // that compared nothing from passing.
  for (const char* name : {"landuse1", "soil_types", "irrigation_codes"})
    EXPECT_GT(run.ExpectOwnAndHaloLikeTwin(name), 0) << name;
  EXPECT_EQ(run.d.LanduseGrids().LanduseLayerCount(), 1);
  const Grid positions = run.twin.Get("landuse1");
  EXPECT_EQ(positions[3][2], 2);  // code 1 is the second entry
}

TEST(CodeGridsMpi, MultilayerLayerCodesReachEveryProcess) {
  SetUpRun run(kBasin, 100);
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    SetTables(*d);
    SetMultilayerTable(*d);
  }
  // Only process 0 renumbers: the others start from codes as read.
  if (run.rank != 0)
    for (int m = 1; m <= 2; ++m)
      run.d.Tables().MultilayerForRenumbering()[m].layerCodes.assign(3, 0);
  run.Give("landuse", "landuse.asc", [](int r, int c) { return (r + c) % 2 ? 40.0 : 41.0; });
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    d->CheckLanduseCodes(RegistryIndex(*d, "landuse"));
    d->SetUpLanduseLayers();
  }
  const MultilayerLanduseTable& table = run.d.Tables().Multilayer();
  // Entry 1 was read as {2, 7, 5}: the leading 2 is the count and stays, 7 is landuse entry 3 and
  // 5 is entry 1. In entry 2 code 1 becomes 2, while -9999 is kept. On the other processes these
  // values must have replaced the zeros assigned above.
  EXPECT_EQ(table[1].layerCodes, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(table[2].layerCodes, (std::vector<int>{2, 2, -9999}));
  EXPECT_EQ(run.d.LanduseGrids().LanduseLayerCount(), 2);
  for (const char* name : {"landuse", "landuse1", "landuse2"})
    EXPECT_GT(run.ExpectOwnAndHaloLikeTwin(name), 0) << name;
  // Process 0 holds only its own and halo cells of a layer grid.
  if (run.rank == 0 && run.run.size > 1) {
    const Grid layer2 = run.Get("landuse2");
    int others = 0;
    for (int r = 1; r <= run.d.nrows; ++r)
      for (int c = 1; c <= run.d.ncols; ++c)
        if (run.run.Valid(r, c) && !run.Own(r, c) && !run.Halo(r, c)) {
          ++others;
          EXPECT_EQ(layer2[r][c], N) << r << "," << c;
        }
    // Without such a cell the loop would have checked nothing. A basin small enough for process 0
    // to own or see every valid cell fails here.
    EXPECT_GT(others, 0);
  }
}
