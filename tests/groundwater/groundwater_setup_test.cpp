// Setting up the groundwater model: its section, the grids it needs and
// registers with their start values, the control point, tracers and the
// failures of each step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "framework/grid_registry.h"
#include "groundwater/groundwater_settings.h"
#include "groundwater_model.h"
#include "registry_lookup.h"

namespace {

using kalmo_test::FileExists;
using kalmo_test::GroundwaterModel;
using kalmo_test::GroundwaterSection;
using kalmo_test::NamingControlFile;
using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// A 3 x 3 grid with eight cells in two zones; the dot leaves row 1, column 3 outside the basin.
// Expected texts rest on this shape: the row and column bounds of 3, the two cells of row 1 and
// the eight cells in the leakage warning, and cell (2, 3) as a valid cell to spoil.
const std::vector<std::string> kZones = {"11.", "112", "222"};

// Holds one model over kZones for the tests that build once. Tests that loop over cases make a
// local model for each case instead, because grids registered by one set-up and its console text
// would otherwise still be there for the next.
class GroundwaterSetup : public ::testing::Test {
 protected:
  GroundwaterModel m{kZones};
  // Gives what a set-up needs up to the boundary between layers: with two layers the caller must
  // add GiveKolmation(1, ...) before Build, or the set-up ends with code 33 for the missing
  // gw_kolmation_1.
  void Standard(int layers = 1) {
    m.GiveSoil();
    for (int l = 1; l <= layers; ++l) m.GiveLayer(l);
  }
  // Searches the console of the fixture's own model m; a test with a local model g has to search
  // g.Console() itself.
  bool Logged(const std::string& text) const { return m.Console().find(text) != std::string::npos; }
};

// The values chosen here differ from the defaults of GroundwaterSection, so a line read into the
// wrong setting shows up as a wrong number and cannot pass by coincidence.
TEST_F(GroundwaterSetup, SectionLinesAreReadByPosition) {
  Standard();
  GroundwaterSection s;
  s.method = "2";
  s.maxIterations = "7";
  s.maxChange = "0.25";
  s.alpha = "0.5";
  s.sorFactor = "-1";
  s.control = "2 3";
  // An assertion that stops the test is needed here, since the checks below read settings that a
  // refused section would not have filled.
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  const GroundwaterSettings& g = m.model->Settings();
  EXPECT_EQ(g.method, 2);
  EXPECT_EQ(g.maxIterations, 7);
  EXPECT_EQ(g.maxChange, 0.25);
  EXPECT_EQ(g.alpha, 0.5);
  // The factor -1 is no relaxation factor in itself: a value of 0 or less selects the adaptive
  // factor, so the flag is checked and not the number.
  EXPECT_TRUE(g.adaptiveFactor);
  EXPECT_EQ(g.controlRow, 2);
  EXPECT_EQ(g.controlColumn, 3);
  EXPECT_EQ(g.controlPointFile, m.Reader().outputDirectory + "control.txt");
  // The entries of files count from 1 like the layers. The section names just the head file; the
  // name for the old heads is derived from it by putting _old before the extension.
  EXPECT_EQ(g.files[1].head, "heads1.asc");
  EXPECT_EQ(g.files[1].headOld, "heads1_old.asc");
  EXPECT_EQ(g.files[1].headCode, 1);
  EXPECT_EQ(g.files[1].balance, "bal1.asc");
  EXPECT_FALSE(m.model->controlFile.IsOpen());
  EXPECT_TRUE(Logged("file gwflow, compiled at "));
}

// Only a dot after the last slash counts as the start of an extension. In "../gw/heads" the last
// dot of the whole string belongs to the directory; inserting there would give "._old./gw/heads",
// so the suffix has to go to the end instead.
TEST(GroundwaterSettingsNames, OldCompanionGoesBeforeTheLastDotOfTheFileName) {
  struct Case {
    const char* head;
    const char* old;
  };
  for (const Case k :
       {Case{"heads.asc", "heads_old.asc"}, Case{"heads", "heads_old"},
        Case{"../gw/heads", "../gw/heads_old"}, Case{"a.b/heads.x.asc", "a.b/heads.x_old.asc"}})
    EXPECT_EQ(OldHeadFileName(k.head), k.old);
}

// The flag line is optional and stands between the control point file and the first head file, so
// the reader must tell from the line itself whether it is a flag or already a file name. Four
// combinations of line and grid are run.
TEST_F(GroundwaterSetup, UsePondFlagLine) {
  struct Case {
    std::string line;
    bool pondingGrid;
    int flag;
    // Three outcomes are kept apart because the flag alone does not say whether ponds are used:
    // flag 1 without the grid still gives -1, while flag 0 gives 0 even though the grid is there.
    int pondingEntry;  // -1 not used, 0 flag 0, else the grid's entry
    std::string info;
  };
  const std::string lead = "in modul groundwater_flow: ";
  // In the last row the line is missing altogether. The flag then reads 0 as in the row before,
  // but the entry is -1 and not 0, and the console text differs, so a missing line and a written 0
  // stay distinguishable.
  const Case cases[] = {
      {"1 use ponds\n", true, 1, 1,
       "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used"},
      {"1\n", false, 1, -1,
       "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
      {"0 no ponds\n", true, 0, 0, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"", true, 0, -1, "no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    if (k.pondingGrid) g.Give("ponding_storage", [](int, int) { return 0.0; });
    GroundwaterSection s;
    s.pondLine = k.line;
    // A head file whose name begins with 1 is not taken for the flag.
    s.headFile = "1heads";
    ASSERT_EQ(g.Build(s), 0) << g.Console();
    EXPECT_EQ(g.model->Settings().pondFlag, k.flag) << k.line;
    EXPECT_EQ(g.model->Settings().files[1].head, "1heads1.asc");
    EXPECT_NE(g.Console().find(lead + k.info), std::string::npos) << g.Console();
    // The table cannot hold the real entry number, which depends on how many grids were registered
    // before. A positive value therefore only means that the number is to be looked up by the
    // grid's name.
    const int entry =
        k.pondingEntry > 0 ? RegistryIndex(*g.Reader().d, "ponding_storage") : k.pondingEntry;
    EXPECT_EQ(g.model->PondingEntry(), entry);
  }
}

// The scaling stays 1 when the section is absent or its line is not taken. A key that is present
// with an empty value, a word or an unknown name is refused with code 17, so a misspelt key cannot
// leave the default in force unnoticed.
TEST_F(GroundwaterSetup, TuningSectionScalesTheFrozenDepth) {
  struct Case {
    std::string tail;
    double scaling;
    int code;
    std::string message;
  };
  const std::string unknown = "unknown key in ";
  const Case cases[] = {
      {"", 1, 0, ""},
      {"[groundwater_tuning]\n  frozenDepthScaling = 0.5\n", 0.5, 0, ""},
      // An empty line ends the section.
      {"[groundwater_tuning]\nfrozenDepthScaling = 0.4\n\nx = 1\n", 0.4, 0, ""},
      // a last line without its line end is not taken
      {"[groundwater_tuning]\nfrozenDepthScaling = 0.5", 1, 0, ""},
      {"[groundwater_tuning]\nfrozenDepthScaling = \n", 1, 17,
       "frozenDepthScaling in [groundwater_tuning]"},
      {"[groundwater_tuning]\nfrozenDepthScaling = half\n", 1, 17,
       "[groundwater_tuning], frozenDepthScaling: \"half\" read, expected a number"},
      // Keys whole: another key was passed over, one holding the key taken for it.
      {"[groundwater_tuning]\nother = 3\n", 1, 17,
       "[groundwater_tuning]: \"other\" read, expected frozenDepthScaling"},
      {"[groundwater_tuning]\nfrozenDepthScaling_old = 0.3\nfrozenDepthScaling = 0.5\n", 1, 17,
       "\"frozenDepthScaling_old\" read, expected frozenDepthScaling; did you mean "
       "frozenDepthScaling?"},
  };
  // A fresh model for each tail. The scaling is compared for rows with code 0; the 1 in the
  // refused rows is a filler, and there the message is checked instead.
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    GroundwaterSection s;
    s.tail = k.tail;
    EXPECT_EQ(g.Build(s), k.code) << k.tail;
    if (k.code == 0) {
      EXPECT_EQ(g.model->Settings().frozenDepthScaling, k.scaling) << k.tail;
    } else {
      EXPECT_NE(g.Console().find(k.message), std::string::npos) << g.Console();
    }
  }
}

// Checks a two-layer set-up in which three cells are told apart: (2, 2) is ordinary, (3, 1) has
// its table at the surface under ponded water, and (1, 1) has no soil type. Cell (1, 3) is outside
// the basin.
TEST_F(GroundwaterSetup, RegisteredGridsWithTheirStartValues) {
  Standard(2);
  m.GiveKolmation(1, 1e-6);
  // Row 3 holds 50 mm and the others 7 mm. Two different depths show that the water is added where
  // the table reaches the surface: the 7 mm on cell (2, 2), whose table is 2 m down, must leave
  // its head at 98.
  m.Give("ponding_storage", [](int r, int) { return r == 3 ? 50.0 : 7.0; });
  // The handle refers to the registered grid itself, so writing through it changes what the set-up
  // will read. These changes have to come before Build, which computes the start heads from them.
  Grid distance = m.Get("groundwater_distance");
  distance[3][1] = 0.0005;  // the table at the surface takes the ponded water
  m.Get("soil_types")[1][1] = kNodata;
  GroundwaterSection s;
  s.layers = 2;
  s.pondLine = "1\n";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  // The names must match letter by letter, as other modules find the grids by them. The balance
  // and upper limit grids have no underscore before the layer number, unlike the rest. Ten grids
  // belong to each layer.
  const std::vector<std::string> names = {"gw_head_1",
                                          "gw_head_old_1",
                                          "gw_head_2",
                                          "gw_head_old_2",
                                          "gw_head_old_old_1",
                                          "gw_transmissivity_x_1",
                                          "gw_transmissivity_y_1",
                                          "gw_flow_x_1",
                                          "gw_flow_y_1",
                                          "gw_balance1",
                                          "gw_leakage_1",
                                          "aquifer_upper_limit1",
                                          "gw_head_old_old_2",
                                          "gw_transmissivity_x_2",
                                          "gw_transmissivity_y_2",
                                          "gw_flow_x_2",
                                          "gw_flow_y_2",
                                          "gw_balance2",
                                          "gw_leakage_2",
                                          "aquifer_upper_limit2"};
  for (const std::string& name : names) EXPECT_NE(m.Get(name), nullptr) << name;
  EXPECT_EQ(m.Reader().Entry("gw_head_1").fileName, "heads1.asc");
  EXPECT_EQ(m.Reader().Entry("gw_head_old_1").fileName, "heads1_old.asc");
  EXPECT_EQ(m.Reader().Entry("gw_flow_x_1").fileName, "qx1.asc");
  EXPECT_EQ(m.Reader().Entry("gw_balance1").fileName, "bal1.asc");

  // Layer 1 has the depth of the soil profile, nodata without soil type.
  Grid b1 = m.Get("aquifer_thickness_1");
  // GiveLayer wrote a thickness of 10 m, but the set-up replaces it in layer 1 by the total depth
  // of the cell's soil type, 30 m for type 1. Checks further down that use layer 1's thickness
  // rest on this 30.
  EXPECT_EQ(b1[2][2], 30);
  EXPECT_EQ(b1[1][1], kNodata);
  for (int l = 1; l <= 2; ++l) {
    const GroundwaterLayer& y = m.Layer(l);
    EXPECT_EQ(y.h[2][2], 98);  // every layer starts at the table
    // Elevation 100 plus distance 0.0005 gives the table at 100.0005 m, and the 50 mm of ponded
    // water add 50 / 1000 = 0.05 m, so both layers start at 100.0505 m.
    EXPECT_EQ(y.h[3][1], 100.0005 + 0.05);
    EXPECT_EQ(y.o[2][2], 98);
    EXPECT_EQ(y.p[2][2], 98);
    EXPECT_EQ(y.x[2][2], 98);
    EXPECT_EQ(y.qx[2][2], 0);
    EXPECT_EQ(y.balance[2][2], 0);
    EXPECT_EQ(y.leakage[2][2], 0);
    EXPECT_EQ(y.qx[1][3], kNodata);  // invalid cell
    EXPECT_EQ(y.h[1][3], kNodata);
  }
  // The start value multiplies the conductivity by the layer's thickness less the 2 m down to the
  // table: 28 * 1e-4 = 0.0028 for layer 1 with its soil depth of 30 m, and 8 * 1e-4 = 0.0008 for
  // layer 2.
  EXPECT_DOUBLE_EQ(m.Layer(1).tx[2][2], (30 - 2) * 1e-4);
  EXPECT_DOUBLE_EQ(m.Layer(2).tx[2][2], (10 - 2) * 1e-4);
  EXPECT_EQ(m.Layer(1).top[2][2], 100);
  // Layer 2 begins where layer 1 ends: 100 - 30 = 70 m. With the 10 m that GiveLayer wrote for
  // layer 1 it would be 90, so this also shows that the soil depth is in place before the tops are
  // computed.
  EXPECT_EQ(m.Layer(2).top[2][2], 70);
}

// What the module does with frozen ground and silting up depends on which grids are registered,
// not on a setting. Each case registers a set of names, with zeros as contents, and checks which
// of them the model then holds.
TEST_F(GroundwaterSetup, FrozenGroundAndSiltingUpGrids) {
  struct Case {
    std::vector<std::string> grids;
    const char* thaw;  // held thaw-depth grid, "" none
    bool frozen;
    bool silting;
    int code;
  };
  // PermafrostThawDepth is held when SnowFreeDaysGrid and ThawCoeffPermaFrost are there too;
  // ThawDepthTMod is held in its place when frozenSoilInGroundwater accompanies it, and without
  // that grid the set-up ends with 33. SurfStorSiltingUp counts as long as DirectRunoffSiltingUp
  // is absent.
  const Case cases[] = {
      {{}, "", false, false, 0},
      {{"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"},
       "PermafrostThawDepth",
       false,
       false,
       0},
      {{"PermafrostThawDepth", "ThawCoeffPermaFrost", "ThawDepthTMod", "frozenSoilInGroundwater"},
       "ThawDepthTMod",
       true,
       false,
       0},
      {{"PermafrostThawDepth", "ThawCoeffPermaFrost"}, "", false, false, 0},
      {{"ThawDepthTMod"}, "", false, false, 33},
      {{"SurfStorSiltingUp"}, "", false, true, 0},
      {{"SurfStorSiltingUp", "DirectRunoffSiltingUp"}, "", false, false, 0},
  };
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    for (const std::string& name : k.grids) g.Give(name, [](int, int) { return 0.0; });
    EXPECT_EQ(g.Build(GroundwaterSection{}), k.code) << k.grids.size();
    if (k.code != 0) {
      EXPECT_NE(g.Console().find("frozenSoilInGroundwater"), std::string::npos);
      continue;
    }
    const std::string thaw = k.thaw;
    // Pointers are compared and not contents: the model must hold the registered grid itself,
    // since a copy would pass a comparison of zeros but miss later changes by the module that owns
    // the grid.
    EXPECT_EQ(g.model->Frozen().thawDepth, thaw.empty() ? nullptr : g.Get(thaw));
    EXPECT_EQ(g.model->Frozen().frozenDepth != nullptr, k.frozen);
    EXPECT_EQ(g.model->Soil().silting != nullptr, k.silting);
  }
}

// The control point's buffer and file exist when a control cell is given. The file is created with
// its header already at set-up, before a single record, so it can be read right after Build.
TEST_F(GroundwaterSetup, ControlPointFileOnlyWithAControlCell) {
  Standard();
  GroundwaterSection s;
  s.control = "2 3";
  s.layers = 1;
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  ASSERT_TRUE(m.model->ControlPoint());
  // A record takes 48 bytes a layer plus 40, so 88 for one layer and 136 for two. The buffer of
  // 2097152 bytes then holds 23831 or 15420 whole records.
  EXPECT_EQ(m.model->ControlPoint()->CapacityRecords(), 2097152 / 88);
  EXPECT_EQ(ReadTextFile(m.model->Settings().controlPointFile),
            "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t"
            "[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t\n");
  // One record of 43690 layers takes 48 * 43690 + 40 = 2097160 bytes, 8 more than the buffer size.
  // The division would give 0, and a capacity of 0 could not take a record, so the result is
  // raised to 1.
  EXPECT_EQ(ControlPointBuffer::Capacity(43690), 1);
  EXPECT_EQ(ControlPointBuffer::Capacity(2), 2097152 / 136);

  GroundwaterModel g{kZones};
  g.GiveSoil();
  g.GiveLayer(1);
  GroundwaterSection none;
  none.controlFile = "none.txt";
  none.control = "0 0";
  ASSERT_EQ(g.Build(none), 0);
  EXPECT_FALSE(g.model->ControlPoint());
  EXPECT_FALSE(FileExists(g.model->Settings().controlPointFile));
}

// Every failure of the set-up with its code and message.
TEST_F(GroundwaterSetup, FailuresReportTheirCodeAndText) {
  struct Case {
    const char* what;
    // Called on a model that has no grids yet and before Build, so each case has to give the soil
    // and layer grids itself and then spoil one thing.
    std::function<void(GroundwaterModel&, GroundwaterSection&)> arrange;
    int code;
    std::string text;
  };
  // Gives the needed grids except the one named. Zeros are enough as contents: the missing grid is
  // reported with 33, although a storage coefficient of 0 would by itself be refused with 22, so
  // presence is checked before values.
  const auto noGrid = [](const std::string& missing) {
    // The name is captured by value because this function outlives the call to noGrid; a captured
    // reference would point to a temporary that is gone when the case runs.
    return [missing](GroundwaterModel& g, GroundwaterSection& s) {
      for (const char* n : {"[elevation_model]", "groundwater_recharge", "groundwater_distance",
                            "soil_types", "baseflow"})
        if (n != missing) g.Give(n, [](int, int) { return 0.0; });
      for (int l = 1; l <= s.layers; ++l)
        for (const std::string stem :
             {"aquifer_thickness_", "gw_k_x_", "gw_k_y_", "gw_storage_coeff_", "gw_boundary_fix_h_",
              "gw_boundary_fix_q_"})
          if (stem + std::to_string(l) != missing)
            g.Give(stem + std::to_string(l), [](int, int) { return 0.0; });
    };
  };
  // Builds a case that has complete grids and one bad line. The pointer to member selects which
  // line of the section is replaced, so the failure can only come from that value.
  const auto line = [](std::string GroundwaterSection::*field, const char* value) {
    return [=](GroundwaterModel& g, GroundwaterSection& s) {
      g.GiveSoil();
      g.GiveLayer(1);
      s.*field = value;
    };
  };
  // Sets up a lake grid with a [lake_model] section and varies the three things it depends on: the
  // pond flag line, the ponding grid and the initialization method.
  const auto lakes = [](const char* pond, bool pondGrid, const char* method) {
    return [=](GroundwaterModel& g, GroundwaterSection& s) {
      g.GiveSoil();
      g.GiveLayer(1);
      g.Give("lake_codes", [](int, int) { return 0.0; });
      if (pondGrid) g.Give("ponding_storage", [](int, int) { return 0.0; });
      s.pondLine = pond;
      s.tail = std::string("[lake_model]\n1 switch\n") + method + " method\n";
    };
  };
  const std::string bar = "\n=======================================\n";
  // The texts are searched as substrings of the console, so spacing, punctuation and line ends
  // must equal what the program prints. A row may give just the distinctive part when an earlier
  // row already covers the full sentence.
  const Case cases[] = {
      {"method", line(&GroundwaterSection::method, "x"), 17,
       "error in control file, method in ; groundwater_flownot found!"},
      {"maxiter", line(&GroundwaterSection::maxIterations, "x"), 17, "maxiter in "},
      {"maxerror", line(&GroundwaterSection::maxChange, "x"), 17, "maxerror_allowed in "},
      {"alpha", line(&GroundwaterSection::alpha, "x"), 17, "alpha in "},
      {"sor", line(&GroundwaterSection::sorFactor, "x"), 17, "sor-parameter in "},
      {"read", line(&GroundwaterSection::readGrids, "x"), 17, "grid read parameter in "},
      {"control", line(&GroundwaterSection::control, "2 x"), 17,
       "control_row/column for control point fluxes in "},
      {"row", line(&GroundwaterSection::control, "4 1"), 8,
       "in modul groundwater_flow:\nrow index (4) for output-cell must be between 1 and 3 "
       "(Input as row col) or 0 0 "},
      {"negative row", line(&GroundwaterSection::control, "-1 1"), 8, "row index (-1)"},
      {"column", line(&GroundwaterSection::control, "1 4"), 9,
       "in modul groundwater_flow:\ncolumn index (4) for output-cell must be between 1 and 3 "
       "(Input as row col) "},
      {"column 0", line(&GroundwaterSection::control, "1 0"), 9, "column index (0)"},
      // A row 0 beside a column is no cell: "0 3" was taken for no control
      // point without a word.
      {"row 0", line(&GroundwaterSection::control, "0 3"), 8,
       "row index (0) for output-cell must be between 1 and 3 (Input as row col) or 0 0 "},
      // A control point outside the basin belongs to no process: it wrote
      // no point file, without a word.
      {"control point outside the basin",
       [](GroundwaterModel& g, GroundwaterSection& s) {
         g.GiveSoil();
         g.GiveLayer(1);
         // In kZones cell (2, 3) belongs to zone 2, and its row and column are within bounds. The
         // nodata written here into MPIRegions is what puts it outside the basin, so this case
         // gets past the index checks and reaches the one after them.
         g.Give("MPIRegions", [](int r, int c) { return r == 2 && c == 3 ? -9999.0 : 0.0; });
         s.control = "2 3";
       },
       8,
       "in modul groundwater_flow:\noutput-cell (2 3) is no cell of the basin (its zone grid "
       "holds nodata there); give a cell of the basin (Input as row col) or 0 0 "},
      {"elevation", noGrid("[elevation_model]"), 33, "[elevation_model]"},
      {"distance", noGrid("groundwater_distance"), 33, "groundwater_distance"},
      {"baseflow", noGrid("baseflow"), 33, "baseflow"},
      {"fixed flux", noGrid("gw_boundary_fix_q_1"), 33, "gw_boundary_fix_q_1"},
      {"cell sizes",
       [](GroundwaterModel& g, GroundwaterSection&) {
         g.GiveSoil();
         g.GiveLayer(1);
         // The cell sizes are optional as a group: with none of them the other set-ups pass, but
         // once RelCellArea is registered CellSizeX is needed as well and its absence gives 33.
         g.Give("RelCellArea", [](int, int) { return 1.0; });
       },
       33, "CellSizeX"},
      {"kolmation",
       [](GroundwaterModel& g, GroundwaterSection& s) {
         g.GiveSoil();
         g.GiveLayer(1);
         g.GiveLayer(2);
         // Two layers have one boundary between them, which needs its leakage grid. Leaving out
         // GiveKolmation is the whole point of this case.
         s.layers = 2;
       },
       33, "gw_kolmation_1"},
      {"registry full",
       [](GroundwaterModel& g, GroundwaterSection&) {
         g.GiveSoil();
         g.GiveLayer(1);
         // Fills the registry until at most six entries are left, fewer than the ten grids a layer
         // registers, so the set-up runs out midway. The entry number in the name keeps the
         // fillers distinct, and each one takes an entry, which ends the loop.
         while (g.Reader().d->FirstFreeGridEntry() < GridRegistry::kLastEntry - 5)
           g.Give("filler" + std::to_string(g.Reader().d->FirstFreeGridEntry()),
                  [](int, int) { return 0.0; });
       },
       12, "no free grid (gridmaxanzahl must be larger than 1000)!\n"},
      {"control file", line(&GroundwaterSection::controlFile, "no/such/dir/cp.txt"), 62,
       "no/such/dir/cp.txt \n-> check disk space or user rights\n"},
      {"lake without pond grid", lakes("1\n", false, "1"), 28,
       bar +
           "!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no POND-Grid. For using lakes,"
           "\nboth grids must be present.\n" +
           bar},
      {"lake method", lakes("1\n", true, "3"), 214,
       "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids) or "
       "2 (adjust DEM, SLOPE, DRAIN).\n"},
      {"lake without pond flag", lakes("0\n", true, "1"), 214,
       "Error in initialization method for [lake_model].\npond_use must be set in "
       "groundwater_flow\nfor using the [lake_model]\n" +
           bar},
  };
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    GroundwaterSection s;
    // Set before arrange so that a case can override it. The default is a valid cell because the
    // control point file is created only with one: with "0 0" the case of the missing directory
    // would have nothing to open and would not fail.
    s.control = "1 1";
    k.arrange(g, s);
    EXPECT_EQ(g.Build(s), k.code) << k.what;
    EXPECT_NE(g.Console().find(k.text), std::string::npos) << k.what << "\n" << g.Console();
  }
}

