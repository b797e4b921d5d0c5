/*
 * Splits the water reaching each cell, ahead of the soil step, into a part that enters the soil
 * and an infiltration excess, by the Green-Ampt rule. The constructor lets the base set up the
 * soil model, then reads its own section and registers the excess and marker grids. In a step the
 * excess is computed first and the base's RunStep follows. The two halves meet in shared grids:
 * the input water is lowered in place, the excess grid is handed to the base, and the marker
 * carries a cell's ponding into the next step.
 */
#include "topmodel/infilt.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"
#include "topmodel/green_ampt.h"

namespace {

// The model's "ERROR: " entry, then the FATAL entry that ends the
// construction with code and says why: the first FATAL entry of the log
// would else be the set-up's own, which names no cause.
template <typename... Why>
[[noreturn]] void Refuse(DiagnosticsLog& log, int code, std::string_view text, const Why&... why) {
  log << "ERROR: " << std::string(text) << "[end-entry]";
  Fatal(log, code, why...);
}

}  // namespace

infiltrationsmodellklasse::infiltrationsmodellklasse(int& errorWord, const SoilModelArgs& args)
    : bodenmodellklasse(errorWord, args) {
  // A failed base set-up keeps its code, and this section stays unread. With the soil model off
  // the base returns 0, so the section is still read and the conflict of switches can be found.
  if (errorWord != 0) return;
  SetInitialised(0);
  CatchIntoErrorWord(*this, errorWord, [&] { ReadSection(); });
}

