/*
 * Builds variants of the example basin's control files by plain text edits and runs the model's
 * set-up on them without computing a time step. An edit function takes the whole control file as a
 * string and returns the changed one, and a scene ties such a function to a control file, a
 * program and further input files. SceneBasin writes the edited text into its own copy of the
 * basin, sets it up once to obtain the expanded control file, and then sets that up again as the
 * baseline. Both set-ups go through SetUpControlFile, which turns the result, the log and the
 * recorded reads into a SetUpOutcome. The edits match exact text, comments and line ends included,
 * so a changed example file must be followed here.
 */
#include "reference_scenes.h"

#include <gtest/gtest.h>

#include <optional>

#include "application/modell_application.h"
#include "programs/richards_run.h"
#include "programs/topmodel_run.h"
#include "test_support.h"

namespace kalmo_test {

namespace {

// Changes the first occurrence only, so a search text must be long enough to be met first at the
// intended place. When it is missing, the test is marked as failed with the text searched for, but
// the edits go on with the text unchanged.
std::string Replaced(std::string text, const std::string& old, const std::string& by) {
  const std::size_t at = text.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) text.replace(at, old.size(), by);
  return text;
}

// More standard grids, first in the list.
std::string WithStandardGrids(std::string text, int count, const std::string& lines) {
  // The count line follows the section head directly, and the new lines go between it and the
  // grids already listed.
  const std::string head = "[standard_grids]\n";
  const std::size_t at = text.find(head) + head.size();
  const std::size_t end = text.find('\n', at);
  // stoi stops at the first character that is no digit, so a remark after the number does no harm.
  // With 7 given and a count of 4 the line becomes "11"; a remark on the old line is dropped with
  // it.
  const int given = std::stoi(text.substr(at, end - at));
  return text.substr(0, at) + std::to_string(given + count) + "\n" + lines + text.substr(end + 1);
}

// The example with the sections and settings it leaves out: a lake, the
// permafrost, the point output, external coupling and the sub-step counter.
std::string EveryOptionalSection(std::string text) {
  // The count passed must equal the number of lines passed, here four, or the list and its count
  // line disagree. The last two grids are given with readcode = 0 and a default value.
  text = WithStandardGrids(text, 4,
                           "lake_codes.asc lake_codes 0\n"
                           "max_ponding_storage.asc max_ponding_storage 0\n"
                           "thaw ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.5\n"
                           "depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0.2\n");
  text = Replaced(text, "[groundwater_flow]\n1\n", "[groundwater_flow]\n0\n");
  text = Replaced(text, "[SurfaceRoutingModel]\n1\n", "[SurfaceRoutingModel]\n0\n");
  text = Replaced(text, "0      # no ponding", "1      # ponding");
  // The reservoir's line is taken out here and put back by the next edit with lake_1.txt as its
  // file, behind the line that ends in "L= 3000, Ac= 7.0)". Without this removal there would be
  // two entries SP 1.
  text = Replaced(text,
                  "SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n", "");
  text = Replaced(text, "L= 3000, Ac= 7.0)\n",
                  "L= 3000, Ac= 7.0)\nSP 1 (file= lake_1.txt V0= 150000 "
                  "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n");
  // The switch and the block it calls for change together: one file is announced by numfiles, and
  // one block with one entity follows.
  text = Replaced(text, "[special_output]\n0\n$time\n",
                  "[special_output]\n1\n$time\nnumfiles = 1;\n"
                  "first {\nheader = first;\nfilename = first.txt;\n"
                  "entity { ID = temperature; Symbol = t; Xcoords = 603000; Ycoords = 203000; }\n"
                  "}\n");
  // Sections the example lacks are appended as a whole, so no line of an existing section shifts.
  // Nothing is put between the old text and the first head, so the control file has to end with a
  // line break.
  return text +
         "[lake_model]\n1\n1\n0.08\n0.001\n0\n"
         "[permafrost]\n1\n0.5\n0.2\npf.txt 1001\n2e-8 reduced k_sat\n"
         "[soil_surface_groundwater_substeps]\n2\n"
         "[ExternalCoupling]\n1\nsync.txt\n250\nD\n60\n1\ngw.asc GWTableExtern 0 1\n1\n"
         "out.asc albedo Sum\n0\nsemaphore.txt\nready\n";
}

// SceneBasin calls the edit of a scene without testing it, and an empty std::function would throw,
// so a scene without changes needs this one.
std::string Unchanged(std::string text) { return text; }

// Spin-up in hydrologic response units, which switch the lakes, irrigation,
// surface routing and groundwater flow off.
std::string WithSpinUp(std::string text) {
  return text +
         "[SpinUp]\n1 switch\n0 doTemperaturePreSpinUp\n1 repeatCnt\n1 numGrids\n"
         "elevation_model 200 lin\n";
}

// Dynamic glaciers (method 11) in place of the static one: every cell a
// third glacierized, a glacier a subbasin.
std::string DynamicGlaciers(std::string text) {
  // One grid line is replaced by two, which makes the list one line longer than its count says
  // until the next edit.
  text = Replaced(text, "ice_firn.asc ice_firn 0\n",
                  "glacierized GlacierizedCells 0 readcode = 0 defaultValue = 0.3\n"
                  "zones.asc GlacierCodes 0\n");
  // Raises the count by one and adds no line, since the extra line is already in the list from the
  // edit above.
  text = WithStandardGrids(text, 1, "");
  text = Replaced(text, "1      # glacier method: temperature index", "11");
  // Silting-up and surface routing cannot run beside glacierized cells.
  text = Replaced(text, "[SiltingUpModel]\n1\n", "[SiltingUpModel]\n0\n");
  text = Replaced(text, "[SurfaceRoutingModel]\n1\n", "[SurfaceRoutingModel]\n0\n");
  // The further lines go directly behind the melt table's line, in the order given here. The
  // remark on the old line is part of the search text and is dropped.
  return Replaced(text,
                  "glacier_melt.stat 4024  # the reservoirs' outflow; snow on the ice in "
                  "glacier_melt_qsgl_.stat\n",
                  "glacier_melt.stat 4024\n"
                  "snow_on_glacier_inflow.stat 0\n"
                  "0\n"
                  "10 2000 2\n"
                  "30 9\n"
                  "0.03 1.36 5 0\n"
                  "firn.stack\n0\nfirn.stat 0\n"
                  "gmb.asc\n0\ngmb_old.asc\n0\ngmb1.stat 0\ngmb2.stat 0\n"
                  "1.0\n"
                  "snow_beside.stat 0\n"
                  "glacier_solid.asc\n0\nglacier_liquid.asc\n0\nglacier_total.asc\n0\n"
                  "glacier_melt.asc\n0\nglacier_surftemp.asc\n0\nglacier_snowtemp.asc\n0\n"
                  "glacier_evaporation.asc\n0\n"
                  "1000 0.25\n");
}

// The example with the forms of its tables and the methods of its modules
// that it leaves out; what it adds comes first in its section, where the
// reference's rows find it.
std::string OtherForms(std::string text) {
  // Zones of the tables of types 5 and 6; the first code is no count of the
  // codes after it, so that the count's line left out shows in a shift.
  text = Replaced(text, "[output_list]\n0\n", "[output_list]\n2\n3\n4\n");
  // A grid line that gives every keyword.
  text = WithStandardGrids(text, 1,
                           "dem.asc extra_grid fillcode = 0 readcode = 1 defaultValue = 1 "
                           "writecode = 0 outname = extra.asc statfile = extra.stat statcode = 0 "
                           "periodicity = 0 D 0 persistent = 1 0\n");
  // The optional table of the cloudiness.
  text = Replaced(text, "0.7 0.1  # day share of the amplitude, annual variability\n",
                  "0.7 0.1\ncloudiness.stat 0\n");
  // An input of grids (method 9), scenarios of a table and of grids.
  text = Replaced(text, "[meteo_data_count]\n5\n", "[meteo_data_count]\n6\n");
  // Adds the sixth name, to agree with the count just raised from 5 to 6. The blank line and the
  // next section's head belong to the search text, so that the last name of the list is met and
  // not an earlier mention of it. The name must be the same as the head of the section [gridrain]
  // added below.
  text = Replaced(text, "global_radiation\n\n[zone_grid]",
                  "global_radiation\ngridrain\n\n[zone_grid]");
  text = Replaced(text, "meteo/temperature.txt\n", "meteo/temperature.txt AdditionalColumns=0\n");
  // Bare digits could match in several places, so the heading of the following input is searched
  // for along with them. The last 0 becomes a 1, and the lines that this switch calls for follow
  // it, ending in two coordinates and twelve factors.
  text = Replaced(text, "1\n1\n0\n\n# Wind speed",
                  "1\n1\n1\n1\n1\n600000 200000 1 1 1 1 1 1 1 1 1 1 1 1\n\n# Wind speed");
  // Twelve grid lines for the scenario of grids, all naming the elevation model's file, which the
  // basin already has.
  std::string grids;
  for (int m = 1; m <= 12; ++m) grids += "dem.asc\n";
  text = Replaced(text, "60\n60\n0\n\n# Global radiation",
                  "60\n60\n1\n5\n" + grids + "\n# Global radiation");
  // Puts the new input's section before the precipitation correction, whose head is repeated at
  // the end because the edit consumes it. The list it names, meteo/gridlist.txt, is not edited
  // here: the scene brings it along in its files, with the text from GridList.
  text = Replaced(
      text, "[precipitation_correction]",
      "[gridrain]\n9\nmeteo/gridlist.txt\n8.916787e-5 0.0767528404 127 6.00e-006 0.098\n"
      "gridrain.asc\n0\n1\ngridrain.stat 0\n9999\n2\n0.5\n20000\n0\n1\n0\n0\n500\n500\n0\n\n"
      "[precipitation_correction]");
  // Land uses of every method and form, the first giving every key.
  const std::string fixpoints =
      "\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 60 60 60 60; LAI = 2 2 2 2; Z0 = 0.03 0.03 0.03 0.03; "
      "VCF = 0.9 0.9 0.9 0.9; RootDepth = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 0;";
  // Shared by the four entries with a dynamic phenology, 31 to 34. The fragments are joined
  // without separators, so each has to end in a way that lets the next key follow.
  const std::string phenology =
      "F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150; ";
  // Used by the entries 31 and 32. The line break at the front falls inside the braces of a block,
  // which may run over several lines.
  const std::string dp2 =
      "\nDP2_t0_dorm = 250; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 5; DP2_Par_a = 100; "
      "DP2_Par_b = -0.01; DP2_Offset_1 = -3.4; DP2_Offset_2 = 12; ";
  // Five entries, 31 to 35, are put before the two given, hence the count of 7. The four blocks go
  // through the methods DynamicPhenology_4, 2, 3 and 1, and 35 is the old form on one line. The
  // keys with a value per fixpoint carry four values, one for each of the four JulDays 1, 101, 201
  // and 366.
  text =
      Replaced(text, "[landuse_table]\n2\n",
               "[landuse_table]\n7\n"
               "31 every_key { method = DynamicPhenology_4; RootDist = 1; TReduWet = 0.9; "
               "\nuseInternalParameters = 11111111; LimitReduWet = 0.1; HReduDry = 3.45; "
               "StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 3; "
               "JDVegetationResetForBalance = 1; JDVegetationWriteForBalance = 365; "
               "IntercepCap = 0.2; StressFactorDynPhen = 0; JulDays = 1 101 201 366; " +
                   phenology + dp2 +
                   "\nDP4_t0_dorm = 250; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; "
                   "DP4_Par_a = 100; DP4_Par_b = -10; DP4_T_xylstop = 5; DP4_t_xs1 = 250; "
                   "DP4_SPSLF = 3; ForcingThreshold = 100 200 300 400; " +
                   fixpoints +
                   "\nrs_interception = 20 20 20 20; rs_evaporation = 200 200 200 200; "
                   "SoilTillage = 2 15; SR_cultivation = other; SR_CropDistX = 0.3; "
                   "SR_CropDistY = 0.3; SR_K_ST = 10; SR_C_WR = 1.5; "
                   "SR_rough_coeff1 = 0.0198 0.712 0.142; SR_rough_coeff2 = 0.0198 0.712 0.142; "
                   "\nSR_StemDiameter = 0.01 0.01 0.01 0.01; SR_ResidCovrg = 0.01 0.01 0.01 0.01; "
                   "n-factor = 1 1 1 1; nf_freezing = 1; nf_thawing = 1; }\n"
                   "32 dp2 { method = DynamicPhenology_2; RootDist = 1; TReduWet = 0.9; "
                   "HReduDry = 3.45; JulDays = 1 101 201 366; " +
                   phenology + dp2 + fixpoints +
                   " }\n"
                   "33 dp3 { method = DynamicPhenology_3; RootDist = 1; TReduWet = 0.9; "
                   "HReduDry = 3.45; JulDays = 1 101 201 366; " +
                   phenology + "ForcingThreshold = 100 200 300 400; " + fixpoints +
                   " }\n"
                   "34 dp1 { method = DynamicPhenology_1; RootDist = 1; TReduWet = 0.9; "
                   "HReduDry = 3.45; JulDays = 1 101 201 366; " +
                   phenology + fixpoints +
                   " }\n"
                   "35 oneline 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 101 201 366 2 2 2 2 "
                   "0.03 0.03 0.03 0.03 0.9 0.9 0.9 0.9 0.2 0.2 0.2 0.2 1 3.45\n");
  // The multilayer table of the grid's codes, one layer each.
  text = Replaced(text, "[landuse_table]",
                  "[multilayer_landuse]\n2\n"
                  "10 forest_layers { Landuse_Layers = 10; k_extinct = 0.3; LAI_scale = 10; }\n"
                  "20 grass_layers { Landuse_Layers = 20; k_extinct = 0.3; LAI_scale = 10; }\n"
                  "[landuse_table]");
  // A soil block of every key and an old one-line soil, first.
  text = Replaced(
      text, "[soil_table]\n2\n",
      "[soil_table]\n4\n"
      "16 every_key { method = MultipleHorizons; layers = 1 1 8; thickness = 0.05 0.15 0.2; "
      "ksat = 2e-5 1.8e-5 1.5e-5; theta_sat = 0.41 0.41 0.41; "
      "theta_res = 0.065 0.065 0.065; alpha = 7.5 7.5 7.5; Par_n = 1.89 1.89 1.89; "
      "\nEvapMaxDepth = 0.1; ThicknessScaling = 1; "
      "GrainSizeDist = 0.3333 0.3333 0.3334 0 0 0 0; SU_PAR00 = 0; SU_PAR01 = 0; "
      "SU_PAR02 = 0; SU_PAR03 = 0; SU_PAR04 = 0; SU_PAR05 = 0; SU_PAR06 = 0; "
      "SU_PAR07 = 0; SU_PAR08 = 0; SU_PAR09 = 0; SU_PAR10 = 0; Par_tau = 0.5 0.5 0.5; "
      "\nk_recession = 1 1 1; PMacroThresh = 1000; MacroCapacity = 0; CapacityRedu = 1; "
      "MacroDepth = 1; DryHeatCapacity = 800 800 800; DryDensity = 1500 1500 1500; "
      "DryThermalConduct = 0.58 0.58 0.58; KMinFrozenSoil = 1e-10; maxratio = 1000; "
      "\nFCap = 25; mSB = 35; ksat_topmodel = 1e-5; suction = 300; "
      "Par_m = 0.47 0.47 0.47; MaxInterflowDepth = 2; }\n"
      "19 oneline 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 10 0.2 1000 0.5\n");
  // Irrigation by a schedule text, by suction and by the ratio of the
  // evapotranspirations, first.
  text = Replaced(
      text, "[irrigation_table]\n2\n",
      "[irrigation_table]\n5\n"
      "3 suction 3 1 20 3.45\n"
      "4 schedule 2 2 20 3.45 starting from 01 02 with 5 mm to 01 20 with 5 mm every 2 day\n"
      "5 ratio 4 1 0.5\n");
  // Regional superposition on.
  text =
      Replaced(text, "[RegionalSuperposition]\n0\n$time\n",
               "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 1;\n"
               "tmix {\nentityinputgrid = temperature; regions = 1; weights = 1;\n"
               "outputgrid = tmix.asc; writecode = 0; outputtable = tmix.stat; statcode = 0;\n}\n");
  // The silting-up by expressions.
  text = Replaced(text, "2      # method: parameters A..H follow", "3");
  // Method 3, set by the edit above, takes a block of expressions where method 2 has its eight
  // parameter lines, so all eight must go in one piece.
  text = Replaced(text,
                  "1.0    # A: initial infiltration capacity, mm/h\n0.2    # B: final infiltration "
                  "capacity\n0.52   # C\n-0.64  # D\n0.013  # E: silting disposition\n-1.03  # F\n"
                  "0.7    # G\n-0.19  # H\n",
                  "SiltingUpExpressions {\nZ = 0.01;\nW = 11.89;\nV = 1;\n}\n");
  // The unsaturated zone's solver 3 and its further lines.
  text = Replaced(text, "2      # method: finite differences, fixed sub-steps", "3");
  // The search text ends with the line break, so the new lines start directly below the state
  // file's name.
  text = Replaced(text, "unsatzon_state.txt\n",
                  "unsatzon_state.txt\n1\nsubsteps.stat 0\nsubsteps.asc\n0\n");
  // A snow type of every key.
  text =
      Replaced(text,
               "1 snow { method = MultipleHorizons; layers = 5; ksat = 1e-4; theta_sat = 0.9; "
               "theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 150; }\n",
               "1 snow { method = MultipleHorizons; layers = 5; ksat = 1e-4; theta_sat = 0.9; "
               "theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 150;\n"
               "ThicknessScaling = 1; k_recession = 1; MaxInterflowDepth = 2; Par_m = 0.5; "
               "Par_tau = 0.5; maxratio = 1000; DryHeatCapacity = 800; DryThermalConduct = 0.58;\n"
               "KMinFrozenSoil = 1e-10; EvapMaxDepth = 0.1; GrainSizeDist = 0.3333 0.3333 0.3334; "
               "SU_PAR00 = 0; SU_PAR01 = 0; SU_PAR02 = 0; SU_PAR03 = 0; SU_PAR04 = 0;\n"
               "SU_PAR05 = 0; SU_PAR06 = 0; SU_PAR07 = 0; SU_PAR08 = 0; SU_PAR09 = 0; "
               "SU_PAR10 = 0; PMacroThresh = 1000; MacroCapacity = 0; CapacityRedu = 1;\n"
               "MacroDepth = 1; FCap = 25; mSB = 35; ksat_topmodel = 1e-5; suction = 300; }\n");
  // Every key line of the rule sections.
  text = Replaced(text, "10 0.4 0.6\n",
                  "10 0.4 0.6\nTargetCap = -1 -1\nWeekDays = 1234567 1234567\nstart_hour = 0 0\n"
                  "stop_hour = 24 24\nTableIndex = State\n");
  // This rule table has three columns where the one above has two, so its keys get three values.
  // The stop_hour line added above reads "24 24" and cannot be taken for this one.
  text = Replaced(text, "stop_hour = 20 20 20\n",
                  "stop_hour = 20 20 20\nTargetCap = -1 -1 -1\nTableIndex = State\n");
  // The point output of a stack's level.
  text = Replaced(text, "[special_output]\n0\n$time\n",
                  "[special_output]\n1\n$time\nnumfiles = 1;\n"
                  "levels {\nheader = levels;\nfilename = levels.txt;\n"
                  "entity { ID = theta; Symbol = th; Xcoords = 603000; Ycoords = 203000; "
                  "Level = 1; }\n}\n");
  // A column descriptor, read whether or not an observed file is opened.
  return Replaced(text, "0                # column descriptors\n",
                  "1                # column descriptors\n2 1\n");
}

// The tuning sections: their readers look up every key they know.
std::string WithTuning(std::string text) {
  // Appended behind the last section, which again relies on the control file ending with a line
  // break.
  return text +
         "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100\n\n"
         "[groundwater_tuning]\nfrozenDepthScaling = 1\n\n";
}

// A grid list of January 2020, hourly, each step the elevation model.
std::string GridList() {
  // Four head lines come first, and the columns after them are year, month, day, hour and the
  // grid's file name.
  std::string list =
      "grids\nYY MM DD HH 100\nYY MM DD HH 600000\nYY MM DD HH 200000\nYY MM DD HH grid\n";
  // Gives 31 * 24 = 744 lines, from "2020 1 1 0 dem.asc" to "2020 1 31 23 dem.asc".
  for (int day = 1; day <= 31; ++day)
    for (int hour = 0; hour < 24; ++hour)
      list += "2020 1 " + std::to_string(day) + " " + std::to_string(hour) + " dem.asc\n";
  return list;
}

}  // namespace