// The refusals of the control cell and of [lake_model] name, after their old
// text, the file the user wrote, the line there, the value read and what was
// expected.
TEST_F(GroundwaterSetup, RefusalsNameFileLineAndValue) {
  struct Case {
    const char* control;
    const char* pondLine;
    const char* method;  // null: no [lake_model]
    int code;
    const char* facts;
  };
  const Case cases[] = {
      {"4 1", "", nullptr, 8,
       "run.ctl, line 12, [groundwater_flow], control_row/column: \"4 1 control cell\" read, "
       "expected a row from 1 to 3 and a column from 1 to 3, or 0 0 (the row at most 3)"},
      {"1 0", "", nullptr, 9,
       "run.ctl, line 12, [groundwater_flow], control_row/column: \"1 0 control cell\" read, "
       "expected a row from 1 to 3 and a column from 1 to 3, or 0 0 (the column at most 3)"},
      {"0 0", "0\n", "1", 214,
       "run.ctl, line 24, [lake_model], flow control parameter: \"1\" read, expected 0 while "
       "[groundwater_flow] has no pond flag 1 (the line after its control point file; 0 read)"},
      {"0 0", "", "1", 214,
       "has no pond flag 1 (the line after its control point file; none given)"},
      {"0 0", "1\n", "3", 214,
       "run.ctl, line 25, [lake_model], initialization method: \"3\" read, expected 1 or 2"},
  };
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    GroundwaterSection s;
    s.control = k.control;
    s.pondLine = k.pondLine;
    // Both grids are given so that the refusal concerns the flag or the method; without the
    // ponding grid the set-up could end earlier with code 28.
    if (k.method) {
      g.Give("lake_codes", [](int, int) { return 0.0; });
      g.Give("ponding_storage", [](int, int) { return 0.0; });
      s.tail = std::string("[lake_model]\n1 switch\n") + k.method + " method\n";
    }
    EXPECT_EQ(g.BuildFromCopy(s), k.code) << k.facts;
    EXPECT_NE(g.Console().find(k.facts), std::string::npos) << k.facts << "\n" << g.Console();
  }
}

