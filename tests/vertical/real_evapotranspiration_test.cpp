// Snow evaporation at the potential rates, the totals of real
// evapotranspiration after a fake soil step, and the TOPMODEL build's real
// evapotranspiration from its soil store, on registered grids.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tables/multilayer_landuse_record.h"
#include "vertical/etpetr.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

const char* kSectionBody =
    "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2\n"
    "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26\n1 fk\n"
    "etp.grd\n0\netpstat.txt 0\netr.grd\n0\netrstat.txt 0\nevap.grd\n0\nevapstat 0\n"
    "evar.grd\n0\nevarstat 0\nsnow.grd\n0\nsnowstat 0\neip.grd\n0\neipstat 0\nrgex 0\n"
    "0.23 0.77 0 0\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n"
    "0.7 0.1\n\n";

// One cell of one layer with Hamon's inputs; the test sets the rest. A
// lake section, when given, follows the module's section.
struct Cell {
  ModuleSettings s{{"1"}, 100};
  std::unique_ptr<verdunstungsmodellklasse> module;
  explicit Cell(int method = 2, const std::string& lakeSection = "") {
    s.Control("[evapotranspiration]\n1 switch\n60 interval\n" + std::to_string(method) +
              " method\n" + kSectionBody + lakeSection);
    for (const char* n : {"temperature", "[elevation_model]", "landuse1"}) Give(n, 1);
  }
  void Give(const std::string& name, double value) {
    s.reader.Give(name, name + ".asc", [value](int, int) { return value; });
  }
  double& operator()(const std::string& name) { return s.Get(name)[1][1]; }
  void Build() {
    int errorWord = 1;
    module = std::make_unique<verdunstungsmodellklasse>(errorWord, s.args);
    ASSERT_EQ(errorWord, 0) << s.Console();
  }
  ~Cell() {
    if (module) module->Cleanup();
  }
};

constexpr ModelDate kDate{12, 3, 4, 2001};

// Evaporates by snow method 1 from a cell of the given glacier share, with
// `beside` mm of snow beside the glacier and `onGlacier` mm on it, at the
// potential rates e1 (transpiration) and es (evaporation).
void EvaporateGlacierCellSnow(Cell& cell, double share, double beside, double onGlacier, double e1,
                              double es) {
  for (const char* n : {"snowstorage_solid", "GlacierizedCells", "SnowEvaporation_onGlacier",
                        "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier"})
    cell.Give(n, 0);
  cell("GlacierizedCells") = share;
  cell("snowstorage_solid") = beside;
  cell("SolidSnowStorage_onGlacier") = onGlacier;
  cell.Build();
  cell.module->SetSolidSnowStorageGrid(cell.s.Get("snowstorage_solid"));
  cell.module->SetSnowMethod(1);
  cell("pot_transpiration1") = e1;
  cell("potential_evaporation") = es;
  cell.module->RunSnowEvaporation(kDate);
}

struct SnowCase {
  int method;
  double snow, e1, es;
  double v, e1After, esAfter, snowAfter;
};

TEST(RealEvapotranspiration, SnowEvaporatesAtThePotentialRates) {
  const SnowCase cases[] = {
      {1, 3, 2, 2, 3, 0, 1, 0},       {1, 10, 2, 1, 3, 0, 0, 7},     {1, 0, 2, 1, 0, 2, 1, 0},
      {3, 0.5, 2, 1, 0.5, 1.5, 1, 0}, {5, 10, 2, 1, 0.7, 0, 0, 10},  {6, 10, 2, 1, 0.7, 0, 0, 10},
      {7, 10, 2, 1, 0.7, 0, 0, 10},   {11, 10, 2, 1, 0.7, 0, 0, 10}, {5, 0, 2, 1, 0.7, 2, 1, 0},
  };
  for (const SnowCase& k : cases) {
    Cell cell;
    cell.Give("snowstorage_solid", k.snow);
    cell.Build();
    cell.module->SetSolidSnowStorageGrid(cell.s.Get("snowstorage_solid"));
    cell.module->SetSnowMethod(k.method);
    cell("pot_transpiration1") = k.e1;
    cell("pot_transpiration0") = 9;
    cell("potential_evaporation") = k.es;
    // What the methods that evaporate no snow leave standing.
    cell("snow_evaporation") = 0.7;
    cell.module->RunSnowEvaporation(kDate);
    EXPECT_DOUBLE_EQ(cell("snow_evaporation"), k.v) << k.method << " " << k.snow;
    EXPECT_DOUBLE_EQ(cell("pot_transpiration1"), k.e1After) << k.method;
    EXPECT_DOUBLE_EQ(cell("potential_evaporation"), k.esAfter) << k.method;
    EXPECT_DOUBLE_EQ(cell("snowstorage_solid"), k.snowAfter) << k.method;
    EXPECT_EQ(cell("pot_transpiration0"), 9);
    // What the snow lost, the rates lost.
    if (k.method < 5) {
      EXPECT_DOUBLE_EQ(k.snow - k.snowAfter, k.e1 - k.e1After + k.es - k.esAfter);
    }
  }
}

