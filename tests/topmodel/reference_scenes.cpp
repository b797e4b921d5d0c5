#include "reference_scenes.h"

#include <gtest/gtest.h>

#include <optional>

#include "application/modell_application.h"
#include "test_support.h"
#include "topmodel/topmodel_run.h"

namespace kalmo_test {

namespace {

std::string Replaced(std::string text, const std::string& old, const std::string& by) {
  const std::size_t at = text.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) text.replace(at, old.size(), by);
  return text;
}

// More standard grids, first in the list.
std::string WithStandardGrids(std::string text, int count, const std::string& lines) {
  const std::string head = "[standard_grids]\n";
  const std::size_t at = text.find(head) + head.size();
  const std::size_t end = text.find('\n', at);
  const int given = std::stoi(text.substr(at, end - at));
  return text.substr(0, at) + std::to_string(given + count) + "\n" + lines + text.substr(end + 1);
}

// The example with the sections and settings it leaves out: a lake, the
// permafrost, the point output, external coupling and the sub-step counter.
std::string EveryOptionalSection(std::string text) {
  text = WithStandardGrids(text, 4,
                           "lake_codes.asc lake_codes 0\n"
                           "max_ponding_storage.asc max_ponding_storage 0\n"
                           "thaw ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.5\n"
                           "depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0.2\n");
  text = Replaced(text, "[groundwater_flow]\n1\n", "[groundwater_flow]\n0\n");
  text = Replaced(text, "[SurfaceRoutingModel]\n1\n", "[SurfaceRoutingModel]\n0\n");
  text = Replaced(text, "0      # no ponding", "1      # ponding");
  text = Replaced(text,
                  "SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n", "");
  text = Replaced(text, "L= 3000, Ac= 7.0)\n",
                  "L= 3000, Ac= 7.0)\nSP 1 (file= lake_1.txt V0= 150000 "
                  "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n");
  text = Replaced(text, "[special_output]\n0\n$time\n",
                  "[special_output]\n1\n$time\nnumfiles = 1;\n"
                  "first {\nheader = first;\nfilename = first.txt;\n"
                  "entity { ID = temperature; Symbol = t; Xcoords = 603000; Ycoords = 203000; }\n"
                  "}\n");
  return text +
         "[lake_model]\n1\n1\n0.08\n0.001\n0\n"
         "[permafrost]\n1\n0.5\n0.2\npf.txt 1001\n2e-8 reduced k_sat\n"
         "[soil_surface_groundwater_substeps]\n2\n"
         "[ExternalCoupling]\n1\nsync.txt\n250\nD\n60\n1\ngw.asc GWTableExtern 0 1\n1\n"
         "out.asc albedo Sum\n0\nsemaphore.txt\nready\n";
}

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
  text = Replaced(text, "ice_firn.asc ice_firn 0\n",
                  "glacierized GlacierizedCells 0 readcode = 0 defaultValue = 0.3\n"
                  "zones.asc GlacierCodes 0\n");
  text = WithStandardGrids(text, 1, "");
  text = Replaced(text, "1      # glacier method: temperature index", "11");
  // Silting-up and surface routing cannot run beside glacierized cells.
  text = Replaced(text, "[SiltingUpModel]\n1\n", "[SiltingUpModel]\n0\n");
  text = Replaced(text, "[SurfaceRoutingModel]\n1\n", "[SurfaceRoutingModel]\n0\n");
  return Replaced(text, "glacier_melt.stat 4024  # the reservoirs' outflow; snow on the ice in "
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
// that it leaves out.
std::string OtherForms(std::string text) {
  // A grid line that gives every keyword.
  text = WithStandardGrids(text, 1,
                           "dem.asc extra_grid fillcode = 0 readcode = 1 defaultValue = 1 "
                           "writecode = 0 outname = extra.asc statfile = extra.stat statcode = 0 "
                           "periodicity = 0 D 0 persistent = 1 0\n");
  // The optional table of the cloudiness.
  text = Replaced(text, "0.7 0.1  # day share of the amplitude, annual variability\n",
                  "0.7 0.1\ncloudiness.stat 0\n");
  return text;
}

// The tuning sections: their readers look up every key they know.
std::string WithTuning(std::string text) {
  return text + "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100\n\n"
                "[groundwater_tuning]\nfrozenDepthScaling = 1\n\n";
}

}  // namespace

const std::vector<Scene>& ReferenceScenes() {
  static const std::vector<Scene> scenes = {
      {"basin.ctl", "basin.ctl", false, Unchanged},
      {"basin.ctl with every optional section", "basin.ctl", false, EveryOptionalSection},
      {"basin.ctl with the tuning sections", "basin.ctl", false, WithTuning},
      {"basin.ctl with the other forms and methods", "basin.ctl", false, OtherForms},
      {"basin.ctl with spin-up", "basin.ctl", false, WithSpinUp},
      {"basin.ctl with dynamic glaciers", "basin.ctl", false, DynamicGlaciers},
      {"basin_topmodel.ctl", "basin_topmodel.ctl", true, Unchanged},
  };
  return scenes;
}

SceneBasin::SceneBasin(const Scene& scene) : scene_(scene) {
  basin_ = std::make_unique<ExampleBasinCopy>(scene.control);
  for (const auto& [name, text] : scene.files) WriteTextFile(basin_->File(name), text);
  const std::string original = scene.edit(ReadTextFile(basin_->ControlFile()));
  WriteTextFile(basin_->ControlFile(), original);
  baseline_ = SetUp(original, false);
  EXPECT_EQ(baseline_.code, 0) << scene.name << ": the set-up stopped\n" << baseline_.console;
  // Read as the readers read it, the expanded copy expands to itself.
  text_ = ReadTextFile(basin_->File("scene.ctl.$$$"));
  baseline_ = SetUp(text_, true);
  EXPECT_EQ(baseline_.code, 0) << scene.name << ", expanded: the set-up stopped\n"
                               << baseline_.console;
  EXPECT_EQ(ReadTextFile(basin_->File("scene.ctl.$$$")), text_) << scene.name;
}

SetUpOutcome SceneBasin::SetUp(const std::string& text, bool watch) const {
  const std::string path = basin_->File("scene.ctl");
  WriteTextFile(path, text);
  CapturedLog captured;
  SetUpOutcome outcome;
  std::optional<LabelWatch> watching;
  if (watch) watching.emplace();
  try {
    std::unique_ptr<ModellApplication> app;
    if (scene_.topmodel)
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, path, nullptr,
                                                topmodel::TopmodelRun());
    else
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, path);
    outcome.inputNames = *app->Settings().meteoNames;
  } catch (int code) {
    outcome.code = code;
  }
  if (watching) {
    outcome.reads = watching->Finish();
    outcome.defaults = watching->Defaults();
  }
  outcome.console = captured.console();
  // The console shows entries without their level; the XML file keeps it.
  const std::string xml = captured.FinishXml();
  constexpr std::string_view kFatal = "<line level=\"0\" description= \"";
  for (std::size_t at = 0; (at = xml.find(kFatal, at)) != std::string::npos;) {
    at += kFatal.size();
    outcome.fatal += xml.substr(at, xml.find("\"/>", at) - at) + "\n";
  }
  for (std::size_t at = 0; (at = xml.find("<line level=\"2\"", at)) != std::string::npos; ++at)
    ++outcome.warnings;
  return outcome;
}

}  // namespace kalmo_test