// The control point file's line left out: the pond flag's line took its
// place, a file named "0" or "1" was written and the flag was lost, without
// a word. A name that is a number is refused naming its line.
TEST_F(GroundwaterSetup, AControlPointFileLineLeftOutIsRefused) {
  for (const char* flag : {"0", "1"}) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    GroundwaterSection s;
    // The pond line stays empty, so the section looks as it would if the file name had been
    // dropped and the flag had moved up into its place. The trailing words on the line do not save
    // it: the first word is what counts as the name.
    s.controlFile = flag;
    EXPECT_EQ(g.BuildFromCopy(s), 17) << flag;
    const std::string facts =
        std::string("run.ctl, line 13, [groundwater_flow], name of the control point file: \"") +
        flag + " control file\" read, expected a file name, not a line of numbers";
    EXPECT_NE(g.Console().find(facts), std::string::npos) << g.Console();
  }
}

// Values that cannot describe an aquifer stop the set-up, naming the key
// or grid cell and the value; the bounds themselves and the values whose
// meaning is given (adaptive SOR factor, one sweep at least) pass.
TEST(GroundwaterImpossibleValues, SectionValuesAndLayerGridsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(GroundwaterModel&, GroundwaterSection&)> arrange;
    int code;
    std::string text;
  };
  // Unlike the helper of the same name in the failure test, this one gives no grids: the loop
  // below has already given the soil and layer 1 before it calls arrange.
  const auto line = [](std::string GroundwaterSection::*field, const char* value) {
    return [=](GroundwaterModel&, GroundwaterSection& s) { s.*field = value; };
  };
  // Overwrites one cell of a grid that is already registered, which is why arrange has to run
  // after GiveLayer. Cell (2, 3) is used because it lies in the basin and its row and column
  // differ, so a message that swaps them fails.
  const auto cell = [](const char* grid, double value) {
    return [=](GroundwaterModel& g, GroundwaterSection&) { g.Get(grid)[2][3] = value; };
  };
  // Here the whole leakage grid takes the value, so the message names the first cell, row 1,
  // column 1.
  const auto twoLayers = [](double kolmation) {
    return [=](GroundwaterModel& g, GroundwaterSection& s) {
      g.GiveLayer(2);
      g.GiveKolmation(1, kolmation);
      s.layers = 2;
    };
  };
  // Two layers, one cell of a grid changed.
  const auto deeper = [](const char* grid, double value) {
    // The second layer and the leakage grid are given in full first, because the grid to be
    // changed may be one of them and must exist before a cell of it is written.
    return [=](GroundwaterModel& g, GroundwaterSection& s) {
      g.GiveLayer(2);
      g.GiveKolmation(1, 1e-6);
      s.layers = 2;
      g.Get(grid)[2][3] = value;
    };
  };
  // Hole messages give the position as x/y, column first, so cell (2, 3) appears as 3/2, while the
  // messages for impossible values name the row first.
  const auto hole = [](const std::string& grid, const std::string& what) {
    return "In " + grid + ".asc is a hole at x/y = 3/2: groundwater_flow needs " + what +
           " at every cell of the zone grid";
  };
  const auto section = [](int line) {
    return "impossible value in control file run.ctl, line " + std::to_string(line) +
           ", section [groundwater_flow], ";
  };
  const auto grid = [](const std::string& name, const std::string& rest) {
    return "impossible value in grid " + name + ".asc (" + name + "), row 2, column 3: " + rest;
  };
  // The same value can be refused in one layer and accepted in another. Thickness 0 and a storage
  // hole pass in layer 1, which takes both from the soil, but are refused in layer 2. For the
  // fixed head and flux -9999 means no boundary, so there it is no hole.
  const Case cases[] = {
      {"alpha above 1", line(&GroundwaterSection::alpha, "1.5"), 17,
       section(7) + "alpha: 1.5 read, expected a number in [0, 1]"},
      {"alpha negative", line(&GroundwaterSection::alpha, "-0.1"), 17,
       section(7) + "alpha: -0.1 read, expected a number in [0, 1]"},
      {"alpha 0", line(&GroundwaterSection::alpha, "0"), 0, ""},
      {"SOR 2", line(&GroundwaterSection::sorFactor, "2"), 17,
       section(8) + "sor-parameter: 2 read, expected a number below 2 (0 or less: the adaptive "
                    "factor)"},
      {"SOR 1.95", line(&GroundwaterSection::sorFactor, "1.95"), 0, ""},
      {"SOR adaptive", line(&GroundwaterSection::sorFactor, "-1"), 0, ""},
      {"negative change", line(&GroundwaterSection::maxChange, "-1e-6"), 17,
       section(6) + "maxerror_allowed: -1e-6 read, expected a number >= 0"},
      {"change 0", line(&GroundwaterSection::maxChange, "0"), 0, ""},
      {"no sweeps", line(&GroundwaterSection::maxIterations, "0"), 0, ""},
      {"no layer", [](GroundwaterModel&, GroundwaterSection& s) { s.layers = 0; }, 17,
       section(10) + "number of layers: 0 read, expected a number >= 1"},
      {"storage 0", cell("gw_storage_coeff_1", 0), 22,
       grid("gw_storage_coeff_1", "0 read, expected a number > 0")},
      {"negative conductivity", cell("gw_k_y_1", -1e-5), 22,
       grid("gw_k_y_1", "-1e-05 read, expected a number >= 0")},
      {"conductivity 0", cell("gw_k_x_1", 0), 0, ""},
      // A hole showed nodata times the head gradient as the cell's flow.
      {"conductivity hole", cell("gw_k_x_1", -9999), 25,
       "In gw_k_x_1.asc is a hole at x/y = 3/2: groundwater_flow needs a conductivity at every "
       "cell of the zone grid"},
      // Holes that ran as -9999: leakage gave heads of -1e12, a deeper
      // layer's storage a head change from nothing; a deeper layer of no
      // thickness gave nan tracer tables.
      {"leakage hole", deeper("gw_kolmation_1", -9999), 25,
       hole("gw_kolmation_1", "a leakage coefficient")},
      {"deeper storage hole", deeper("gw_storage_coeff_2", -9999), 25,
       hole("gw_storage_coeff_2", "a storage coefficient")},
      {"deeper thickness hole", deeper("aquifer_thickness_2", -9999), 25,
       hole("aquifer_thickness_2", "a thickness")},
      {"deeper thickness 0", deeper("aquifer_thickness_2", 0), 22,
       grid("aquifer_thickness_2", "0 read, expected a number > 0")},
      // Layer 1 takes both from the soil.
      {"storage hole of layer 1", cell("gw_storage_coeff_1", -9999), 0, ""},
      {"thickness 0 of layer 1", cell("aquifer_thickness_1", 0), 0, ""},
      {"fixed head none", cell("gw_boundary_fix_h_1", -9999), 0, ""},
      {"fixed flux none", cell("gw_boundary_fix_q_1", -9999), 0, ""},
      {"negative thickness", cell("aquifer_thickness_1", -2), 22,
       grid("aquifer_thickness_1", "-2 read, expected a number >= 0")},
      {"fixed head nan", cell("gw_boundary_fix_h_1", std::nan("")), 22,
       grid("gw_boundary_fix_h_1", "nan read, expected a finite number")},
      {"fixed flux inf", cell("gw_boundary_fix_q_1", INFINITY), 22,
       grid("gw_boundary_fix_q_1", "inf read, expected a finite number")},
      {"negative leakage", twoLayers(-1e-6), 22,
       "impossible value in grid gw_kolmation_1.asc (gw_kolmation_1), row 1, column 1: -1e-06 "
       "read, expected a number >= 0"},
      {"leakage 0", twoLayers(0), 0, ""},
  };
  for (const Case& k : cases) {
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    GroundwaterSection s;
    k.arrange(g, s);
    EXPECT_EQ(g.Build(s), k.code) << k.what << "\n" << g.Console();
    // An empty text marks a row that must pass, for which the code 0 is the whole check.
    if (!k.text.empty()) {
      EXPECT_NE(g.Console().find(NamingControlFile(k.text, g.setting.args.base.controlFilePath)),
                std::string::npos)
          << k.what << "\n"
          << g.Console();
    }
  }
}