// With two layers the snow takes the upper layer's rate first, then the
// lower one's, then the soil's; an absent layer keeps its rate.
TEST(RealEvapotranspiration, SnowEvaporatesFromTheLayersInTurn) {
  struct Case {
    bool lowerPresent;
    double snow, e1, e2, es;
    double e1After, e2After, esAfter, snowAfter;
  };
  const Case cases[] = {
      {true, 2.5, 1, 1, 1, 0, 0, 0.5, 0},
      {true, 1.5, 1, 1, 1, 0, 0.5, 1, 0},
      {true, 5, 1, 1, 1, 0, 0, 0, 2},
      {false, 1.5, 1, 1, 1, 0, 1, 0.5, 0},
  };
  for (const Case& k : cases) {
    // Several layers need Penman-Monteith, whose inputs are given but unused.
    Cell cell(1);
    for (const char* n : {"temperature_night", "wind_speed", "vapor_pressure", "albedo",
                          "SurfaceEvaporationResistance", "global_radiation", "landuse"})
      cell.Give(n, 1);
    for (int l = 1; l <= 2; ++l) {
      const std::string i = std::to_string(l);
      const double value = l == 1 || k.lowerPresent ? 1 : kNodata;
      for (const char* n :
           {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
            "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
        cell.Give(n + i, value);
    }
    cell.Give("snowstorage_solid", k.snow);
    MultilayerLanduseTable table(2);
    table[1].layerCount = 2;
    cell.s.args.multilayerLanduseTable = &table;
    cell.Build();
    ASSERT_EQ(cell.module->LayerCount(), 2);
    cell.module->SetSolidSnowStorageGrid(cell.s.Get("snowstorage_solid"));
    cell.module->SetSnowMethod(1);
    cell("pot_transpiration1") = k.e1;
    cell("pot_transpiration2") = k.e2;
    cell("potential_evaporation") = k.es;
    cell.module->RunSnowEvaporation(kDate);
    EXPECT_DOUBLE_EQ(cell("pot_transpiration1"), k.e1After) << k.snow;
    EXPECT_DOUBLE_EQ(cell("pot_transpiration2"), k.e2After) << k.snow;
    EXPECT_DOUBLE_EQ(cell("potential_evaporation"), k.esAfter) << k.snow;
    EXPECT_DOUBLE_EQ(cell("snowstorage_solid"), k.snowAfter) << k.snow;
    EXPECT_DOUBLE_EQ(cell("snow_evaporation"), k.snow - k.snowAfter) << k.snow;
  }
}

TEST(RealEvapotranspiration, GlacierShareEvaporatesWithoutLoweringTheRates) {
  Cell cell;
  EvaporateGlacierCellSnow(cell, 0.4, 1, 5, 2, 2);
  EXPECT_DOUBLE_EQ(cell("snow_evaporation"), 1);
  EXPECT_DOUBLE_EQ(cell("pot_transpiration1"), 1);
  EXPECT_DOUBLE_EQ(cell("potential_evaporation"), 2);
  EXPECT_DOUBLE_EQ(cell("SnowEvaporation_onGlacier"), 3);
  EXPECT_DOUBLE_EQ(cell("SolidSnowStorage_onGlacier"), 2);
}

// A cell glacierized whole evaporates only its glacier part's snow: the
// snow beside it (none by the cell's share) keeps its storage.
TEST(RealEvapotranspiration, AWholeGlacierCellEvaporatesOnlyItsGlacierSnow) {
  Cell cell;
  EvaporateGlacierCellSnow(cell, 1, 1, 5, 2, 2);
  EXPECT_EQ(cell("snow_evaporation"), 0);
  EXPECT_EQ(cell("snowstorage_solid"), 1);
  EXPECT_EQ(cell("pot_transpiration1"), 2);
  EXPECT_DOUBLE_EQ(cell("SnowEvaporation_onGlacier"), 4);
  EXPECT_DOUBLE_EQ(cell("SolidSnowStorage_onGlacier"), 1);
}

TEST(RealEvapotranspiration, GlacierSnowStorageIsRequiredOnTheFirstStep) {
  Cell cell;
  for (const char* n :
       {"snowstorage_solid", "SnowEvaporation_onGlacier", "TotalSnowStorage_onGlacier"})
    cell.Give(n, 0);
  cell.Build();
  cell.module->SetSolidSnowStorageGrid(cell.s.Get("snowstorage_solid"));
  EXPECT_EQ(kalmo_test::ThrownCode([&] { cell.module->RunSnowEvaporation(kDate); }), 33);
}

TEST(RealEvapotranspiration, WithoutSnowNothingHappens) {
  Cell cell;
  cell.Build();
  cell("pot_transpiration1") = 2;
  cell("snow_evaporation") = 0.5;
  const std::string before = cell.s.Console();
  cell.module->RunSnowEvaporation(kDate);
  EXPECT_EQ(cell.s.Console(), before);
  EXPECT_EQ(cell("pot_transpiration1"), 2);
  EXPECT_EQ(cell("snow_evaporation"), 0.5);
}

// A fake soil step between the begin and the finish.
void SoilStep(Cell& cell, double transpiration, double soil) {
  cell.module->BeginRealETStep(kDate);
  cell("real_transpiration1") = transpiration;
  cell("real_evaporation") = soil;
  cell.module->FinishRealETStep(kDate);
}

TEST(RealEvapotranspiration, TotalAddsInterceptionSnowSoilAndLayers) {
  Cell cell;
  cell.Build();
  cell("snow_evaporation") = 0.25;
  cell("real_transpiration0") = 1;
  // No interception grid yet: the soil model's total plus snow evaporation.
  SoilStep(cell, 0.5, 0.125);
  EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 1.25);
  // Registered later, found at the next step.
  cell.Give("interception_evaporation0", 2);
  SoilStep(cell, 0.5, 0.125);
  EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 2 + 0.25 + 0.125 + 0.5);
}

