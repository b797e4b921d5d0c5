#pragma once
// A switched-on routing module over a small zone grid, run with a stand-in
// total runoff Qg that the test sets step by step.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "routing/abfluss.h"
#include "submodel_base/tracer_ini_class.h"
#include "submodel_setting.h"

namespace kalmo_test {

// The table files go to the working directory.
struct InWorkingDirectory {
  explicit InWorkingDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InWorkingDirectory() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;
};

struct RoutingOptions {
  int subIntervals = 1;
  std::string values = "1 1000 10";  // qmin qmax intervals
  int unit = 1;
  int interval = 60;
  int readMode = 0;
  int tracers = 0;
  double halfLife = -9999;
  ModelDate start{0, 1, 1, 2000};
  // The observed-discharge lines: file, descriptor count with its pairs
  // (one line), the steps left out of the comparison.
  std::string observed = "none.txt\n0\n0 offset\n";
  int switchValue = 1;
  std::string qstat = "Qstat.txt 2001";
  // Registers what the module finds at construction (lake grids).
  std::function<void(SerialReader&)> prepare;
};

// The text of [output_interval] and [routing_model] around descriptions.
inline std::string RoutingControlFile(const std::string& descriptions, const RoutingOptions& o) {
  return "[output_interval]\n24\n1\n" + std::to_string(o.unit) + " # unit\n[routing_model]\n" +
         std::to_string(o.switchValue) + " switch\n" + std::to_string(o.interval) + " interval\n" +
         o.values + " " + std::to_string(o.subIntervals) + " # qmin qmax intervals N\n" + o.qstat +
         "\n" + o.observed + descriptions + "end of descriptions\n";
}

// A channel line's ten values.
inline std::string ChannelValues(double Km, double Kf, double Tm, double L, double Ac) {
  return " (Km= " + std::to_string(Km) + ", Kf= " + std::to_string(Kf) +
         ", Bm= 5, Bf= 40, Tm= " + std::to_string(Tm) +
         ", Mm= 30, Mf= 15, I= 0.01, L= " + std::to_string(L) + ", Ac= " + std::to_string(Ac) +
         ")\n";
}

struct RoutingRun {
  RoutingRun(const std::string& descriptions, const std::vector<std::string>& zones,
             const RoutingOptions& o = {}, const std::string& directory = "")
      : setting(zones),
        here(directory.empty() ? setting.reader.out.path() : directory),
        options(o) {
    if (!directory.empty()) {
      outputDirectory = directory + "/";
      setting.args.base.inputDirectory = &outputDirectory;
      setting.args.base.outputDirectory = &outputDirectory;
    }
    setting.WriteControlFile(RoutingControlFile(descriptions, o));
    tracers.resize(static_cast<std::size_t>(o.tracers) + 1);
    for (int t = 1; t <= o.tracers; ++t) {
      TracerRecord& r = tracers[static_cast<std::size_t>(t)];
      r.id = "tr" + std::to_string(t);
      r.radioactive = o.halfLife > 0 ? 1 : 0;
      r.half_time = o.halfLife;
      r.statext = "tab";
      r.statcode = 2001;
    }
    if (o.prepare) o.prepare(setting.reader);
    model = std::make_unique<abflussmodellklasse>(errorWord, setting.args, o.start, o.tracers,
                                                  o.tracers > 0 ? &tracers : nullptr,
                                                  registry.data(), StatisticsRegistry::kCapacity);
    // The soil model's read mode, as the set-up hands it over.
    model->Ports().FindAccept("storage_read_mode")->set(o.readMode);
    const int n = setting.args.base.domain.nzones;
    qg.assign(static_cast<std::size_t>(o.tracers) + 1,
              std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    for (auto& row : qg) rows.push_back(row.data());
  }
  ~RoutingRun() {
    if (model) model->Cleanup();
  }
  // The application's wiring of a switched-on routing; stateFile null keeps
  // no name.
  void Init(const std::string* stateFile = nullptr, RiverflowEntry* table = nullptr,
            ZoneRecord* demand = nullptr) {
    model->SetInputDischarges(rows.data());
    model->InitLakeGrids(false);
    model->InitRouting();
    model->SetSurfaceWaterDemandTable(demand);
    model->SetRiverflowTable(table);
    model->ReadState(stateFile, options.readMode);
    model->SetInitialised(1);
  }
  // Step k = 1.. of an hourly run from 1 January 2000, 0 h.
  void Step(int k) {
    const int hours = (k - 1) * options.interval / 60;
    model->RunStep(hours % 24, 1 + hours / 24, 1, 2000);
  }
  double& Qg(int slot, int t = 0) {
    return qg[static_cast<std::size_t>(t)][static_cast<std::size_t>(slot)];
  }
  double F(int slot, int t = 0) const {
    return model->Flows().flows[static_cast<std::size_t>(t)][static_cast<std::size_t>(slot)];
  }
  std::string Console() const { return setting.Console(); }
  std::string Output(const std::string& name) const { return setting.reader.out.file(name); }

  SubModelSetting setting;
  std::string outputDirectory;
  InWorkingDirectory here;
  RoutingOptions options;
  StatisticsRegistry registry;
  TracerTable tracers;
  int errorWord = -1;
  std::unique_ptr<abflussmodellklasse> model;
  std::vector<std::vector<double>> qg;
  std::vector<double*> rows;
};

}  // namespace kalmo_test
