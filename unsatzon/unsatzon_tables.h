#pragma once
// The zone statistics tables of the unsaturated zone: made with the model
// (and the river exchange's at the tracer set-up), begun and ended every
// step in their order, their rows written when asked and at the end.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/zonalstatistic.h"
#include "unsatzon/unsatzon_settings.h"

class teilmodellklasse;
struct HeatTransferSettings;
struct StatisticsEntry;

// One zone statistics table of the model with its own zone records.
struct UnsatzonZoneTable {
  int kind = -1;  // an UnsatzonTable or one of the kinds below
  std::vector<ZoneRecord> zones;
  std::unique_ptr<zonalstatistic> table;
};

// The tables beyond the control-file lines of UnsatzonTable.
inline constexpr int kSubStepTableKind = static_cast<int>(UnsatzonTable::kCount);
inline constexpr int kThawTableKind = kSubStepTableKind + 1;
inline constexpr int kImmobilisedTableKind = kSubStepTableKind + 2;
inline constexpr int kTableKinds = kSubStepTableKind + 3;

// "_immo" before the last '.' of the name, or at its end.
std::string ImmobilisedTableName(const std::string& sb2Name);

class UnsatzonTables {
 public:
  // The host's geometry, zones of the cells, log and directories; the
  // settings name the tables.
  UnsatzonTables(teilmodellklasse& host, const UnsatzonSettings& settings,
                 const HeatTransferSettings& heat, StatisticsEntry* registry, int capacity)
      : host_(host), settings_(settings), heat_(heat), registry_(registry), capacity_(capacity) {}
  UnsatzonTables(const UnsatzonTables&) = delete;
  UnsatzonTables& operator=(const UnsatzonTables&) = delete;

  // The tables of every run over the subbasins 1..count of zones, which
  // every later table takes too.
  void CreateFirst(const ZoneRecord* zones, int count);
  // Those of drainage and ponding, after the output grids.
  void CreateLate(bool drainage, bool ponding);
  void Create(const NamedOutput& output, const char* header, int decimals, int kind);
  void Create(UnsatzonTable kind, const char* header, int decimals);
  // The table of a kind; null when the model has none.
  zonalstatistic* Find(int kind) const;
  UnsatzonZoneTable* Entry(int kind);
  // The tables by kind for the per-cell collection, found once all exist.
  void ResolveStepTables();
  zonalstatistic* StepTable(int kind) const { return stepTables_[static_cast<std::size_t>(kind)]; }
  void BeginStep();
  // The tables of states (levels, contents, depths) hold the step's end, as
  // their grids: each inner sub-step adds its cells anew.
  void ClearStateSums();
  // The runoff tables are complete on process 0; the river exchange's are
  // kept with groundwater flow only.
  void EndStep(const ModelDate& date, bool groundwaterFlow);
  void FlushRows();
  // Every table finished and dropped; the end of the run.
  void Finish();
  // In order of creation.
  const std::vector<UnsatzonZoneTable>& All() const { return tables_; }

 private:
  teilmodellklasse& host_;
  const UnsatzonSettings& settings_;
  const HeatTransferSettings& heat_;
  StatisticsEntry* registry_ = nullptr;
  int capacity_ = 0;
  const ZoneRecord* zones_ = nullptr;
  int zoneCount_ = 0;
  std::vector<UnsatzonZoneTable> tables_;
  std::array<zonalstatistic*, kTableKinds> stepTables_{};
};
