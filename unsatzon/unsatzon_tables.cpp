// The zone statistics tables of the unsaturated zone and the tag of its
// configuration.
#include <cstdio>

#include "framework/fatal_error.h"
#include "unsatzon/unsatzon.h"

std::string ImmobilisedTableName(const std::string& sb2Name) {
  const std::size_t dot = sb2Name.rfind('.');
  if (dot == std::string::npos) return sb2Name + "_immo";
  return sb2Name.substr(0, dot) + "_immo" + sb2Name.substr(dot);
}

void unsatzonmodellklasse::CreateTable(const NamedOutput& output, const char* header, int decimals,
                                       int kind) {
  UnsatzonZoneTable& t = tables.emplace_back();
  t.kind = kind;
  t.zones.assign(soilZoneTable, soilZoneTable + soilZoneCount + 1);
  for (ZoneRecord& z : t.zones) z.n = z.sx = z.RelCellSum = 0;
  std::string fileName = output.fileName;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(failure, log, statisticsRegistry, statisticsCapacity,
                                             relCellArea, nrows, ncols, t.zones.data(),
                                             soilZoneCount, output.code, decimals, fileName,
                                             outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  t.table->WriteHeader(header, name, statisticsRegistry, statisticsCapacity);
}

void unsatzonmodellklasse::CreateTable(UnsatzonTable kind, const char* header, int decimals) {
  CreateTable(settings.Table(kind), header, decimals, static_cast<int>(kind));
}

void unsatzonmodellklasse::CreateTables() {
  const UnsatzonSettings& s = settings;
  CreateTable(UnsatzonTable::kGwstand, "groundwater level [m below surface] (GWSTAND)", 5);
  CreateTable(UnsatzonTable::kGwn, "groundwater recharge per zone [mm] (GWN)", 5);
  CreateTable(UnsatzonTable::kSb1, "rel. soil moisture 0..root depth per zone ", 5);
  CreateTable(UnsatzonTable::kSb2, "abs. soil moisture 0..profile depth per zone ", 5);
  CreateTable(UnsatzonTable::kRoot, "root depth [mm per zone] ", 5);
  CreateTable(UnsatzonTable::kInfex, "Infiltration excess [mm per zone]  ", 5);
  CreateTable(UnsatzonTable::kQd, "direct discharge [mm per Zone] (QD)", 6);
  CreateTable(UnsatzonTable::kQi, "Interflow [mm per zone]", 6);
  CreateTable(UnsatzonTable::kQb, "base flow [mm per Zone]", 6);
  CreateTable(UnsatzonTable::kQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  CreateTable(UnsatzonTable::kMacro, "macropore_infiltration_per_zone_[mm] ", 6);
  CreateTable(UnsatzonTable::kInfilt, "total_infiltration_per_zone_[mm] ", 6);
  if (s.solverMethod == UnsatzonSettings::kDynamicSubSteps)
    CreateTable(s.subStepTable, "Number_of_Substeps_per_Time_Step[-] ", 6, kSubStepTableKind);
  if (heat.Active()) CreateTable(heat.thawDepthTable, "soil thaw depth [m] ", 5, kThawTableKind);
}

void unsatzonmodellklasse::CreateLateTables() {
  if (drainageDepth)
    CreateTable(UnsatzonTable::kQdrain, "drainage discharge [mm per zone] (QDRAIN)", 5);
  if (maxPonding)
    CreateTable(UnsatzonTable::kPond, "ponding water storage content [mm per zone]  ", 5);
}

void unsatzonmodellklasse::BuildConfigTag() {
  const UnsatzonSettings& s = settings;
  if (flowTimes) configTag += "+ft,";
  if (irrigationTable) configTag += "+ir,";
  if (s.surfaceInteraction == 1) configTag += "+srf1";
  if (s.surfaceInteraction > 1) configTag += "+srf2,";
  if (s.drainageSwitch == 1) configTag += "+dr,";
  if (s.claySwitch == 1) configTag += "+cl,";
  if (s.pondSwitch == 1) configTag += "+po,";
}
