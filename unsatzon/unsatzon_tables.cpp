// The zone statistics tables of the unsaturated zone, the point files of its
// control cell and the tag of its configuration.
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

void unsatzonmodellklasse::CreatePointFile(const std::string& fileName, const std::string& header,
                                           const char* failure) {
  std::FILE* f = std::fopen(fileName.c_str(), "wt");
  if (!f) Fatal(*log, error_code::kPointFileOpen, failure, " \n-> check disk space or user rights");
  const bool written = std::fputs(header.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !written)
    Fatal(*log, error_code::kPointFileOpen, failure, " \n-> check disk space or user rights");
}

void unsatzonmodellklasse::CreatePointFiles() {
  const UnsatzonSettings& s = settings;
  const int row = s.controlRow, column = s.controlColumn;
  const RowRange own = OwnRows(*this);
  controlPointHere = row >= own.first && row <= own.last && s.HasControlPoint() &&
                     (mpiRegions ? mpiRegions[row][column] == processNumber : processNumber == 0);
  if (!controlPointHere) return;
  char cellText[64];
  std::snprintf(cellText, sizeof cellText, "[%d][%d]", row, column);
  const std::string cell = cellText;
  const std::string head = "YY\tMM\tDD\tHH\t";
  auto levels = [&](int first) {
    std::string text;
    char level[24];
    for (int l = first; l <= maxSoilLayers; ++l) {
      std::snprintf(level, sizeof level, "[%d]\t", l);
      text.append(level);
    }
    return text.append("\n");
  };
  std::string other = head + "otherdata" + cell +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                      "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
  char layer[160];
  for (int l = 1; l <= vegetationLayers; ++l) {
    std::snprintf(layer, sizeof layer, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", l, l, l,
                  l, l, l);
    other.append(layer);
  }
  other.append("\n");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kHhyd), head + "hhyd" + cell + levels(1),
                  "error opening file for hydraulic head (single point)");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kOtherdata), other,
                  "error opening file for other detail data (single point)");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kTheta), head + "theta" + cell + levels(1),
                  "error opening file for soil theta (single point)");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kQbottom), head + "q_bottom" + cell + levels(1),
                  "error opening file for soil theta (single point)");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kEtrDetail),
                  head + "etr" + cell + "(etr[0] is evaporation from first layer)" + levels(0),
                  "error opening file for transpiration/evaporation per layer (single point)");
  CreatePointFile(s.PointFile(UnsatzonPointFile::kInterflow),
                  head + "interflow_per_layer" + cell + levels(1),
                  "error opening file for interflow (single point)");
  if (heat.Active())
    CreatePointFile(heat.temperaturePointFile, head + "temper" + cell + levels(1),
                    "error opening file for soil temperatures (single point details)");
  CreatePointBuffers();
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
