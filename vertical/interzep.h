#pragma once
// Interception: the water that each vegetation layer holds back, its
// evaporation and the throughfall to the layer below. Every layer of a cell
// is a bucket whose capacity follows the leaf area index; layer 0 holds the
// totals and, as "throughfall0", what leaves the lowest layer.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"

// The file names and codes of one grid family of the section.
struct InterceptionOutput {
  std::string gridFile;
  int writeCode = 0;
  std::string statisticsFile;
  int statisticsCode = 0;
};

// The section [interception_model] after its head, as read.
struct InterceptionSettings {
  // 1/11 evaporation limited by the potential transpiration, 2/12 by the
  // potential interception evaporation, others none; 11 and above run
  // before snow.
  int method = 0;
  InterceptionOutput throughfall, evaporation, storage;
  // mm per unit leaf area index where the land use gives no capacity.
  double maxThickness = 0;
  // 1: the storage grids start from their files.
  int readGrid = 0;

  bool RunsBeforeSnow() const { return method >= 11; }
};

// One layer's bucket for one step, before and after each part of it: the
// values the tracers follow.
struct InterceptionBucket {
  double inflow = 0, cover = 0, capacity = 0;
  double storageBefore = 0;  // S before the inflow
  double filled = 0;         // S1 = S + cover × inflow
  double overflow = 0;       // S1 − capacity when above 0
  double directThroughfall = 0;
  double throughfall = 0, storage = 0, evaporation = 0;
};