// The section with the tables of real transpiration and real evaporation
// on (the total of the basin each step).
std::string TablesOn(int method) {
  std::string text = kSectionBody;
  for (const char* table : {"etrstat.txt", "evarstat"})
    text.replace(text.find(std::string(table) + " 0"), std::string(table).size() + 2,
                 std::string(table) + " 1001");
  return "[evapotranspiration]\n1 switch\n60 interval\n" + std::to_string(method) + " method\n" +
         text;
}

// The last value the step wrote into a table of the cell's module.
double LastValue(Cell& cell, const char* name) {
  cell.module->FlushStatistics();
  const std::vector<double> row =
      kalmo_test::LastTableRow(cell.s.reader.outputDirectory + "/" + name);
  return row.empty() ? -1.0 : row.back();
}

// The tables of a cell glacierized by 0.4 weight the soil model's values by
// the rest, 0.6, and its total takes the snow evaporation for the glacier
// part: 0.4 x 0.25 + 0.6 x (1 + 0.25) in all, 0.6 x 0.125 of soil
// evaporation and 0.6 x 0.5 of transpiration.
TEST(RealEvapotranspiration, TablesWeightTheGlacierShare) {
  Cell cell;
  cell.s.Control(TablesOn(2));
  cell.Give("GlacierizedCells", 0.4);
  cell.Build();
  cell("snow_evaporation") = 0.25;
  cell("real_transpiration0") = 1;
  SoilStep(cell, 0.5, 0.125);
  EXPECT_NEAR(LastValue(cell, "etrstat.txt"), 0.4 * 0.25 + 0.6 * 1.25, 1e-6);
  EXPECT_NEAR(LastValue(cell, "etrstat_Layer_1.txt"), 0.6 * 0.5, 1e-6);
  EXPECT_NEAR(LastValue(cell, "evarstat"), 0.6 * 0.125, 1e-6);
}

// With the glacier's own snow linked, the glacier part of the total is what
// evaporated from the glacier snow: no snow beside the glacier, 5 mm on it
// and rates of 2 and 1 mm give 3 mm there, so the basin's total is
// 0.4 x 3 + 0.6 x 1 with the soil model's 1 mm.
TEST(RealEvapotranspiration, TablesTakeTheGlacierSnowForTheGlacierShare) {
  Cell cell;
  cell.s.Control(TablesOn(2));
  EvaporateGlacierCellSnow(cell, 0.4, 0, 5, 2, 1);
  ASSERT_DOUBLE_EQ(cell("SnowEvaporation_onGlacier"), 3);
  ASSERT_EQ(cell("snow_evaporation"), 0);
  cell("real_transpiration0") = 1;
  SoilStep(cell, 1, 0);
  EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 1);
  EXPECT_NEAR(LastValue(cell, "etrstat.txt"), 0.4 * 3 + 0.6 * 1, 1e-6);
}

