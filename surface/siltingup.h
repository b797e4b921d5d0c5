#pragma once
// Silting-up: the sealing of tilled soil by rain energy, the infiltration
// capacity it leaves and the direct runoff QDSU of the water above it. QDSU
// is taken out of the input water grid in place, so that the unsaturated
// zone infiltrates only the rest. With the surface routing the water it
// leaves on a cell joins the step's water there and may run off again: the
// soil takes all of it ("DirectRunoffSiltingUp"), while the table and the
// grid of the section count only the step's new water that ran off
// ("NewDirectRunoffSiltingUp"), so that each drop counts once.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/hru_copy.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"
#include "surface/expression_parser.h"
#include "surface/siltingup_cell.h"
#include "surface/siltingup_settings.h"

class siltingupclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "SiltingUpModel";

  // args.moduleName is set here. Errors of the section head are thrown,
  // later ones go to errorWord.
  siltingupclass(int& errorWord, const SubModelArgs& args,
                 StatisticsEntry* statisticsRegistry = nullptr, int statisticsCapacity = 0);

  // The water that reaches the soil: after snow and interception in the
  // order they run. A grid once chosen stays.
  void SelectInputWater(bool interceptionFirst);
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushStatistics();
  void FlushBuffers() override { FlushStatistics(); }
  void Cleanup() override;
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kSiltingUp) RunStep(d.hour, d.day, d.month, d.year);
  }
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kSiltingUp; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  const SiltingUpSettings& Settings() const { return settings_; }
  Grid Result(SiltingUpGrid g) const { return results_[g].grid; }

 private:
  // Of the three input waters the first present is taken; one of them is
  // always there. Tracer inputs come from whichever module made them; the
  // module's own tracer grids end in its name.
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "[elevation_model]", "m"},
      {GridDeclaration::kRequires, "landuse1", "-"},
      {GridDeclaration::kRequires, "vegetation_coverage_degree1", "-"},
      {GridDeclaration::kOptional, "landuse*", "-"},
      {GridDeclaration::kOptional, "vegetation_coverage_degree*", "-"},
      {GridDeclaration::kRequires, "soil_types", "-"},
      // What stays on the surface, and the water that goes on down.
      {.use = GridDeclaration::kRequires,
       .name = "SurfStorSiltingUp",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "snowcover_outflow",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional, .name = "throughfall0", .unit = "mm", .rewrites = true},
      {.use = GridDeclaration::kOptional, .name = "precipitation", .unit = "mm", .rewrites = true},
      {GridDeclaration::kOptional,
       "concflux_tracer_*_interception_model|concflux_tracer_*_snow_model|"
       "concflux_tracer_*_irrigation|concflux_tracer_*_input",
       "-"},
      {GridDeclaration::kOptional, "GlacierizedCells", "-"},
      {GridDeclaration::kOptional, "GlacierCodes", "-"},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kOptional, "RelCellArea", "-"},
      {GridDeclaration::kOptional, "HydrologicResponseUnits", "-"},
      {GridDeclaration::kOptional, "MasterHydrologicResponseUnits", "-"},
      // Only whether the surface routing runs: no value of the step is read.
      {GridDeclaration::kOptional, "SurfaceRoutingWeights", "-", CouplingKind::kGrid,
       StepPhase::kSiltingUp, true},
      {GridDeclaration::kProvides, "SiltingUpDisposition", "-"},
      {GridDeclaration::kProvides, "RainPause", "d"},
      {GridDeclaration::kProvides, "KineticEnergy", "J/m2"},
      {GridDeclaration::kProvides, "TimeSinceLastSoilTillage", "d"},
      {GridDeclaration::kProvides, "DirectRunoffSiltingUp", "mm"},
      {GridDeclaration::kProvides, "NewDirectRunoffSiltingUp", "mm"},
      {GridDeclaration::kProvides, "concstor_tracer_*_SiltingUpModel", "-"},
      {GridDeclaration::kProvides, "concflux_tracer_*_SiltingUpModel", "-"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kOptional, "interception_first", "bool", CouplingKind::kValue},
  };

  struct ResultGrid {
    int entry = 0;
    Grid grid = nullptr;
    int firstRow = 0, lastRow = 0;
    // Read from a file in whole rows; made here, each row holds its stored
    // columns alone.
    bool read = false;
  };
  struct Table {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> table;
  };
  // What a row's cells share during one step.
  struct StepInputs;
  // One cell's values between the steps of its computation.
  struct CellValues;
  class StatementRunner;

  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp(StatisticsEntry* registry, int capacity);
  void LinkGrids();
  void MakeTable(Table& t, const SiltingUpOutput& o, const std::string& label,
                 StatisticsEntry* registry, int capacity);
  void MakeResult(ResultGrid& r, const SiltingUpOutput& o, bool read, const char* internalName);
  void FreeResult(ResultGrid& r);

  bool Computed(int row, int column) const;
  void ComputeRow(int row, const StepInputs& in);
  void ComputeCell(int row, int column, const StepInputs& in, StatementRunner* runner);
  double Cover(int row, int column, const LanduseRecord* use, const StepInputs& in) const;
  void TracersIn(int row, int column, double water, double storage);
  void TracersOut(int row, int column, double runoff, double storage);
  void CopyToMembers();
  void AddStatistics();
  void EndStep(const ModelDate& d);
  // Method 3: refuses a statement whose variable no later statement reads
  // and no result is (403).
  void RequireUsedAssignments() const;

  SiltingUpSettings settings_;
  siltingup::SiltingParameters par_{};
  // Method 3: the statements from this one on run after the energy sum.
  std::size_t capacityStatement_ = 0;
  // Method 3: the statements parsed once; an empty program is left to the parser.
  std::vector<expression_parser::Program> programs_;
  bool surfaceRouting_ = false, routingLookedUp_ = false;
  int layers_ = 1;
  ConstGrid altitude_ = nullptr, soilTypes_ = nullptr;
  // What stays on the surface, and the water that goes on down.
  Grid input_ = nullptr, surfaceStorage_ = nullptr;
  // Static glaciers' codes: no soil column takes the input water of a cell
  // under glacier whole, so its surface water stays on the surface.
  ConstGrid iceFirn_ = nullptr;
  std::vector<ConstGrid> landuse_, cover_;  // 1..layers_
  std::array<ResultGrid, kSiltingUpGrids> results_{};
  // All the water that left the sealed surface in the step, the new and the
  // surface routing's again: the soil's direct runoff takes it.
  ResultGrid soilRunoff_;
  Table sdispTable_, qdsuTable_;
  std::vector<ConstGrid> tracerInput_;  // 1..tracerCount
  // The tracers' grids and statistics, 1..tracerCount.
  TracerStores tracerStates{*this};
  HruCopy hruCopy_;
};