// The list is built on the first call and kept until the program ends, so references to its scenes
// stay valid. The order matters: a scene moved forward takes over the rows that a later one held.
// Only the last scene runs the TOPMODEL program.
const std::vector<Scene>& ReferenceScenes() {
  static const std::vector<Scene> scenes = {
      {"basin.ctl with the other forms and methods",
       "basin.ctl",
       false,
       OtherForms,
       {{"meteo/gridlist.txt", GridList()}}},
      {"basin.ctl", "basin.ctl", false, Unchanged},
      {"basin.ctl with every optional section", "basin.ctl", false, EveryOptionalSection},
      {"basin.ctl with the tuning sections", "basin.ctl", false, WithTuning},
      {"basin.ctl with spin-up", "basin.ctl", false, WithSpinUp},
      {"basin.ctl with dynamic glaciers", "basin.ctl", false, DynamicGlaciers},
      {"basin_topmodel.ctl", "basin_topmodel.ctl", true, Unchanged},
  };
  return scenes;
}

// The scene is copied, so the object does not depend on the list or on a temporary it was made
// from. Failed checks here are recorded without stopping the constructor, and a caller gets an
// object even when the set-up failed; its Baseline().code tells.
SceneBasin::SceneBasin(const Scene& scene) : scene_(scene) {
  basin_ = std::make_unique<ExampleBasinCopy>(scene.control);
  // The further files must be in place before the first set-up, because the edited control file
  // names them.
  for (const auto& [name, text] : scene.files) WriteTextFile(basin_->File(name), text);
  const std::string original = scene.edit(ReadTextFile(basin_->ControlFile()));
  WriteTextFile(basin_->ControlFile(), original);
  // This first set-up is run for the expanded copy it leaves beside the control file, with the
  // ending ".$$$". Its outcome serves only the check below and is then overwritten, so nothing is
  // watched yet.
  baseline_ = SetUp(original, false);
  EXPECT_EQ(baseline_.code, 0) << scene.name << ": the set-up stopped\n" << baseline_.console;
  // Read as the readers read it, the expanded copy expands to itself.
  text_ = ReadTextFile(basin_->ControlFile() + ".$$$");
  // The baseline that stays is that of the expanded text, with the reads recorded. They thus
  // belong to the same text that Text() returns, not to the edited file with its symbols and
  // comments.
  baseline_ = SetUp(text_, true);
  EXPECT_EQ(baseline_.code, 0) << scene.name << ", expanded: the set-up stopped\n"
                               << baseline_.console;
  // Shows that expanding is complete after one pass. If the second pass changed the text again,
  // Text() would differ from what the readers had in front of them.
  EXPECT_EQ(ReadTextFile(basin_->ControlFile() + ".$$$"), text_) << scene.name;
}

