#include "groundwater/groundwater_settings.h"

#include <optional>
#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"
#include "submodel_base/control_cell.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr ValueCheck kSorFactor =
    ValueCheck::Between(-ValueCheck::kNone, 2, false, true)
        .Expecting("a number below 2 (0 or less: the adaptive factor)");

// The optional flag line: its first word exactly "0" or "1"; otherwise the
// line belongs to the first layer and is left in place.
void ReadPondFlag(ControlFile& file, std::string_view section, GroundwaterSettings& s) {
  const std::size_t start = file.Tell();
  std::string word;
  if (file.ReadToken(word) && (word == "0" || word == "1")) {
    s.pondLine = true;
    s.pondFlag = word == "1" ? 1 : 0;
    NoteLabelledValue(section, "(optional line, no label)", file.WordStart(start), file.Tell());
    file.ReadRestOfLine();
    return;
  }
  file.Seek(start);
}

GroundwaterLayerFiles ReadLayerFiles(modelobject& m) {
  ControlFile& f = m.controlFile;
  GroundwaterLayerFiles l;
  m.ReadParameterLine(f, l.head, "name of grid with hydraulic heads in ");
  m.ReadParameterLine(f, l.headCode, "Writegrid (hydraulic heads) in ", ValueCheck::WriteCode());
  m.ReadParameterLine(f, l.flowX, "name of grid with x-transmissivities in ");
  m.ReadParameterLine(f, l.flowXCode, "Writegrid x-transmissivities in ", ValueCheck::WriteCode());
  m.ReadParameterLine(f, l.flowY, "name of grid with y-transmissivities in ");
  m.ReadParameterLine(f, l.flowYCode, "Writegrid y-transmissivities in ", ValueCheck::WriteCode());
  m.ReadParameterLine(f, l.balance, "name of grid with balances in ");
  m.ReadParameterLine(f, l.balanceCode, "Writegrid balances in ", ValueCheck::WriteCode());
  l.headOld = OldHeadFileName(l.head);
  return l;
}

}  // namespace

std::string OldHeadFileName(const std::string& headFile) {
  const std::size_t slash = headFile.find_last_of('/');
  const std::size_t dot = headFile.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return headFile + "_old";
  return headFile.substr(0, dot) + "_old" + headFile.substr(dot);
}

GroundwaterSettings ReadGroundwaterSettings(modelobject& m) {
  ControlFile& f = m.controlFile;
  GroundwaterSettings s;
  m.ReadParameterLine(f, s.method, "method in ");
  if (s.method != 1 && s.method != 2)
    WarnValueMeaning(*m.log, "method", m.name, s.method, "1 (SOR) or 2 (line solver)",
                     "no sweep, the heads of a sub-step stay as they start it");
  // 0 or less still makes one sweep.
  m.ReadParameterLine(f, s.maxIterations, "maxiter in ");
  // 0 makes every sub-step take all its sweeps; a change is never negative.
  m.ReadParameterLine(f, s.maxChange, "maxerror_allowed in ", ValueCheck::AtLeast(0));
  m.ReadParameterLine(f, s.alpha, "alpha in ", ValueCheck::Between(0, 1));
  // A fixed over-relaxation of 2 or more does not converge; 0 or less
  // selects the adaptive factor.
  m.ReadParameterLine(f, s.sorFactor, "sor-parameter in ", kSorFactor);
  s.adaptiveFactor = s.sorFactor <= 0;
  m.ReadParameterLine(f, s.readGrids, "grid read parameter in ");
  // A model without a layer has nothing to compute.
  m.ReadParameterLine(f, s.layers, "number of layers in ", ValueCheck::AtLeast(1));
  const std::size_t cellAt = f.WordStart(f.Tell());
  m.ReadParameterPair(f, s.controlRow, s.controlColumn,
                      "control_row/column for control point fluxes in ");
  // The pond flag's line may follow: a name that is a number is that line.
  ReadFileNameLine(m, s.controlPointFile, "name of the control point file  ", true);
  modelobject::PrefixDirectory(m.outputDirectory, s.controlPointFile);
  CheckControlCell(m, s.controlRow, s.controlColumn, cellAt, "control_row/column");
  ReadPondFlag(f, m.CurrentSection(), s);
  s.files.resize(static_cast<std::size_t>(s.layers) + 1);
  for (int l = 1; l <= s.layers; ++l) s.files[static_cast<std::size_t>(l)] = ReadLayerFiles(m);
  return s;
}

void ReadGroundwaterTuning(modelobject& m, GroundwaterSettings& s) {
  if (!m.SeekSection("[groundwater_tuning]", false)) return;
  constexpr std::string_view kKeys[] = {"frozenDepthScaling"};
  const KeyedEntries lines = ReadKeyLines(m.controlFile);
  // A misspelt key was passed over and the reduction kept its default.
  const KeySource source{m.controlFile.Path(), "[groundwater_tuning]"};
  lines.RequireKnown(*m.log, error_code::kControlFile, source, kKeys);
  // Each line sets its key: the last counts.
  lines.CheckRepeatedKeys(*m.log, error_code::kControlFile, source, RepeatedKey::kLastCounts);
  const KeyedEntry* entry = lines.LastEntry("frozenDepthScaling");
  if (!entry) {
    NoteDefaultTaken("frozenDepthScaling", s.frozenDepthScaling);
    return;
  }
  const std::string word(SingleValueWord(
      *m.log, ControlFileValuePlace({m.controlFile.Path(), entry->line}, "[groundwater_tuning]"),
      "frozenDepthScaling", entry->value));
  double value = 0;
  // A key without its number would switch the reduction off unnoticed, and
  // "0,5" read as 0 would do the same.
  if (!number_word::ParseDecimal(word, value))
    RefuseControlValue(m, "frozenDepthScaling in [groundwater_tuning]", m.name, entry->line,
                       "[groundwater_tuning], frozenDepthScaling", word, "a number");
  s.frozenDepthScaling = value;
}
