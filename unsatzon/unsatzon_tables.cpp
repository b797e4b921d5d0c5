/*
 * Creates the zone statistics tables of the unsaturated zone and takes them through the steps, the
 * writing of rows and the end of the run. CreateFirst has to run first, because it stores the
 * subbasin zones that each table copies for itself. Tables are found by kind, and a kind the model
 * does not have gives null, which the step methods skip or pass on. Beginning, ending and flushing
 * each follow their own fixed order, independent of the order of creation. ResolveStepTables keeps
 * the pointers for the per-cell access and belongs after the last creation.
 */
#include "unsatzon/unsatzon_tables.h"

#include "framework/zone_table_batch.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/heat_transfer_settings.h"

namespace {

// The tables of a step's statistics, in the order their rows are begun.
constexpr int kBeginOrder[] = {static_cast<int>(UnsatzonTable::kGwstand),
                               static_cast<int>(UnsatzonTable::kGwn),
                               static_cast<int>(UnsatzonTable::kMacro),
                               kSubStepTableKind,
                               static_cast<int>(UnsatzonTable::kInfilt),
                               static_cast<int>(UnsatzonTable::kSb1),
                               static_cast<int>(UnsatzonTable::kSb2),
                               kImmobilisedTableKind,
                               static_cast<int>(UnsatzonTable::kRoot),
                               static_cast<int>(UnsatzonTable::kInfex),
                               static_cast<int>(UnsatzonTable::kQd),
                               static_cast<int>(UnsatzonTable::kQi),
                               static_cast<int>(UnsatzonTable::kQb),
                               static_cast<int>(UnsatzonTable::kGwin),
                               static_cast<int>(UnsatzonTable::kGwex),
                               static_cast<int>(UnsatzonTable::kQg),
                               static_cast<int>(UnsatzonTable::kQdrain),
                               static_cast<int>(UnsatzonTable::kPond),
                               kThawTableKind};

// The order in which the rows held are written.
constexpr int kFlushOrder[] = {static_cast<int>(UnsatzonTable::kQd),
                               static_cast<int>(UnsatzonTable::kQi),
                               static_cast<int>(UnsatzonTable::kQb),
                               static_cast<int>(UnsatzonTable::kGwin),
                               static_cast<int>(UnsatzonTable::kGwex),
                               static_cast<int>(UnsatzonTable::kQg),
                               static_cast<int>(UnsatzonTable::kSb1),
                               static_cast<int>(UnsatzonTable::kSb2),
                               kImmobilisedTableKind,
                               static_cast<int>(UnsatzonTable::kRoot),
                               static_cast<int>(UnsatzonTable::kGwstand),
                               static_cast<int>(UnsatzonTable::kGwn),
                               static_cast<int>(UnsatzonTable::kInfilt),
                               static_cast<int>(UnsatzonTable::kMacro),
                               kSubStepTableKind,
                               static_cast<int>(UnsatzonTable::kInfex),
                               static_cast<int>(UnsatzonTable::kPond),
                               static_cast<int>(UnsatzonTable::kQdrain),
                               kThawTableKind};

}  // namespace

// Only the last dot counts: sb2.v1.stat becomes sb2.v1_immo.stat, and sb2 without a dot becomes
// sb2_immo.
std::string ImmobilisedTableName(const std::string& sb2Name) {
  const std::size_t dot = sb2Name.rfind('.');
  if (dot == std::string::npos) return sb2Name + "_immo";
  return sb2Name.substr(0, dot) + "_immo" + sb2Name.substr(dot);
}