// With the pond flag at 1 and both grids present the lake section is accepted, and the model holds
// the registered lake grid itself. The second model shows the other side: no lake grid and no
// section is a normal set-up with code 0 and a notice.
TEST_F(GroundwaterSetup, LakeSectionWithPondsHoldsTheLakeGrid) {
  Standard();
  m.Give("lake_codes", [](int, int) { return 0.0; });
  m.Give("ponding_storage", [](int, int) { return 0.0; });
  GroundwaterSection s;
  s.pondLine = "1\n";
  s.tail = "[lake_model]\n1 switch\n2 method\n";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  EXPECT_EQ(m.model->LakeSwitch(), 1);
  EXPECT_EQ(m.model->LakeMethod(), 2);
  EXPECT_EQ(m.model->LakeCodes(), m.Get("lake_codes"));

  GroundwaterModel g{kZones};
  g.GiveSoil();
  g.GiveLayer(1);
  ASSERT_EQ(g.Build(GroundwaterSection{}), 0);
  EXPECT_NE(g.Console().find("no LAKE-grid was found in groundwater_flow\nLake modelling "
                             "is switched off for groundwater_flow.\n"),
            std::string::npos);
}

TEST_F(GroundwaterSetup, TracersPerLayerWithTheirTablesAndStartValues) {
  Standard(2);
  m.GiveKolmation(1, 0);
  GroundwaterSection s;
  s.layers = 2;
  ASSERT_EQ(m.Build(s), 0);
  // Tracers count from 1, so a table for two has three records and the first stays unused.
  TracerTable tracers(3);
  tracers[1].id = "cl_";
  tracers[1].gwini = 2;
  tracers[1].path = "";
  tracers[1].statext = "txt";
  tracers[1].gridext = "asc";
  tracers[1].statcode = 0;
  // Copies the start concentration of 2 and the file settings, so the two tracers differ in what
  // is set below. The expected stores differ through evaporating alone.
  tracers[2] = tracers[1];
  tracers[2].id = "tri";
  tracers[2].radioactive = 1;
  tracers[2].half_time = 4500;
  tracers[2].evaporating = 1;
  int word = -1;
  // Has to come before InitTracers, which works out the decay factor from the length of a
  // sub-step.
  m.model->SetSubSteps(4);
  m.model->InitTracers(word, 2, &tracers, nullptr, 0);
  ASSERT_EQ(word, 0) << m.Console();
  // Four sub-steps of a 60 minute interval last 15 minutes, or 0.0104167 days. The half-life of
  // 4500 days gives a mean life of 4500 / ln 2, about 6492 days, so the factor is about 1 -
  // 1.6e-6. The narrow tolerance is needed to notice a wrong sub-step length at all.
  EXPECT_NEAR(tracers[2].decayFactor, std::exp(-(60.0 / 4 / 60 / 24) / (4500 / std::log(2.0))),
              1e-15);
  const int stor = RegistryIndex(*m.Reader().d, "concstor_tracer_1_layer_2_groundwater_flow");
  ASSERT_GT(stor, 0);
  EXPECT_EQ(m.Reader().table.data()[stor].fileName, "cl_2grou.asc");
  // A tracer registers its stores layer by layer and then one flux grid, so the flux follows
  // directly after the store of layer 2, the last one.
  EXPECT_EQ(RegistryIndex(*m.Reader().d, "concflux_tracer_1_groundwater_flow"), stor + 1);
  // A tracer that does not evaporate is stored as an amount: 30 m of soil depth * 0.1 storage *
  // 1000 gives 3000 mm of water, times the concentration 2 makes 6000. The evaporating tracer
  // stores the concentration itself, so its cell holds 2.
  EXPECT_EQ(m.Get("concstor_tracer_1_layer_1_groundwater_flow")[2][2], 30 * 0.1 * 1000 * 2);
  EXPECT_EQ(m.Get("concstor_tracer_2_layer_2_groundwater_flow")[2][2], 2);
  EXPECT_EQ(m.Get("concstor_tracer_2_layer_2_groundwater_flow")[1][3], kNodata);
  const int used = m.setting.UsedEntries();
  m.model->FreeTracers();
  // Two tracers with two stores and one flux each make six entries, and FreeTracers must give them
  // back to the registry.
  EXPECT_EQ(m.setting.UsedEntries(), used - 6);
}

}  // namespace