// Fills the bucket, spills what exceeds its capacity and evaporates by the
// method, lowering the layer's potential transpiration t and the total t0.
void FillAndSpill(InterceptionBucket& b);
void Evaporate(InterceptionBucket& b, int method, double& t, double& t0, double potential);

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "interception_model";
  // A cell with at least this glacier share counts as fully glacierized.
  static constexpr double kFullGlacier = 0.99999;

  // args.moduleName is set here. Errors after the section head go to
  // errorWord.
  interzeptionsmodellklasse(int& errorWord, const SubModelArgs& args,
                            StatisticsEntry* statisticsRegistry = nullptr,
                            int statisticsCapacity = 0);

  // Only an active module has a method; the application runs interception
  // before snow for methods 11 and above.
  int GetMethod() const { return active > 0 ? settings_.method : 0; }
  bool InterceptionFirst() const { return active > 0 && settings_.method >= 11; }
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushStatistics();
  void FlushBuffers() override { FlushStatistics(); }
  void Cleanup() override;
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kInterception) RunStep(d.hour, d.day, d.month, d.year);
  }
  // Throughfall feeds snow, silting-up and the soil.
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kInterception; }
  std::span<const GridDeclaration> DeclaredGrids() const override {
    if (settings_.RunsBeforeSnow()) return kGrids;
    return kGridsAfterSnow;
  }

  // The [interception_model] block of the state file (interception_state.cpp):
  // the name is kept except with read modes 2 and 4; modes 1 and 3 read the
  // block, whose absence leaves the storage as it started with one WARNING.
  void ReadState(const std::string* fileName, int readMode);
  bool WriteState(bool append) override;

  const InterceptionSettings& Settings() const { return settings_; }
  int LayerCount() const { return layers_; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "precipitation", "mm"},
      // What the canopy evaporates leaves the potential transpiration.
      {.use = GridDeclaration::kRequires,
       .name = "pot_transpiration0",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kRequires, "potential_InterceptionEvap0", "mm"},
      {GridDeclaration::kRequires, "landuse1", "-"},
      {GridDeclaration::kRequires, "leaf_area_index1", "m2/m2"},
      {GridDeclaration::kRequires, "vegetation_coverage_degree1", "-"},
      // The further land-use layers of a multi-layer table.
      {GridDeclaration::kOptional, "landuse*", "-"},
      {GridDeclaration::kOptional, "leaf_area_index*", "m2/m2"},
      {GridDeclaration::kOptional, "vegetation_coverage_degree*", "-"},
      {.use = GridDeclaration::kOptional,
       .name = "pot_transpiration*",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "potential_InterceptionEvap*", "mm"},
      // A tracer's input, before snow: the first of these that the run holds.
      {GridDeclaration::kOptional, "concflux_tracer_*_irrigation|concflux_tracer_*_input", "-"},
      {GridDeclaration::kProvides, "concstor_tracer_*_interception_model", "-"},
      {GridDeclaration::kProvides, "concflux_tracer_*_interception_model", "-"},
      {GridDeclaration::kOptional, "RelCellArea", "-"},
      {GridDeclaration::kOptional, "GlacierizedCells", "-"},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kProvides, "throughfall0", "mm"},
      {GridDeclaration::kProvides, "interception_evaporation0", "mm"},
      {GridDeclaration::kProvides, "interception_storage0", "mm"},
      {GridDeclaration::kProvides, "throughfall*", "mm"},
      {GridDeclaration::kProvides, "interception_evaporation*", "mm"},
      {GridDeclaration::kProvides, "interception_storage*", "mm"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kProvides, "interception_first", "bool", CouplingKind::kValue},
      {GridDeclaration::kOptional, "state_file", "StateFile", CouplingKind::kStateName},
  };
  // After snow the snow cover's outflow comes down where the run has it,
  // and the solutes with it.
  static constexpr GridDeclaration kSnowOutflow[] = {
      {GridDeclaration::kOptional, "snowcover_outflow", "mm"},
      {GridDeclaration::kOptional,
       "concflux_tracer_*_snow_model|concflux_tracer_*_irrigation|concflux_tracer_*_input", "-"}};
  static constexpr auto kGridsAfterSnow = JoinedDeclarations(kGrids, kSnowOutflow);

  // One registered grid with its table.
  struct Family {
    int entry = 0;
    Grid grid = nullptr;
    int firstRow = 0, lastRow = 0;
    // Read from a file in whole rows; made here, each row holds its stored
    // columns alone.
    bool read = false;
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> table;
  };
  // The linked and owned grids of one layer (layer 0: the totals).
  struct Layer {
    ConstGrid landuse = nullptr, leafArea = nullptr, cover = nullptr;
    Grid transpiration = nullptr;
    ConstGrid potentialInterception = nullptr;
    Family storage, evaporation, throughfall;
  };

  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp(StatisticsEntry* registry, int capacity);
  InterceptionSettings ReadSection();
  void LinkGrids();
  void RegisterLayer(int l, StatisticsEntry* registry, int capacity);
  void MakeFamily(Family& f, const InterceptionOutput& o, int l, const std::string& internalBase,
                  bool fromFile);
  void MakeTable(Family& f, const InterceptionOutput& o, int l, const std::string& label,
                 StatisticsEntry* registry, int capacity);
  void ReleaseFamily(Family& f);

  bool Computed(int row, int column) const;
  double Capacity(const Layer& g, int row, int column) const;
  void MarkUncomputed(int row, int column);
  double GlacierWeight(int row, int column) const;
  // The cell's buckets, on any thread; its tables after every cell's.
  void ComputeCell(int row, int column);
  void AddCellTables(int row, int column);
  void LayeredCell(int row, int column);
  void SingleLayerCell(int row, int column);
  void GlacierShare(int row, int column, double g);
  void AddLayer(const Layer& g, int row, int column, int zone, double weight);
  // The tracers of the one-layer bucket.
  void TracersAfterThroughfall(int row, int column, const InterceptionBucket& b);
  void TracersAtOverflow(int row, int column, const InterceptionBucket& b);
  // The tables take the throughfall's concentration, weighted by the
  // throughfall the water tables count (weight: the cell's ice-free share).
  void AddThroughfallTracers(int row, int column, int zone, double weight);
  void EndStep(const ModelDate& d);
  int StoredCellCount() const;
  void ReadStorageBlock(std::FILE* file, const std::string& path);

  InterceptionSettings settings_;
  int layers_ = 1;
  std::vector<Layer> layer_;  // 0..layers_
  ConstGrid input = nullptr;
  ConstGrid glacier = nullptr;
  // The tracers' input concentrations, 1..tracerCount.
  std::vector<ConstGrid> tracerInput;
  // The tracers' grids and statistics, 1..tracerCount.
  TracerStores tracerStates{*this};
  std::string stateFileName_;
};
