#pragma once
// A groundwater model over a drawn zone grid with the soil column's grids
// registered as the unsaturated zone would have them, and its section
// written from a few settings.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "groundwater/gwflow.h"
#include "submodel_setting.h"

namespace kalmo_test {

struct GroundwaterSection {
  std::string moduleSwitch = "1";
  std::string interval = "60";
  std::string method = "1";
  std::string maxIterations = "200";
  std::string maxChange = "1e-10";
  std::string alpha = "1";
  std::string sorFactor = "1";
  std::string readGrids = "0";
  int layers = 1;
  std::string control = "0 0";
  std::string controlFile = "control.txt";
  // Whole line, with its line end; empty for none.
  std::string pondLine = "";
  std::string headFile = "heads";
  std::string tail = "";  // further sections

  std::string Text() const {
    std::ostringstream t;
    t << "[groundwater_flow]\n"
      << moduleSwitch << " switch\n"
      << interval << " interval\n"
      << method << " method\n"
      << maxIterations << " maxiter\n"
      << maxChange << " maxerror\n"
      << alpha << " alpha\n"
      << sorFactor << " sor\n"
      << readGrids << " read\n"
      << layers << " layers\n"
      << control << " control cell\n"
      << controlFile << " control file\n"
      << pondLine;
    for (int l = 1; l <= layers; ++l)
      t << headFile << l << ".asc heads\n1 code\nqx" << l << ".asc\n0\nqy" << l << ".asc\n0\nbal"
        << l << ".asc\n0\n";
    t << tail;
    return t.str();
  }
};

class GroundwaterModel {
 public:
  explicit GroundwaterModel(const std::vector<std::string>& zones, double cellsize = 100)
      : setting(zones, cellsize) {
    soilTypes.resize(3);
    soilTypes[1].totalDepth = 30;
    soilTypes[2].totalDepth = 40;
    setting.args.soilTypeTable = &soilTypes;
    setting.args.subStepCount = 1;
  }
  SubModelSetting setting;
  SoilTypeTable soilTypes;
  std::unique_ptr<gwflowclass> model;
  int errorWord = -1;

  SerialReader& Reader() { return setting.reader; }
  Grid Give(const std::string& name, const CellValue& value) {
    const int e = Reader().Give(name, name + ".asc", value);
    return Reader().table.data()[e].grid;
  }
  // The soil column's grids: a flat surface at 100 m with the table 2 m
  // below; soil type 1 everywhere.
  void GiveSoil(double elevation = 100, double distance = -2) {
    Give("[elevation_model]", [=](int, int) { return elevation; });
    Give("groundwater_recharge", [](int, int) { return 0.0; });
    Give("groundwater_distance", [=](int, int) { return distance; });
    Give("soil_types", [](int, int) { return 1.0; });
    Give("baseflow", [](int, int) { return 0.0; });
  }
  // One layer's inputs: thickness, conductivities, storage, no boundaries.
  void GiveLayer(int l, double thickness = 10, double k = 1e-4, double s = 0.1) {
    const std::string n = std::to_string(l);
    Give("aquifer_thickness_" + n, [=](int, int) { return thickness; });
    Give("gw_k_x_" + n, [=](int, int) { return k; });
    Give("gw_k_y_" + n, [=](int, int) { return k; });
    Give("gw_storage_coeff_" + n, [=](int, int) { return s; });
    Give("gw_boundary_fix_h_" + n, [](int, int) { return kNodata; });
    Give("gw_boundary_fix_q_" + n, [](int, int) { return kNodata; });
  }
  void GiveKolmation(int l, double value) {
    Give("gw_kolmation_" + std::to_string(l), [=](int, int) { return value; });
  }
  int Build(const GroundwaterSection& section) {
    setting.WriteControlFile(section.Text());
    errorWord = -1;
    model = std::make_unique<gwflowclass>(errorWord, setting.args, nullptr);
    return errorWord;
  }
  // Built from the expanded copy "run.ctl.$$$" of a file the user wrote with
  // a "$set" line above the section: refusals name run.ctl and its lines.
  int BuildFromCopy(const GroundwaterSection& section) {
    const std::string user = setting.args.base.controlFilePath;
    WriteTextFile(user, "$set $unused = 1\n" + section.Text());
    setting.args.base.controlFilePath = user + ".$$$";
    const int code = Build(section);
    setting.args.base.controlFilePath = user;
    return code;
  }
  Grid Get(const std::string& name) { return Reader().Get(name); }
  // Sub-steps as the soil column would follow them: after each the table
  // stands at the new layer-1 head.
  void Run(int subSteps, bool followTable = true) {
    model->BeginStep(0, 1, 1, 2000);
    Grid distance = Get("groundwater_distance");
    Grid elevation = Get("[elevation_model]");
    for (int k = 0; k < subSteps; ++k) {
      model->RunSubStep();
      if (!followTable) continue;
      for (int r = 1; r <= model->nrows; ++r)
        for (int c = 1; c <= model->ncols; ++c)
          if (model->Domain().Valid(r, c)) distance[r][c] = Layer(1).h[r][c] - elevation[r][c];
    }
  }
  const GroundwaterLayer& Layer(int l) const {
    return model->Layers()[static_cast<std::size_t>(l)];
  }
  std::string Console() const { return setting.Console(); }
  ~GroundwaterModel() {
    if (!model) return;
    model->FreeTracers();
    model->Cleanup();
  }
};

}  // namespace kalmo_test