// Adds one table with its own zone records. Growth of tables_ moves the entries, but the zone
// buffer and the table object keep their addresses, so the record pointer given to the table stays
// valid as long as its zones are not resized.
void UnsatzonTables::Create(const NamedOutput& output, const char* header, int decimals, int kind) {
  UnsatzonZoneTable& t = tables_.emplace_back();
  t.kind = kind;
  // Takes zoneCount_ + 1 records, since the zones are numbered from 1 and record 0 comes along:
  // three subbasins give four records.
  t.zones.assign(zones_, zones_ + zoneCount_ + 1);
  // The copied sums belong to the source records and must not enter this table's statistics; the
  // remaining members are kept.
  for (ZoneRecord& z : t.zones) z.n = z.sx = z.RelCellSum = 0;
  std::string fileName = output.fileName;
  int failure = 0;
  const teilmodellklasse& h = host_;
  t.table = std::make_unique<zonalstatistic>(failure, h.log, registry_, capacity_, h.relCellArea,
                                             h.nrows, h.ncols, t.zones.data(), zoneCount_,
                                             output.code, decimals, fileName, h.outputDirectory,
                                             h.listedZoneCount, h.listedZones);
  // The constructor reports through the integer, which is thrown as it is, so that no header is
  // written for a failed table.
  if (failure != 0) throw failure;
  t.table->WriteHeader(header, h.name, registry_, capacity_);
}

void UnsatzonTables::Create(UnsatzonTable kind, const char* header, int decimals) {
  Create(settings_.Table(kind), header, decimals, static_cast<int>(kind));
}