TEST_F(GroundwaterSetup, MethodTwoLakeCellsMeasureTheirTableFromTheUnloweredSurface) {
  // The unsaturated zone lowered the lake cell's elevation by its 500 mm of
  // storage after measuring its table 2 m below the surface it had before:
  // every table stands at 98 m, so no water moves. A lake cell without a
  // maximum storage (nodata) was not lowered: it was lifted by nodata / 1000.
  for (const double storage : {500.0, kNodata}) {
    // Every cell is valid here, so the lake cell in the middle has four neighbours and a wrong
    // head there would show as flow in both directions.
    GroundwaterModel g{{"111", "111", "111"}};
    g.GiveSoil();
    // Gives the elevation as the unsaturated zone would leave it: 100 - 500 / 1000 = 99.5 m, or
    // the unchanged 100 m where the storage is nodata.
    g.Get("[elevation_model]")[2][2] = storage == kNodata ? 100 : 99.5;
    g.GiveLayer(1);
    g.Give("lake_codes", [](int r, int c) { return r == 2 && c == 2 ? 1.0 : kNodata; });
    g.Give("ponding_storage", [](int, int) { return 0.0; });
    g.Give("max_ponding_storage",
           [storage](int r, int c) { return r == 2 && c == 2 ? storage : 0.0; });
    GroundwaterSection s;
    s.pondLine = "1\n";
    s.tail = "[lake_model]\n1 switch\n2 method\n";
    ASSERT_EQ(g.Build(s), 0) << g.Console();
    // The table must not follow the heads here. Run would rewrite the distance as head minus
    // elevation, 98 - 99.5 = -1.5 m in the lake cell, which is measured from the lowered surface
    // and no longer from the one at 100 m.
    g.Run(3, false);
    const Grid baseflow = g.Get("baseflow");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) {
        // The lake cell gets its 0.5 m back before the distance is applied: 99.5 + 0.5 - 2 = 98.
        // Measured from the lowered surface it would stand at 97.5 and draw water from its
        // neighbours.
        EXPECT_NEAR(g.Layer(1).h[r][c], 98, 1e-12) << storage << ": " << r << " " << c;
        EXPECT_NEAR(g.Layer(1).top[r][c], 100, 1e-12) << storage;
        EXPECT_NEAR(baseflow[r][c], 0, 1e-15) << storage << ": " << r << " " << c;
      }
    EXPECT_NEAR(g.Layer(1).qx[2][2], 0, 1e-15) << storage;
    EXPECT_NEAR(g.Layer(1).qy[2][2], 0, 1e-15) << storage;
  }
}