// The TOPMODEL build weights its tables alike: a full store (r 0.9 of
// 100 mm) gives the rates of 2 and 1 mm whole, and the total adds 0.25 mm of
// snow and 0.5 mm of interception evaporation, 3.75 mm. A negative glacier
// fraction is no glacier.
TEST(RealEvapotranspiration, TopmodelTablesWeightTheGlacierShare) {
  struct Case {
    double glacier, share;
  };
  for (const Case& k : {Case{0.4, 0.6}, Case{0, 1}, Case{-0.5, 1}}) {
    Cell cell;
    cell.s.Control(TablesOn(2));
    cell.Give("GlacierizedCells", k.glacier);
    cell.Give("soil_storage", 0.9);
    cell.Give("available_soil_moisture", 100);
    cell.Give("interception_evaporation0", 0.5);
    cell.Build();
    cell.module->LinkSoilMoistureGrids();
    cell("pot_transpiration1") = 2;
    cell("potential_evaporation") = 1;
    cell("snow_evaporation") = 0.25;
    cell("real_transpiration1") = cell("real_evaporation") = 0;
    cell.module->RunRealET(kDate);
    EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 3.75) << k.glacier;
    EXPECT_NEAR(cell("soil_storage"), 0.87, 1e-12) << k.glacier;
    EXPECT_NEAR(LastValue(cell, "etrstat.txt"), k.share * 3.75, 1e-6) << k.glacier;
    EXPECT_NEAR(LastValue(cell, "etrstat_Layer_1.txt"), k.share * 2, 1e-6) << k.glacier;
    EXPECT_NEAR(LastValue(cell, "evarstat"), k.share * 1, 1e-6) << k.glacier;
  }
}

struct TopCase {
  const char* what;
  double relative, capacity, etp, es;
  double lake, ponding, glacier;
  double transpiration, soil, relativeAfter, pondingAfter;
};

TEST(RealEvapotranspiration, TopmodelDrawsOnTheSoilStore) {
  const TopCase cases[] = {
      {"r 0.3 halves the rate", 0.3, 100, 2, 0, kNodata, 0, 0, 1, 0, 0.29, 0},
      {"r 0.6 gives the full rate", 0.6, 100, 2, 1, kNodata, 0, 0, 2, 1, 0.57, 0},
      {"r 0.9 gives the full rate", 0.9, 100, 2, 0, kNodata, 0, 0, 2, 0, 0.88, 0},
      {"the store stops at 0", 0.01, 1, 2, 3, kNodata, 0, 0, 0.01, 0, 0, 0},
      {"a lake takes from the ponding", 0.5, 100, 2, 3, 1, 5, 0, 2, 0, 0.5, 3},
      {"ponding 1 is no lake", 0.6, 100, 2, 0, 1, 1, 0, 2, 0, 0.58, 1},
      {"no soil store: nothing taken", 0.5, 0, 2, 3, kNodata, 0, 0, 0, 0, 0.5, 0},
      {"negative capacity", 0.5, -3, 2, 3, kNodata, 0, 0, 0, 0, 0.5, 0},
      {"glacier 1 leaves the cell alone", 0.9, 100, 2, 3, kNodata, 0, 1, 7, 7, 0.9, 0},
  };
  for (const TopCase& k : cases) {
    Cell cell(2, "[lake_model]\n1 switch\n1 method\n0.08 albedo\n0.001 z0\n");
    cell.Give("GlacierizedCells", k.glacier);
    cell.Give("soil_storage", k.relative);
    cell.Give("available_soil_moisture", k.capacity);
    cell.Give("lake_codes", k.lake);
    cell.Give("ponding_storage_top", k.ponding);
    cell.Build();
    verdunstungsmodellklasse& m = *cell.module;
    ASSERT_EQ(m.LakeSwitch(), 1);
    m.LinkSoilMoistureGrids();
    cell("pot_transpiration1") = k.etp;
    cell("potential_evaporation") = k.es;
    cell("real_transpiration1") = cell("real_evaporation") = 0;
    if (k.glacier >= 1) cell("real_transpiration1") = cell("real_evaporation") = 7;
    m.RunRealET(kDate);
    EXPECT_NEAR(cell("real_transpiration1"), k.transpiration, 1e-12) << k.what;
    EXPECT_NEAR(cell("real_evaporation"), k.soil, 1e-12) << k.what;
    EXPECT_NEAR(cell("soil_storage"), k.relativeAfter, 1e-12) << k.what;
    EXPECT_NEAR(cell("ponding_storage_top"), k.pondingAfter, 1e-12) << k.what;
    if (k.glacier < 1) {
      EXPECT_NEAR(cell("real_transpiration0"), k.transpiration + k.soil, 1e-12) << k.what;
    }
    EXPECT_FALSE(std::isnan(cell("real_transpiration0"))) << k.what;
  }
}

TEST(RealEvapotranspiration, SoilMoistureGridsAreRequired) {
  Cell cell;
  cell.Give("soil_storage", 0.5);
  cell.Build();
  EXPECT_EQ(kalmo_test::ThrownCode([&] { cell.module->LinkSoilMoistureGrids(); }), 33);
}

}  // namespace
