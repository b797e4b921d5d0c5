/*
 * Reads the soil model's settings line by line from a control file that the caller has already
 * opened and positioned. The lines carry no keys that are looked up here, so the order of the
 * calls is the file format, and moving one shifts every value after it. The reading is split in
 * two functions because the subbasin table stands between their lines; the second adds to the
 * settings that the first returned.
 */
#include "topmodel/soil_model_settings.h"

#include "framework/modelobject.h"
#include "framework/state_file.h"
#include "framework/value_meaning.h"
#include "submodel_base/control_file_place.h"

namespace {

// The name stands before its write code in the file, and the code is checked as it is read.
void ReadGridName(modelobject& reader, SoilGridName& grid, const char* namePrompt,
                  const char* codePrompt) {
  reader.ReadParameterLine(reader.controlFile, grid.fileName, namePrompt);
  reader.ReadParameterLine(reader.controlFile, grid.writeCode, codePrompt, ValueCheck::WriteCode());
}

}  // namespace

SoilModelSettings ReadSoilModelLines(modelobject& reader) {
  SoilModelSettings s;
  ControlFile& file = reader.controlFile;
  reader.ReadParameterLine(file, s.method, "Methode fuer ");
  // Another value is only warned about and stays in s.method as read; DelayedBaseflow compares
  // with 2 and so returns false for it.
  if (s.method != 1 && s.method != 2)
    WarnValueMeaning(*reader.log, "method", reader.name, s.method, "1 or 2",
                     "works as 1, without the delayed base flow QBB");
  ReadGridName(reader, s.sd, "Name des Saettigungsdefizit-Grids fuer ",
               "Writegrid Saettigungsdefizit in ");
  ReadGridName(reader, s.suz, "Name des SUZ-Grids fuer ", "Writegrid Drainage in ");
  ReadGridName(reader, s.sif, "Name des SIF-Grids fuer ", "Writegrid Drainage in ");
  ReadGridName(reader, s.sbia, "Name des SBia-Grids fuer ", "Writegrid SBia-Grid in ");
  ReadGridName(reader, s.nfkia, "Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in ");
  ReadGridName(reader, s.ssp, "Name des SSP-Grids fuer ", "Writegrid SSP-Grid in ");
  ReadGridName(reader, s.directflow, "Name des QD-Grids fuer ", "Writegrid QD-Grid in ");
  ReadGridName(reader, s.interflow, "Name des QI-Grids fuer ", "Writegrid QI-Grid in ");
  ReadFileNameLine(reader, s.peakflowFile, "Name des Peakflow-Grids fuer ");
  // QB and QBB share their prompt; the QBB line is read with every method.
  constexpr const char* kTablePrompts[] = {
      "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
      "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
      "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};
  // t indexes the tables and the prompts alike, so the prompts must keep the order of SoilTable.
  for (std::size_t t = 0; t < s.tables.size(); ++t)
    ReadStatisticsLine(reader, s.tables[t].fileName, s.tables[t].code, kTablePrompts[t]);
  return s;
}

// Must be called after the subbasin table has been read, with the same settings that
// ReadSoilModelLines returned.
void ReadSoilModelStorageLines(modelobject& reader, SoilModelSettings& settings) {
  // Routing and snow start from the same mode: another would start some
  // of them warm and others cold.
  reader.ReadParameterLine(reader.controlFile, settings.readMode,
                           "read control parameter for storage grids for ",
                           state_file::kReadModeCheck);
  reader.ReadParameterLine(reader.controlFile, settings.stateFileName,
                           "name of the storage content file ");
}
