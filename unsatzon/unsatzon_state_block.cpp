/*
 * Writes and reads the unsaturated zone's block of the state file as text, numbers first and a
 * label behind them on the line. The writer and the reader walk the same sequence: subbasin codes,
 * parameter rows, then for each tracer and subbasin the zone records and the two reservoirs. The
 * reader compares the codes, parameters and counts with those of the running model and stops at
 * the first mismatch, and only the zones and reservoirs are taken over. Labels are skipped, not
 * compared, so the position in the file alone gives a number its meaning. A change to one side's
 * order needs the same change on the other.
 */
#include "unsatzon/unsatzon_state_block.h"

#include "framework/fatal_error.h"
#include "framework/number_word.h"
#include "framework/state_file.h"
#include "submodel_base/state_file_place.h"

namespace {

using state_file::PrintExact;

// The six parameter rows with their labels on writing and on checking.
struct ParameterRow {
  // A pointer to member lets one row pick the same parameter vector for the writer and the reader.
  const std::vector<double> SubbasinParameters::*values;
  const char* label;
  const char* checkLabel;
};

// The order of the rows is their order in the file, for both directions. The check label appears
// only in messages and may differ from the written one.
constexpr ParameterRow kRows[] = {
    {&SubbasinParameters::kelsqd, "(kelsqd in min)\n", "kelsqd"},
    {&SubbasinParameters::kelsqi, "(kelsqi in min)\n", "kelsqi"},
    {&SubbasinParameters::channelNetworkDensity, "(drainage density)\n", "flussdichte"},
    {&SubbasinParameters::kelsqlat,
     "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
     "kelsqlat"},
    {&SubbasinParameters::qbRedFactor, "(max. baseflow [needed when using no groundwater model])\n",
     "Q0"},
    {&SubbasinParameters::snowRunoffFraction, "(surface runoff fraction of snowmelt)\n",
     "SR_Anteil"},
};

// The codes are indexed from 1 and element 0 is not a subbasin: a vector of five elements means
// four subbasins. An empty vector gives -1, so that loops from 1 to the count do not run.
int Count(const SubbasinParameters& p) { return static_cast<int>(p.codes.size()) - 1; }

// The order of the five numbers must stay that of ReadZones, which assigns them by position.
void WriteZone(std::FILE* f, const ZoneRecord& z, const char* label) {
  for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) PrintExact(f, v, " ");
  std::fputs(label, f);
}

}  // namespace

