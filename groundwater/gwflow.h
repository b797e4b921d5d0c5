#pragma once
// Groundwater flow: two-dimensional flow in stacked aquifer layers under the
// unsaturated zone. Layer 1 takes its head from the soil column's water
// table at every sub-step and hands its head loss back as "baseflow";
// deeper layers keep their heads and exchange water by leakage.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "groundwater/control_point.h"
#include "groundwater/groundwater_cells.h"
#include "groundwater/groundwater_domain.h"
#include "groundwater/groundwater_settings.h"
#include "groundwater/groundwater_solvers.h"
#include "submodel_base/teilmod.h"
#include "tables/irrigation_record.h"

struct RiverflowEntry;

class gwflowclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "groundwater_flow";
  // Registered grids per layer after the two head grids.
  static constexpr int kGridsPerLayer = 9;

  // args.moduleName is set here; args.subStepCount is the number of inner
  // sub-steps. With hydrologic response units the module runs as switched
  // off. Errors of the section head are thrown, later ones go to errorWord.
  gwflowclass(int& errorWord, const SubModelArgs& args, const IrrigationTable* irrigationTable);

  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  // Stored by a switched-on module only; both return the module switch.
  int SetRiverflowTable(const RiverflowEntry* table);
  int SetTotalRunoffArray(ConstGrid totalRunoff);
  void ReadLakeSection(const std::string& section);
  // Method-2 lakes: the lowered part of the elevation model as a lift of
  // the surface that the layer-1 heads and top are measured from.
  void LiftLakeSurfaces();

  // (hour, day, month, year) of the step.
  void BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // One inner sub-step.
  void RunSubStep();
  void WriteStepOutput();
  void FlushOutput();
  void FlushBuffers() override { FlushOutput(); }
  void RunPhase(StepPhase phase, const StepContext& step) override;
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kSubStepAfterSurface; }
  std::span<const GridDeclaration> DeclaredGrids() const override;
  void Cleanup() override;

  // --- parts of the sub-step, public for their tests --------------------------
  // Iterates layer l to the stop test; returns the sweeps made. The halos of
  // the layer's heads, transmissivities and flows must be up to date.
  int SolveLayer(int l);
  double SubStepSeconds() const { return 60 * timeInterval / std::max(subStepCount, 1); }

  const GroundwaterSettings& Settings() const { return settings; }
  const GroundwaterDomain& Domain() const { return domain; }
  // Layers 1..n; the heads and flows are the grids' cells.
  const GroundwaterLayers& Layers() const { return layers; }
  const SoilColumnGrids& Soil() const { return soil; }
  const FrozenGround& Frozen() const { return frozen; }
  // The registry entry of the ponding the module reads; -1 without one.
  int PondingEntry() const { return pondingEntry; }
  int LakeSwitch() const { return lakeSwitch; }
  int LakeMethod() const { return lakeMethod; }
  ConstGrid LakeCodes() const { return lakeCodes; }
  // Null without a control cell.
  const ControlPointBuffer* ControlPoint() const { return controlPoint.get(); }
  // Last sub-step's iteration figures per layer, for the tests and the log.
  const std::vector<int>& Sweeps() const { return sweeps; }
  const std::vector<OscillationCount>& Oscillations() const { return oscillations; }

 private:
  const IrrigationTable* irrigationTable = nullptr;
  GroundwaterSettings settings;
  GroundwaterDomain domain;
  GroundwaterLayers layers;
  SoilColumnGrids soil;
  FrozenGround frozen;
  // Registry entries: the first of the module's grids, and the ponding's
  // (0: not used, -1: no flag).
  int firstEntry = 0;
  int pondingEntry = -1;
  // Layer 1's baseflow, which it fills, and the grids its stencils read at
  // the neighbours' cells, whose halo every sub-step renews.
  WritableGrid baseflow_, distance_, ponding_, thaw_, frozen_;
  int lakeSwitch = 0, lakeMethod = 0;
  ConstGrid lakeCodes = nullptr;
  std::unique_ptr<ControlPointBuffer> controlPoint;
  const RiverflowEntry* riverflowTable = nullptr;
  ConstGrid totalRunoff = nullptr;
  std::vector<int> sweeps;
  std::vector<OscillationCount> oscillations;

  // Refuses a layer grid with a cell of the basin that cannot describe an
  // aquifer.
  void CheckLayerGrids() const;
  std::unique_ptr<GroundwaterCells> cells_;
  std::unique_ptr<GroundwaterSolvers> solvers_;
  // Per tracer (from 0) the grids the cells work on, and per layer 1..n
  // their registry entries, zone records and concentration tables.
  struct TracerOutput {
    std::vector<int> storageEntries;
    int fluxEntry = 0;
    std::vector<std::vector<ZoneRecord>> zones;
    std::vector<std::unique_ptr<zonalstatistic>> tables;
    std::vector<std::string> tableNames;
  };
  std::vector<TracerGrids> tracerGrids_;
  std::vector<TracerOutput> tracerOutputs_;
  // Water volume of each cell after the sub-step, the tracers' weight.
  Grid volumeAfter_ = nullptr;
  // The sub-steps run since the step began: the balance grids sum them.
  int subStepsThisStep_ = 0;
  // Looked up at set-up: the soil types and layer 1's thickness, which the
  // set-up limits, and the glacier grid whose halo every sub-step renews.
  GridView soilTypes_;
  WritableGrid thickness1_, glacier_;

  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp();
  void ReportPondFlag();
  // One warning when the leakage between layers is too fast for the sub-step.
  void WarnOfUnstableLeakage();
  void LookUpGrids();
  void LookUpFrozenGround();
  void LimitLayerOneThickness();
  void RegisterLayerGrids();
  void InitialiseLayerGrids(int l);
  void ReadHeadGrid(const std::string& fileName, Grid target);
  void CreateControlPoint();
  bool OwnsControlCell() const;
  void RecordControlPoint();
  Grid NewGrid(double value);
  // The halos the transmissivities read, after the leakage and the heads
  // at the start of the sub-step.
  void ExchangeSubStepInputs();
  // The halo exchange of some grids of every layer, all in flight together.
  void ExchangeAllLayers(std::initializer_list<Grid GroundwaterLayer::*> grids);
  // The halo exchange of some grids of layer l, all in flight together.
  void ExchangeLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> grids);
  void PostLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> grids,
                 Parallel::RequestList& requests);
  // The sweeps of layer l to the stop test: the last sweep kept, their
  // count and the largest change of that sweep, whose reduction over the
  // processes may still be in flight in pending.
  void Iterate(int l, SweepResult& sweep, int& count, double& change,
               Parallel::RequestList& pending);
  // The line solver's one sweep of layer l; its largest change.
  double LineSweep(int l, double dt);
  int LayerEntry(int l, Grid GroundwaterLayer::*grid) const;
  void BalanceAndTracers();
  void InitTracer(int t, TracerRecord& r, StatisticsEntry* registry, int capacity);
  Grid TracerStorage(int t, int l, const TracerRecord& r, int& entry);
  void AccumulateTracerZones(int t, int l);
  int FreeEntry();
};