// Although const, it overwrites the control file in the scratch copy and leaves the new text
// there. The stored text and baseline stay as they are, so a caller can start again from Text()
// for each variant.
SetUpOutcome SceneBasin::SetUp(const std::string& text, bool watch) const {
  WriteTextFile(basin_->ControlFile(), text);
  return SetUpControlFile(*basin_, scene_.topmodel, watch);
}

SetUpOutcome SetUpControlFile(const ExampleBasinCopy& basin, bool topmodel, bool watch) {
  const std::string path = basin.ControlFile();
  // The inputs' files are opened relative to the working directory.
  const InDirectory here(basin.Directory());
  // Declared outside the try block so that it outlives the application, which holds its log and
  // may still write to it while being destroyed.
  CapturedLog captured;
  SetUpOutcome outcome;
  std::optional<LabelWatch> watching;
  // The watch has to exist before the application, whose constructor does the reading. Without it
  // the reads and defaults of the outcome stay empty.
  if (watch) watching.emplace();
  try {
    std::unique_ptr<ModellApplication> app;
    // Constructing the application is the whole set-up; run() is not called, so no step is
    // computed. The two branches differ only in the run profile, and the null pointer stands where
    // a run could be given a stream for menu answers.
    if (topmodel)
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, path, nullptr,
                                                topmodel::TopmodelRun());
    else
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, path, nullptr,
                                                richards::RichardsRun());
    // Copied out while the application is alive, as it is destroyed at the end of the try block. A
    // set-up that stops never gets here, and the names stay empty.
    outcome.inputNames = *app->Settings().meteoNames;
  } catch (int code) {
    // The set-up stops by throwing its code as an int. An exception of another type is not caught
    // and passes on to the caller.
    outcome.code = code;
  }
  // Done after a stopped set-up as well, so the outcome shows what had been read up to the stop.
  if (watching) {
    outcome.reads = watching->Finish();
    outcome.defaults = watching->Defaults();
  }
  outcome.console = captured.console();
  // The console shows entries without their level; the XML file keeps it.
  const std::string xml = captured.FinishXml();
  // Appends the texts of the entries of one level to into, one per line, and returns how many
  // there were. For level 2, an entry <line level="2" description= "low flow"/> adds "low flow"
  // and counts one.
  const auto texts = [&xml](std::string_view level, std::string& into) {
    const std::string head = "<line level=\"" + std::string(level) + "\" description= \"";
    int count = 0;
    // The search resumes behind the head just found, so an entry is counted once and the loop ends
    // when no further head follows.
    for (std::size_t at = 0; (at = xml.find(head, at)) != std::string::npos; ++count) {
      at += head.size();
      // The text runs from the end of the head to the next closing "/> and is taken as it stands
      // in the XML, without turning escaped characters back.
      into += xml.substr(at, xml.find("\"/>", at) - at) + "\n";
    }
    return count;
  };
  // For FATAL entries only the texts are kept; the count is used for the warnings alone.
  texts("0", outcome.fatal);
  outcome.warnings = texts("2", outcome.warning);
  return outcome;
}

}  // namespace kalmo_test
