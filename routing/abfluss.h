#pragma once
// The runoff routing: the subbasin runoff routed through the channels, lakes
// and reservoirs of the routing descriptions, on process 0. This version
// reads [routing_model], builds the descriptions and the tables of their
// channels; a switched-on routing then stops the run at InitRouting, as the
// routing step is not yet part of it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/teilmod.h"
#include "framework/routstatistic.h"
#include "routing/routing_description.h"
#include "routing/routing_targets.h"

struct RiverflowEntry;
class DescriptionText;

// The values of [routing_model] ahead of the descriptions, read once.
struct RoutingSettings {
  TableSettings table;
  std::string qstatFile;
  int qstatCode = 0;
  std::string observedFile;
  int descriptorCount = 0;  // D
  int rSquareOffset = 0;
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "routing_model";

  // args.moduleName is set here; the zones are the unsaturated zone's. The
  // start date, the tracers and the soil model's storage read mode serve a
  // switched-on module. On every process but 0 the module runs as switched
  // off. Errors of the section head are thrown, later ones go to errorWord.
  abflussmodellklasse(int& errorWord, const SubModelArgs& args, const ModelDate& start,
                      int tracerCount, TracerTable* tracers, int storageReadMode,
                      StatisticsEntry* statisticsRegistry = nullptr, int statisticsCapacity = 0);

  // Called by the constructor of a switched-on module only.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;

  // --- wiring (a switched-off module stores nothing) -------------------------
  // Returns the module switch.
  int SetInputDischarges(double** /*totalRunoff*/) { return active; }
  // Called on every process. Returns at once where the routing is off in
  // the control file; on the other processes of a switched-on routing it
  // reads the lake switch of [lake_model].
  void InitLakeGrids(bool interceptionFirst);
  // The routing step is not part of this version: a switched-on routing
  // stops here.
  void InitRouting();
  void SetSurfaceWaterDemandTable(ZoneRecord* /*table*/) {}
  void SetRiverflowTable(RiverflowEntry* /*table*/) {}
  void ReadState(const std::string* /*fileName*/, int /*readMode*/) {}
  // [tracer][subbasin] arrays and records for irrigation; null while off.
  double** GetMaxIrrigation() const { return nullptr; }
  double** GetMaxIrrigationFromReservoirs() const { return nullptr; }
  RoutingTargets* GetRoutingTargets() { return active ? &targets : nullptr; }
  AreaShares* GetAreaShares() { return active ? &abfrel : nullptr; }

  // --- steps and end of run -------------------------------------------------
  // Records the date; a switched-off routing routes nothing.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushOutput() {}
  void FlushBuffers() override { FlushOutput(); }
  // Routes once per step, after the soil, surface routing and groundwater.
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kEndStepAfterSurface) RunStep(d.hour, d.day, d.month, d.year);
  }
  // The [routing_model] block starts the state file.
  bool WriteState(bool /*append*/) override { return active != 0; }
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}

  // Reads the lake switch and the "readgrids" value of the section when the
  // grid "lake_codes" exists.
  void ReadLakeSection(const std::string& section);

  void Cleanup() override;

  // Occurrences of pattern in text, overlapping ones counted.
  virtual int CountSubstring(const std::string& text, const std::string& pattern) const;

  const RoutingSettings& Settings() const { return settings; }
  const DescriptionCounts& Totals() const { return totals; }
  int DescriptionCount() const { return static_cast<int>(descriptions.size()); }
  // Descriptions 1..DescriptionCount() in control-file order.
  const routingclass& Description(int k) const {
    return *descriptions[static_cast<std::size_t>(k - 1)];
  }
  int ObservedColumn(int slot) const { return observedColumn[static_cast<std::size_t>(slot)]; }
  const routstatistic* RoutedStatistic() const { return routedStatistic.get(); }
  int DischargeUnit() const { return dischargeUnit; }
  int PrecOnLakesIndex() const { return precOnLakesIndex; }
  int StatisticsPosition() const { return statisticsPosition; }
  int MaxStorageElements() const { return maxStorageElements; }

  // --- fields -------------------------------------------------------------
  // 1 on process 0; elsewhere the switch as the control file gives it.
  int routingConfigured = 0;
  int useObserved = 0;
  int lakeSwitch = 0;
  // The storage read mode, or the lakes' own when lakes are read.
  int readGrids = 0;

 private:
  void Construct();
  void ReadSettings();
  void ReadDescriptors();
  void CheckTableSettings() const;
  void CountDescriptions();
  void LogTotals() const;
  void RefuseUnavailableParts();
  void MakePrecOnLakes();
  void SkipToDescriptions();
  void ReadDescriptions();
  // Joins the lines of the description at lineStart and moves lineStart to
  // the line that ends it; false when that line ends the descriptions.
  bool JoinDescription(std::size_t& lineStart, std::string& text);
  void ParseDescription(const std::string& text, int k);
  void ParseOutlets(DescriptionText& d, routingclass& r, int& j);
  void ParseSumTributaries(DescriptionText& d, routingclass& r, int& j);
  void ParseInflows(DescriptionText& d, routingclass& r, int& j);
  std::vector<int> JoinedCodes(const std::string& text, std::size_t after, int tg, int j);
  void CheckSource(int code, int tg, int j, bool lineEnd) const;
  void AddTarget(int code, int tg);
  void CheckDescriptionOrder() const;
  void MakeRoutedStatistic();
  void ReadDischargeUnit();
  bool IsSubbasin(int code) const;
  int Slot(int code) const { return (*zoneCodeMap)[static_cast<std::size_t>(code)]; }

  ModelDate start;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  RoutingSettings settings;
  DescriptionCounts totals;
  int descriptionTotal = 0;         // nTG of the first pass
  std::vector<int> observedColumn;  // per subbasin slot 0..nsub
  RoutingTargets targets;
  AreaShares abfrel;
  std::vector<std::unique_ptr<routingclass>> descriptions;
  std::vector<bool> inflowUsed;  // 1..nZL
  int maxStorageElements = 0;
  int precOnLakesIndex = 0;
  Grid precOnLakes = nullptr;
  int dischargeUnit = 0;
  std::unique_ptr<routstatistic> routedStatistic;
  int statisticsPosition = 0;
};

// The routing's occurrence count as a free function.
int CountPatternOccurrences(const abflussmodellklasse& object, const std::string& text,
                            const std::string& pattern);