// The leakage between layers follows the heads of the previous sub-step: a
// boundary whose dt c (1/S_upper + 1/S_lower) exceeds 2 (the upper term only
// below layer 1, whose head the soil sets) overshoots. One warning names the
// cells and the sub-steps that would keep them stable; none when all are.
TEST(GroundwaterLeakageStability, OneWarningNamesTheCellsAndTheSubStepsThatKeepThemStable) {
  struct Case {
    const char* what;
    int layers, subSteps;
    double firstRow, elsewhere, lower;  // c of boundary 1 (row 1, other rows), of boundary 2
    std::string warning;                // empty: none
  };
  // dt 3600 s / sub-steps, S 0.1 in layers 1 and 2, 0.05 in layer 3.
  const Case cases[] = {
      {"3.6 on the two cells of row 1", 2, 1, 1e-4, 1e-6, 0,
       "unstable at 2 cells with 1 inner sub-steps a time step (dt * leakage coefficient / "
       "storage coefficient up to 3.6, stable up to 2); 2 sub-steps would keep them stable"},
      {"1.8 with two sub-steps", 2, 2, 1e-4, 1e-6, 0, ""},
      {"1.08 between layers 2 and 3 with three sub-steps", 3, 3, 0, 0, 3e-5, ""},
      {"10.8 between layers 2 and 3", 3, 1, 0, 0, 1e-4,
       "unstable at 8 cells with 1 inner sub-steps a time step (dt * leakage coefficient / "
       "storage coefficient up to 10.8, stable up to 2); 6 sub-steps would keep them stable"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GroundwaterModel m{kZones};
    m.GiveSoil();
    for (int l = 1; l <= k.layers; ++l) m.GiveLayer(l, 10, 1e-4, l == 3 ? 0.05 : 0.1);
    m.Give("gw_kolmation_1", [&k](int r, int) { return r == 1 ? k.firstRow : k.elsewhere; });
    if (k.layers == 3) m.GiveKolmation(2, k.lower);
    // Set before Build, because the check runs during the set-up and takes the length of a
    // sub-step from this count.
    m.setting.args.subStepCount = k.subSteps;
    GroundwaterSection s;
    s.layers = k.layers;
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    const std::string console = m.Console();
    // The console shows the entry without its level.
    const std::string lead = "in modul groundwater_flow: the leakage between aquifer layers ";
    const std::size_t at = console.find(lead);
    if (k.warning.empty()) {
      EXPECT_EQ(at, std::string::npos) << console;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << console;
    // Searching for the lead together with the warning must end at the same place as the lead
    // alone, which ties the expected numbers to the first such entry. The search after it, from
    // one character on, then finds no second.
    EXPECT_EQ(console.find(lead + "is " + k.warning), at) << console;
    EXPECT_EQ(console.find(lead, at + 1), std::string::npos) << "one warning";
  }
}

// A deeper layer starts a warm start from its stored heads: a hole ran as a
// head of -9999 and drained its neighbours, a nan spread through every
// layer's heads and flows. Layer 1 takes its heads from the soil's table.
TEST(GroundwaterImpossibleValues, StoredHeadsOfDeeperLayers) {
  const struct {
    const char* what;
    int layer;
    std::string value;
    int code;
    std::string text;
  } cases[] = {
      {"hole", 2, "-9999", 25,
       "In heads2.asc is a hole at x/y = 3/2: groundwater_flow needs a stored head at every "
       "cell of the zone grid"},
      // nan is no number of a grid whose nodata value is another.
      {"nan", 2, "nan", 22,
       "heads2.asc in ASCII-Format in row 2, col 3: \"nan\" read, expected a number"},
      {"infinite", 2, "1e999", 22,
       "impossible value in grid heads2.asc (gw_head_2), row 2, column 3: inf read, expected a "
       "finite number"},
      {"below the bottom", 2, "-500", 0, ""},
      {"hole in layer 1", 1, "-9999", 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    GroundwaterModel g{kZones};
    g.GiveSoil();
    g.GiveLayer(1);
    g.GiveLayer(2);
    g.GiveKolmation(1, 1e-6);
    // The grid has the shape of kZones, with nodata at row 1, column 3, so that the one changed
    // cell, row 2, column 3, is the only thing that can be refused.
    const auto heads = [&](bool changed) {
      return "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n"
             "95 95 -9999\n95 95 " +
             (changed ? k.value : "95") + "\n95 95 95\n";
    };
    // Files are written for both layers, with current and old heads. The old heads stay sound in
    // each case, so a refusal must come from the current heads and name heads2.asc.
    for (int l = 1; l <= 2; ++l) {
      const std::string name = g.Reader().outputDirectory + "heads" + std::to_string(l);
      WriteTextFile(name + ".asc", heads(l == k.layer));
      WriteTextFile(name + "_old.asc", heads(false));
    }
    GroundwaterSection s;
    s.layers = 2;
    // Turns on reading the stored heads; with the default 0 the layers would start at the soil's
    // table and the files would not matter. The files have to be in place before Build.
    s.readGrids = "1";
    EXPECT_EQ(g.Build(s), k.code) << g.Console();
    if (!k.text.empty()) {
      EXPECT_NE(g.Console().find(k.text), std::string::npos) << g.Console();
    }
  }
}