void infiltrationsmodellklasse::ReadSection() {
  *log << "initialisieren " << kSectionName << "[end-entry]";
  // The base's SetUp closes the control file after its own sections, so it is opened anew here.
  if (!controlFile.Open(controlFilePath))
    Refuse(*log, error_code::kControlFileOpen, "error opening " + controlFilePath,
           "the control file ", controlFilePath, " cannot be opened to read [", kSectionName, "]");
  SeekSection(std::string("[") + kSectionName + "]", true);
  // Taken before the value is read, as the reading moves on and a refusal has to point back at the
  // switch.
  const std::size_t switchAt = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, infiltrationSwitch,
                    "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ");
  // Just the value 1 is refused. Another non-zero switch goes on to read the section and register
  // the grids, but RunStep computes no excess for it.
  if (active == 0 && infiltrationSwitch == 1) RefuseWithoutSoilModel(switchAt);
  if (infiltrationSwitch != 0) {
    *log << "file "
         << "infilt"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    double interval = 0;
    const std::size_t intervalAt = controlFile.WordStart(controlFile.Tell());
    ReadParameterLine(controlFile, interval, "Intervall fuer ");
    // The soil set-up converted its rates with its own interval.
    if (interval != timeInterval)
      Fatal(*log, error_code::kControlFile, "error in control file: the time interval of [",
            kSectionName, "] (", interval, " minutes) differs from that of [", name, "] (",
            timeInterval, " minutes); both sections must give the same interval",
            ValueFacts(controlFile, intervalAt, CurrentSection(), "Intervall fuer",
                       controlFile.WordAt(intervalAt),
                       "the time interval of [" + name + "], " + ValueText(timeInterval)));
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

// The model's own text names no place: the FATAL entry after it names the
// switch's line.
void infiltrationsmodellklasse::RefuseWithoutSoilModel(std::size_t switchAt) {
  Refuse(*log, error_code::kInfiltrationWithoutSoilModel,
         "------------ Fehler in der Steuerdatei! ----------------\n"
         "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
         "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
         "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
         "abgearbeitet werden. Ende...",
         "[", kSectionName,
         "] is on, but [soil_model] is off (its flow control parameter is 0): the infiltration "
         "excess is computed ahead of the soil step, which does not run; switch [soil_model] on "
         "or [",
         kSectionName, "] off",
         ValueFacts(controlFile, switchAt, CurrentSection(),
                    "ignoranzparameter fuer Infiltrationsmodell", controlFile.WordAt(switchAt),
                    "0 while [soil_model] is off"));
}

void infiltrationsmodellklasse::RegisterGrids() {
  const std::string noFreeEntry =
      "no free grid in memeory at " + std::to_string(GridRegistry::kLastEntry + 1);
  // Asked ahead of each RegisterNewGrid, since every registration uses up an entry, and so that
  // the message can name the grid and the section.
  const auto requireFreeEntry = [&](const char* grid) {
    if (FirstFreeGridEntry() == 0)
      Refuse(*log, error_code::kNoFreeEntry, noFreeEntry, "the grid registry (entries 1 to ",
             GridRegistry::kLastEntry, ") is full: no entry is left for the grid ", grid, " of [",
             kSectionName, "]");
  };
  requireFreeEntry("infiltration_excess");
  excess = RegisterNewGrid(excessName.fileName, "infiltration_excess", excessName.writeCode, 0, "");
  // LastOwnGrid gives the newest registration, so the handle has to be fetched before the marker
  // grid is registered.
  excessEntry = LastOwnGrid();
  requireFreeEntry("infiltration_saturation");
  marker =
      RegisterNewGrid(markerName.fileName, "infiltration_saturation", markerName.writeCode, 0, "");
  markerEntry = LastOwnGrid();
  SetInfiltrationExcessGrid(excess);
  int failure = 0;
  std::string fileName = tableName.fileName;
  // With the soil model off no subbasins were ranked, so the table works on a copy of the model's
  // zones, records 0 to nzones. The copy is a member because the table receives a bare pointer
  // into it.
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
  // Set first because ComputeExcess stamps its table row with currentDate.
  SetCurrentDate(ModelDate{hour, day, month, year});
  if (infiltrationSwitch == 1 && active != 0) {
    AnnounceStep(kSectionName, hour, day, month, year);
    ComputeExcess();
  }
  // Has to come after ComputeExcess, which lowers the input grid the soil step works on. Without
  // that call the input stays whole.
  bodenmodellklasse::RunStep(hour, day, month, year);
}

void infiltrationsmodellklasse::ComputeExcess() {
  table->BeginStep();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int u = SubbasinAt(Cells().soilZones[r][c]);
      // A cell outside the subbasins keeps the value its grids were registered with.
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

// Adds up the pore space still open in the cell, then compares the step's input with what
// Green-Ampt lets in. Input water is conserved: what leaves the input grid appears as excess.
void infiltrationsmodellklasse::ExcessOfCell(int r, int c) {
  const SoilGrids& g = Cells();
  const double sd = g.sd[r][c];
  // The drainable pores less the share already filled by the drainage store; the test also avoids
  // dividing by a zero deficit. With sd 50, suz 10 and a drainable porosity of 0.2 this gives
  // 0.16.
  double porosity = sd > 0 ? (1 - g.suz[r][c] / sd) * DrainablePorosity(r, c) : 0;
  const double depth = RootDepth(r, c, false);
  // The root zone's free water in mm, turned into m and spread over the root depth: sb 0.6, nfk
  // 100 and depth 0.5 add 0.4 * 100 * 0.001 / 0.5 = 0.08.
  if (depth > 0) porosity += (1 - g.sb[r][c]) * g.nfk[r][c] * 0.001 / depth;
  fillable[r][c] = porosity;
  // A reference into the input grid, so the assignment at the end changes what the soil step
  // receives.
  double& pw = g.input[r][c];
  const double k = g.k[r][c];
  excess[r][c] = 0;
  // GreenAmptStep needs pw > k > 0. Cells failing this, or without open pores, pass their whole
  // input on to the soil step and lose their ponding mark.
  if (pw <= k || k <= 0 || porosity <= 0) {
    marker[r][c] = 0;
    return;
  }
  const GreenAmptPonding p = GreenAmptStep(pw, k, porosity * Suction(r, c), marker[r][c] >= 0.5);
  if (!p.ponded) {
    marker[r][c] = 0;
    return;
  }
  // The capacity can exceed the input, and the minimum keeps the excess from turning negative; the
  // cell is still marked as ponded then. Example: pw 10, k 2, s 6, ponded before, gives a capacity
  // of 1 + sqrt(24 + 1) = 6. Of the 4 left, a macropore share of 0.25 returns 1, so the excess is
  // 3 and pw becomes 7.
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
  // Done before the base's Cleanup, which may throw a failure at its end and also releases the two
  // grids registered here.
  if (table) table->Finish();
  table.reset();
  bodenmodellklasse::Cleanup();
}
