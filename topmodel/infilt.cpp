#include "topmodel/infilt.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/value_check.h"
#include "topmodel/green_ampt.h"

namespace {

// An "ERROR: " entry that ends the construction with code.
[[noreturn]] void Refuse(DiagnosticsLog& log, int code, const std::string& text) {
  {
    DiagnosticsLog::EntryGuard hold(log);
    log << "ERROR: " << text << "[end-entry]";
  }
  throw code;
}

}  // namespace

infiltrationsmodellklasse::infiltrationsmodellklasse(int& errorWord, const SoilModelArgs& args)
    : bodenmodellklasse(errorWord, args) {
  if (errorWord != 0) return;
  SetInitialised(0);
  CatchIntoErrorWord(*this, errorWord, [&] { ReadSection(); });
}

void infiltrationsmodellklasse::ReadSection() {
  *log << "initialisieren " << kSectionName << "[end-entry]";
  if (!controlFile.Open(controlFilePath))
    Refuse(*log, error_code::kControlFileOpen, "error opening " + controlFilePath);
  SeekSection(std::string("[") + kSectionName + "]", true);
  ReadParameterLine(controlFile, infiltrationSwitch,
                    "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ");
  if (active == 0 && infiltrationSwitch == 1)
    Refuse(*log, error_code::kInfiltrationWithoutSoilModel,
           "------------ Fehler in der Steuerdatei! ----------------\n"
           "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
           "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
           "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
           "abgearbeitet werden. Ende...");
  if (infiltrationSwitch != 0) {
    *log << "file "
         << "infilt"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    double interval = 0;
    ReadParameterLine(controlFile, interval, "Intervall fuer ");
    // The soil set-up converted its rates with its own interval.
    if (interval != timeInterval)
      Fatal(*log, error_code::kControlFile, "error in control file: the time interval of [",
            kSectionName, "] (", interval, " minutes) differs from that of [", name, "] (",
            timeInterval, " minutes); both sections must give the same interval");
    ReadParameterLine(controlFile, excessName.fileName,
                      "Name des Infiltrations-Ueberschuss-Grids fuer ");
    ReadParameterLine(controlFile, excessName.writeCode, "Writegrid INFEX in ",
                      ValueCheck::WriteCode());
    ReadParameterPair(controlFile, tableName.fileName, tableName.code,
                      "Name des INFEXstatfiles fuer ");
    ReadParameterLine(controlFile, markerName.fileName, "Name des Saettigungs-Merker-Grids fuer ");
    ReadParameterLine(controlFile, markerName.writeCode, "Writegrid Satt-Merker in ",
                      ValueCheck::WriteCode());
    // A share of the excess: above 1 the excess turned negative, water from
    // nothing; below 0 the macropores took water back.
    ReadParameterLine(controlFile, macroporeShare, "Durch Makroporen versickernder Anteil P fuer ",
                      ValueCheck::Between(0, 1));
    fillable = RequireWritable("fillable_porosity").Data();
    RegisterGrids();
  }
  controlFile.Close();
}

void infiltrationsmodellklasse::RegisterGrids() {
  const std::string noFreeEntry =
      "no free grid in memeory at " + std::to_string(GridRegistry::kLastEntry + 1);
  if (FirstFreeGridEntry() == 0) Refuse(*log, error_code::kNoFreeEntry, noFreeEntry);
  excess = RegisterNewGrid(excessName.fileName, "infiltration_excess", excessName.writeCode, 0, "");
  excessEntry = LastOwnGrid();
  if (FirstFreeGridEntry() == 0) Refuse(*log, error_code::kNoFreeEntry, noFreeEntry);
  marker =
      RegisterNewGrid(markerName.fileName, "infiltration_saturation", markerName.writeCode, 0, "");
  markerEntry = LastOwnGrid();
  SetInfiltrationExcessGrid(excess);
  int failure = 0;
  std::string fileName = tableName.fileName;
  if (active == 0) modelZones_.assign(zoneTable, zoneTable + nzones + 1);
  table = std::make_unique<zonalstatistic>(
      failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
      active != 0 ? SubbasinRecords().data() : modelZones_.data(),
      active != 0 ? SubbasinCount() : nzones, tableName.code, 5, fileName, outputDirectory,
      listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  table->WriteHeader("Infiltrationueberschuss in mm je Zone  ", name, statisticsRegistry,
                     statisticsCapacity);
}

void infiltrationsmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                        std::int64_t year) {
  SetCurrentDate(ModelDate{hour, day, month, year});
  if (infiltrationSwitch == 1 && active != 0) {
    AnnounceStep(kSectionName, hour, day, month, year);
    ComputeExcess();
  }
  bodenmodellklasse::RunStep(hour, day, month, year);
}

void infiltrationsmodellklasse::ComputeExcess() {
  table->BeginStep();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int u = SubbasinAt(Cells().soilZones[r][c]);
      if (u == 0) continue;
      // Glacier and lake cells are held saturated by the soil step: their
      // input water stays for the glacier and the lake.
      if (GlacierCell(r, c) || LakeCell(r, c))
        excess[r][c] = marker[r][c] = 0;
      else
        ExcessOfCell(r, c);
      table->AddCellValue(r, c, u, excess[r][c], 1);
    }
  }
  const ModelDate& d = currentDate;
  table->EndStep(d.year, d.month, d.day, d.hour, 1);
  ModuleOutputs& outputs = StartOutputs();
  outputs.Grid(excessEntry);
  outputs.Grid(markerEntry);
  OutputRegistryGrids(outputs);
}

void infiltrationsmodellklasse::ExcessOfCell(int r, int c) {
  const SoilGrids& g = Cells();
  const double sd = g.sd[r][c];
  double porosity = sd > 0 ? (1 - g.suz[r][c] / sd) * DrainablePorosity(r, c) : 0;
  const double depth = RootDepth(r, c, false);
  if (depth > 0) porosity += (1 - g.sb[r][c]) * g.nfk[r][c] * 0.001 / depth;
  fillable[r][c] = porosity;
  double& pw = g.input[r][c];
  const double k = g.k[r][c];
  excess[r][c] = 0;
  if (pw <= k || k <= 0 || porosity <= 0) {
    marker[r][c] = 0;
    return;
  }
  const GreenAmptPonding p = GreenAmptStep(pw, k, porosity * Suction(r, c), marker[r][c] >= 0.5);
  if (!p.ponded) {
    marker[r][c] = 0;
    return;
  }
  const double taken = std::min(pw, p.capacity);
  excess[r][c] = (pw - taken) * (1 - macroporeShare);
  pw = taken + (pw - taken) * macroporeShare;
  marker[r][c] = 1;
}

void infiltrationsmodellklasse::FlushStatistics() {
  if (infiltrationSwitch > 0 && table) table->FlushRows();
  bodenmodellklasse::FlushStatistics();
}

void infiltrationsmodellklasse::Cleanup() {
  if (table) table->Finish();
  table.reset();
  bodenmodellklasse::Cleanup();
}