void WriteUnsatzonBlock(std::FILE* f, const SubbasinParameters& p, const RunoffZoneState& s) {
  const int n = Count(p);
  std::fprintf(f, "[unsatzon_model]\n%d (number of subasins)\n", n);
  // No decimals are written, since Read takes a code back as an integer and compares it exactly.
  for (int i = 1; i <= n; ++i) std::fprintf(f, "%.0f\t", p.codes[static_cast<std::size_t>(i)]);
  std::fputs("(code)\n", f);
  for (const ParameterRow& row : kRows) {
    for (int i = 1; i <= n; ++i) PrintExact(f, (p.*row.values)[static_cast<std::size_t>(i)], " ");
    std::fputs(row.label, f);
  }
  std::fprintf(f, "%d (number of tracers)\n", s.tracerCount);
  // Tracer 0 is the water itself, so a tracer count of 2 gives three sections, 0, 1 and 2.
  for (int t = 0; t <= s.tracerCount; ++t) {
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int i = 1; i <= n; ++i) {
      const int zones = s.zoneCount(i);
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", i, zones, i);
      const ZoneRecord* qd = s.zones(t, i, false);
      const ZoneRecord* qi = s.zones(t, i, true);
      // Record 0 of a subbasin is not written, so a restored run keeps the one its set-up made.
      for (int z = 1; z <= zones; ++z) {
        WriteZone(f, qd[z], "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
        WriteZone(f, qi[z], "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
      }
      PrintExact(f, s.reservoir(t, i, false), "");
      std::fprintf(f, " (QDd[%d][%d])\n", t, i);
      PrintExact(f, s.reservoir(t, i, true), "");
      std::fprintf(f, " (QIi[%d][%d])\n", t, i);
    }
  }
  std::fputs("\n", f);
}

// Does not return: Fatal throws, which lets the callers go on without an else branch. The count
// checks rely on this before they use the counts as loop bounds.
void UnsatzonBlockReader::ReportStoredValueMismatch(const char* label, double current,
                                                    double stored) {
  Fatal(log_, error_code::kStateMismatch, "error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
        "\nKalmo throws...", StateFileLine(file_, fileName_));
}

void UnsatzonBlockReader::ReportUnreadable(const char* label) {
  Fatal(log_, error_code::kStateMismatch, "error in storage file content reading ", label,
        ":\nthe value in the storage file cannot be read\nKalmo throws...",
        StateFileWordFacts(file_, fileName_));
}

int UnsatzonBlockReader::ReadInteger(const char* label) {
  int value = 0;
  if (!state_file::ReadInteger(file_, value)) ReportUnreadable(label);
  return value;
}

double UnsatzonBlockReader::ReadNumber(const char* label) {
  double value = 0;
  if (!state_file::ReadNumber(file_, value)) ReportUnreadable(label);
  return value;
}

void UnsatzonBlockReader::CheckStoredValue(const double* current, const char* label) {
  const double stored = ReadNumber(label);
  // The comparison is left to StoredValueDiffers and is not written as a plain inequality; the
  // parameters have passed through text and back.
  if (state_file::StoredValueDiffers(stored, *current))
    ReportStoredValueMismatch(label, *current, stored);
}

// Reads one line of five numbers. The record is assigned only when the five are there, so a broken
// line leaves it as it was.
void UnsatzonBlockReader::ReadZones(ZoneRecord& z, const char* label, const ZoneKey& key) {
  // A zone's runoff that is no number would reach the outlet zone and the
  // reservoirs, and from them every later step.
  double v[5] = {0, 0, 0, 0, 0};
  // Ends as the count of numbers read before the first failure: a line with three numbers and then
  // its label gives 3, reported below as 5 expected and 3 stored.
  int read = 0;
  while (read < 5 && state_file::ReadNumber(file_, v[read])) ++read;
  if (read != 5) {
    // Tells a damaged number from a line that is merely too short. For a word meant as a number
    // the message names the record, for example zoneFZT_QD[0][2] zone 3 for the water in subbasin
    // 2.
    if (number_word::MeantAsNumber(state_file::PeekWord(file_))) {
      std::string name = key.kind;
      name.append("[").append(std::to_string(key.tracer)).append("][");
      name.append(std::to_string(key.subbasin)).append("] zone ").append(std::to_string(key.zone));
      ReportUnreadable(name.c_str());
    }
    ReportStoredValueMismatch(label, 5, read);
  }
  // Filled by position, so the member order of ZoneRecord must agree with the order in WriteZone.
  z = {v[0], v[1], v[2], v[3], v[4]};
  state_file::SkipLine(file_);
}

// Checks and restores in a single pass. Codes, parameters and the number of tracers are compared
// before the first zone is touched, but a mismatch in a later subbasin leaves the earlier ones
// already overwritten.
void UnsatzonBlockReader::Read(const SubbasinParameters& p, RunoffZoneState& s) {
  const int n = Count(p);
  const int count = ReadInteger("number of subbasins");
  state_file::SkipLine(file_);
  if (count != n) ReportStoredValueMismatch("number of subbasins", n, count);
  for (int i = 1; i <= n; ++i) {
    const int code = ReadInteger("subbasin code");
    const double current = p.codes[static_cast<std::size_t>(i)];
    if (code != current) ReportStoredValueMismatch("subbasin code", current, code);
  }
  state_file::SkipLine(file_);
  for (const ParameterRow& row : kRows) {
    for (int i = 1; i <= n; ++i)
      CheckStoredValue(&(p.*row.values)[static_cast<std::size_t>(i)], row.checkLabel);
    // The label stands once behind the values of the whole row, so the line is skipped after the
    // inner loop, not after each value.
    state_file::SkipLine(file_);
  }
  const int tracers = ReadInteger("number of tracers");
  state_file::SkipLine(file_);
  if (tracers != s.tracerCount)
    ReportStoredValueMismatch("number of tracers", s.tracerCount, tracers);
  for (int t = 0; t <= s.tracerCount; ++t) {
    const int stored = ReadInteger("actual tracers(0=runoff)");
    // The label of this line contains digits itself, so the rest of the line must be gone before
    // the next integer is read.
    state_file::SkipLine(file_);
    if (stored != t) ReportStoredValueMismatch("actual tracers(0=runoff)", t, stored);
    for (int i = 1; i <= n; ++i) {
      const int zone = ReadInteger("actual zone");
      const int zones = ReadInteger("maxzeit of actual subbasin");
      state_file::SkipLine(file_);
      if (zone != i) ReportStoredValueMismatch("actual zone", i, zone);
      // Has to come before the loop: the stored count is its bound, and the zone arrays hold
      // records only up to the model's own count.
      if (zones != s.zoneCount(i))
        ReportStoredValueMismatch("maxzeit of actual subbasin", s.zoneCount(i), zones);
      ZoneRecord* qd = s.zones(t, i, false);
      ZoneRecord* qi = s.zones(t, i, true);
      for (int z = 1; z <= zones; ++z) {
        ReadZones(qd[z], "number of fields for zonal statistics QD", {"zoneFZT_QD", t, i, z});
        ReadZones(qi[z], "number of fields for zonal statistics QI", {"zoneFZT_QI", t, i, z});
      }
      // The accessor returns a reference, so the assignment writes straight into the runoff
      // generation's reservoir.
      s.reservoir(t, i, false) = ReadNumber("QDd");
      state_file::SkipLine(file_);
      s.reservoir(t, i, true) = ReadNumber("QIi");
      state_file::SkipLine(file_);
    }
  }
}