void UnsatzonTables::CreateFirst(const ZoneRecord* zones, int count) {
  // Only the pointer is kept, not a copy. The records must still exist when CreateLate or another
  // Create runs.
  zones_ = zones;
  zoneCount_ = count;
  const UnsatzonSettings& s = settings_;
  Create(UnsatzonTable::kGwstand, "groundwater level [m below surface] (GWSTAND)", 5);
  Create(UnsatzonTable::kGwn, "groundwater recharge per zone [mm] (GWN)", 5);
  Create(UnsatzonTable::kSb1, "rel. soil moisture 0..root depth per zone ", 5);
  Create(UnsatzonTable::kSb2, "abs. soil moisture 0..profile depth per zone ", 5);
  Create(UnsatzonTable::kRoot, "root depth [mm per zone] ", 5);
  Create(UnsatzonTable::kInfex, "Infiltration excess [mm per zone]  ", 5);
  Create(UnsatzonTable::kQd, "direct discharge [mm per Zone] (QD)", 6);
  Create(UnsatzonTable::kQi, "Interflow [mm per zone]", 6);
  Create(UnsatzonTable::kQb, "base flow [mm per Zone]", 6);
  Create(UnsatzonTable::kQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  Create(UnsatzonTable::kMacro, "macropore_infiltration_per_zone_[mm] ", 6);
  // The number of sub-steps is tabulated only for the solver method that varies it.
  Create(UnsatzonTable::kInfilt, "total_infiltration_per_zone_[mm] ", 6);
  if (s.solverMethod == UnsatzonSettings::kDynamicSubSteps)
    Create(s.subStepTable, "Number_of_Substeps_per_Time_Step[-] ", 6, kSubStepTableKind);
  // The rest concerns the thaw depth alone, so a table needed without heat transfer must be
  // created above.
  if (!heat_.Active()) return;
  Create(heat_.thawDepthTable, "soil thaw depth [m] ", 5, kThawTableKind);
  // The depth of the soil's columns: a glacier's cells have none, so that a
  // zone stands by its share of the area.
  Find(kThawTableKind)->WeighTotalByShares();
}

void UnsatzonTables::CreateLate(bool drainage, bool ponding) {
  if (drainage) Create(UnsatzonTable::kQdrain, "drainage discharge [mm per zone] (QDRAIN)", 5);
  if (ponding) Create(UnsatzonTable::kPond, "ponding water storage content [mm per zone]  ", 5);
}

// Searches in order of creation, so the first table of a kind wins. The search runs anew on each
// call, which is why the per-cell collection uses StepTable instead.
zonalstatistic* UnsatzonTables::Find(int kind) const {
  for (const UnsatzonZoneTable& t : tables_)
    if (t.kind == kind) return t.table.get();
  return nullptr;
}

// The pointer leads into the vector itself and is invalid once another Create makes the vector
// grow, unlike the one from Find.
UnsatzonZoneTable* UnsatzonTables::Entry(int kind) {
  for (UnsatzonZoneTable& t : tables_)
    if (t.kind == kind) return &t;
  return nullptr;
}

// Kinds without a table are set to null. A table created afterwards stays unseen by StepTable
// until this runs again.
void UnsatzonTables::ResolveStepTables() {
  for (int kind = 0; kind < kTableKinds; ++kind)
    stepTables_[static_cast<std::size_t>(kind)] = Find(kind);
}

void UnsatzonTables::BeginStep() {
  for (int kind : kBeginOrder)
    if (zonalstatistic* t = Find(kind)) t->BeginStep();
}

// Amounts such as recharge or infiltration are left out on purpose, since they add up over the
// sub-steps. With three sub-steps of 1 mm recharge the table holds 3 mm, while the groundwater
// level is that of the last one alone.
void UnsatzonTables::ClearStateSums() {
  for (int kind : {static_cast<int>(UnsatzonTable::kGwstand), static_cast<int>(UnsatzonTable::kSb1),
                   static_cast<int>(UnsatzonTable::kSb2), static_cast<int>(UnsatzonTable::kRoot),
                   static_cast<int>(UnsatzonTable::kPond), kThawTableKind})
    if (zonalstatistic* t = Find(kind)) t->ClearStepSums();
}

// Ends the step in two ways: a kind given 1 goes into the batch summed over the processes, and one
// given 0 is ended at once, on process 0 only.
void UnsatzonTables::EndStep(const ModelDate& d, bool groundwaterFlow) {
  // The tables summed over the processes end together; process 0 alone
  // keeps the subbasin tables of the runoff, which it alone fills.
  ZoneTableBatch summed;
  auto end = [&](int kind, int reduce) {
    zonalstatistic* t = Find(kind);
    if (reduce > 0)
      summed.Add(t);
    else if (t && host_.processNumber == 0)
      t->EndStep(d.year, d.month, d.day, d.hour, 0);
  };
  for (int kind :
       {static_cast<int>(UnsatzonTable::kGwstand), static_cast<int>(UnsatzonTable::kGwn),
        static_cast<int>(UnsatzonTable::kInfilt), static_cast<int>(UnsatzonTable::kMacro),
        kSubStepTableKind, static_cast<int>(UnsatzonTable::kSb1),
        static_cast<int>(UnsatzonTable::kSb2), kImmobilisedTableKind,
        static_cast<int>(UnsatzonTable::kRoot), static_cast<int>(UnsatzonTable::kInfex)})
    end(kind, 1);
  for (UnsatzonTable kind : {UnsatzonTable::kQd, UnsatzonTable::kQi, UnsatzonTable::kQb})
    end(static_cast<int>(kind), 0);
  // Without groundwater flow the river exchange tables are not ended at all.
  if (groundwaterFlow) {
    end(static_cast<int>(UnsatzonTable::kGwin), 1);
    end(static_cast<int>(UnsatzonTable::kGwex), 1);
  }
  end(static_cast<int>(UnsatzonTable::kQg), 0);
  end(static_cast<int>(UnsatzonTable::kQdrain), 1);
  end(static_cast<int>(UnsatzonTable::kPond), 1);
  end(kThawTableKind, 1);
  // The batch is closed after the loop over the kinds, so its tables end later than the runoff
  // tables, wherever they stand above.
  summed.EndStep(d.year, d.month, d.day, d.hour);
}

void UnsatzonTables::FlushRows() {
  for (int kind : kFlushOrder)
    if (zonalstatistic* t = Find(kind)) t->FlushRows();
}

void UnsatzonTables::Finish() {
  // A constructor that throws leaves its entry behind without a table, hence the test.
  for (UnsatzonZoneTable& t : tables_)
    if (t.table) t.table->Finish();
  tables_.clear();
  // The resolved pointers led to the tables just destroyed. With both cleared, a later lookup
  // gives null and a second Finish does nothing.
  stepTables_ = {};
}
