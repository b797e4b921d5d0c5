#pragma once
// A small basin for the TOPMODEL soil model: subbasins drawn as digits, the
// grids the model requires, one soil type, and the [soil_model],
// [infiltration_model] and [lake_model] sections built line by line. The
// test runs in a scratch directory, where the model appends to "modell.log".

#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "submodel_setting.h"
#include "topmodel/infilt.h"

namespace kalmo_test {

// The lines of [soil_model] after its head, in their order.
struct SoilSection {
  std::string moduleSwitch = "1", interval = "60", method = "2";
  std::string codes = "1 2 3";
  // m, Tkorr, Kkorr, k_ELS_QD, SHmax, k_ELS_QI, k_ELS_QBB, alpha, QBBini,
  // SUZini, SDini, Pgrenz, Rrueck, QDsnow.
  std::vector<std::string> rows = {
      "0.03 0.02 0.04", "1e-6 2e-6 1e-6", "1 0.5 2",        "2 1 3",          "5 4 6",
      "3 2 4",          "10 12 8",        "0.01 0.02 0.01", "0.01 0.02 0.03", "1 2 0.5",
      "0.2 0.3 0.1",    "5 4 6",          "0 0 0",          "0.5 0.4 0.3"};
  int tableCode = 0;
  std::string readMode = "0", stateFile = "state.txt";

  // The 27 lines of the table of prompts.
  std::vector<std::string> Lines() const {
    std::vector<std::string> l = {method + " method"};
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) {
      l.push_back(std::string(g) + ".asc name");
      l.push_back("0 code");
    }
    l.push_back("peak.asc peakflow");
    for (const char* t : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
      l.push_back(std::string(t) + ".txt " + std::to_string(tableCode) + " table");
    return l;
  }
  std::string Text(std::size_t lineCount = 27) const {
    std::ostringstream t;
    t << "[soil_model]\n" << moduleSwitch << " switch\n" << interval << " interval\n";
    const std::vector<std::string> l = Lines();
    for (std::size_t k = 0; k < lineCount && k < l.size(); ++k) t << l[k] << "\n";
    if (lineCount < l.size()) return t.str();
    t << codes << " codes\n";
    for (const std::string& r : rows) t << r << " row\n";
    t << readMode << " read mode\n" << stateFile << " state file\n";
    return t.str();
  }
};

struct InfiltrationSection {
  std::string moduleSwitch = "1", interval = "60", share = "0";
  std::string Text() const {
    return "[infiltration_model]\n" + moduleSwitch + " switch\n" + interval +
           " interval\nie.asc\n0\ninfex.txt 0\nmarker.asc\n0\n" + share + " P\n";
  }
};

class TopmodelBasin {
 public:
  explicit TopmodelBasin(const std::vector<std::string>& zoneRows = {"1122", "1223", "3333"})
      : setting(zoneRows), rows(zoneRows) {
    soils.emplace_back(1);
    SoilTypeRecord s(1);
    s.FCap = 20;
    s.mSB = 40;
    s.drainablePorosity = 0.2;
    s.suction = 300;
    soils.push_back(s);
    setting.args.soilTypeTable = &soils;
    SerialReader& r = setting.reader;
    r.Give("[elevation_model]", "dem.asc", OnValid(500));
    r.Give("zonegrid_soilmodel", "subbasins.asc", ZonesDrawn(zoneRows));
    r.Give("hydraulic_conductivity", "k.asc", OnValid(2e-5));
    r.Give("topographic_faktor", "ti.asc", [this](int row, int c) {
      return setting.reader.Valid(row, c) ? Index(row, c) : kNodata;
    });
    r.Give("soil_storage", "sb.asc", OnValid(0.5));
    r.Give("available_soil_moisture", "nfk.asc", OnValid(100));
    r.Give("root_depth1", "root.asc", OnValid(0.5));
    r.Give("soil_types", "soils.asc", OnValid(1));
    r.Give("precipitation", "p.asc", OnValid(0));
    r.Give("fillable_porosity", "na.asc", OnValid(0.4));
    previous = getcwd(buffer, sizeof buffer) ? buffer : ".";
    if (chdir(r.out.path().c_str()) != 0) previous.clear();
  }
  ~TopmodelBasin() {
    Drop();
    if (!previous.empty() && chdir(previous.c_str()) != 0) previous.clear();
  }
  TopmodelBasin(const TopmodelBasin&) = delete;
  TopmodelBasin& operator=(const TopmodelBasin&) = delete;

  CellValue OnValid(double value) {
    return [this, value](int r, int c) { return setting.reader.Valid(r, c) ? value : kNodata; };
  }
  // Builds the model over the sections; the code it reports.
  int Make(const std::string& text) {
    Drop();
    setting.WriteControlFile(text);
    errorWord = -1;
    SoilModelArgs args{setting.args, statistics.data(), StatisticsRegistry::kCapacity};
    model = std::make_unique<infiltrationsmodellklasse>(errorWord, args);
    return errorWord;
  }
  int Make(const SoilSection& soil, const InfiltrationSection& infiltration = {},
           const std::string& more = "") {
    return Make(soil.Text() + infiltration.Text() + more);
  }
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  bool Valid(int r, int c) { return setting.reader.Valid(r, c); }
  std::string Console() const { return setting.Console(); }
  bool Logged(const std::string& text) const { return Console().find(text) != std::string::npos; }
  std::string ModellLog() const { return ReadTextFile(setting.reader.out.file("modell.log")); }
  void Step(int hour = 1) { model->RunStep(hour, 1, 6, 2000); }
  // Sets every valid cell of a grid.
  static double Index(int r, int c) { return 6 + 0.7 * r + 0.3 * c; }
  // The model turns the index into m * (TI - lambda) in place: a model made
  // again on the basin takes the index anew.
  void RefillIndex() { Fill("topographic_faktor", Index); }

  void Fill(const std::string& name, const CellValue& value) {
    Grid g = Get(name);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r)
      for (int c = 1; c <= static_cast<int>(rows[0].size()); ++c)
        if (Valid(r, c)) g[r][c] = value(r, c);
  }

  SubModelSetting setting;
  std::vector<std::string> rows;
  SoilTypeTable soils;
  StatisticsRegistry statistics;
  int errorWord = -1;
  std::unique_ptr<infiltrationsmodellklasse> model;

 private:
  char buffer[4096] = {};
  std::string previous;
};

}  // namespace kalmo_test
