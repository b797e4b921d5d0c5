// The surface routing's [SurfaceRoutingModel] state block: what is in
// transit toward the subbasin outlets, the flow-time zones and the two
// linear storages. Numbers are written with "%.17g" so that a warm start
// continues from exactly the values the run ended with.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/number_word.h"
#include "framework/state_file.h"
#include "submodel_base/state_file_place.h"
#include "surface/surfrout.h"

namespace {

// Text shared by the two warnings in ReadState, for a state file that cannot be opened and for one
// without the section. It starts with a full stop because it is joined directly to the path. In
// both cases nothing is read and the run goes on.
constexpr const char* kColdStartNote =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";

// One whole line, without its end; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
  // The pieces below are appended, so a reused string must be emptied first.
  line.clear();
  char buffer[1200];
  // fgets hands over at most 1199 characters at a time. A line of 3000 characters, its end
  // included, comes in pieces of 1199, 1199 and 602, and the loop joins them until one finishes
  // with the line end.
  while (std::fgets(buffer, sizeof buffer, file)) {
    line += buffer;
    if (line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  // A last line without a line end still counts if it holds text.
  return !line.empty();
}

// The head is looked for line by line; a head on a last line without its
// end is not found, as the end-of-file test follows each read.
bool FindHead(std::FILE* file, const char* head) {
  char line[1200];
  while (std::fgets(line, sizeof line, file)) {
    if (std::feof(file)) return false;
    // The name matches anywhere in the line, so the brackets that WriteBlock puts around it do no
    // harm. On success the file stands at the line after the head, which is where the block reader
    // has to start.
    if (std::strstr(line, head)) return true;
  }
  return false;
}

// "QDd[t][s]".
std::string StorageLabel(const char* storage, int t, int s) {
  char label[64];
  std::snprintf(label, sizeof label, "%s[%d][%d]", storage, t, s);
  return label;
}

}  // namespace

// Reads the block item by item, each from a line of its own.
class SurfaceRoutingStateReader {
 public:
  // Takes the current file position as the block's start, so it must be built after FindHead and
  // before any line of the block is read. The path is held by reference and has to outlive the
  // reader.
  SurfaceRoutingStateReader(surfaceroutingclass& model, std::FILE* file, const std::string& path)
      : model_(model), file_(file), path_(path), start_(std::ftell(file)) {}

  // Takes the first integer of the next line and leaves the words behind it alone. The model's own
  // count is the measure: a stored count that differs is reported, not adopted.
  void Count(const char* label, int expected) {
    int stored = 0;
    if (!Next() || !number_word::Words(line_).Int(stored))
      model_.ReportUnreadable(label, expected, Facts());
    if (stored != expected) model_.ReportStateMismatch(label, expected, stored, Facts());
  }
  // Reads up to two integers first and judges them afterwards from left to right, so the message
  // names the first thing wrong. For subbasin 3, a line holding just "3" passes the subbasin check
  // and is then reported as an unreadable maxzeit.
  void Pair(int s, int zones) {
    int stored[2] = {0, 0};
    int read = 0;
    if (Next()) {
      number_word::Words words(line_);
      while (read < 2 && words.Int(stored[read])) ++read;
    }
    if (read < 1) model_.ReportUnreadable("actual zone", s, Facts());
    if (stored[0] != s) model_.ReportStateMismatch("actual zone", s, stored[0], Facts());
    if (read < 2) model_.ReportUnreadable("maxzeit of actual subbasin", zones, Facts());
    if (stored[1] != zones)
      model_.ReportStateMismatch("maxzeit of actual subbasin", zones, stored[1], Facts());
  }
  // The order of the fields must match the order in which WriteBlock prints them. The numbers go
  // straight into the model's record, so a line that is refused may already have changed part of
  // it.
  void Record(const char* label, ZoneRecord& z) {
    double* const fields[] = {&z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum};
    int read = 0;
    if (Next()) {
      number_word::Words words(line_);
      while (read < 5 && words.Number(*fields[read])) ++read;
    }
    if (read < 5) model_.ReportStateMismatch(label, 5, read < 0 ? 0 : read, Facts());
    // A number that was parsed can still be infinite or NaN, and such a value would spread through
    // the zone sums.
    for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum})
      if (!std::isfinite(v)) model_.ReportUnreadable(label, v, Facts());
  }
  void Number(const std::string& label, double& value) {
    if (!Next() || !number_word::Words(line_).Number(value) || !std::isfinite(value))
      model_.ReportUnreadable(label, value, Facts());
  }

 private:
  bool Next() {
    ended_ = !ReadLine(file_, line_);
    if (!ended_) ++lines_;
    return !ended_;
  }
  // The line read last, or that the file ended before it.
  std::string Facts() const {
    const long line = StateFileLineAt(file_, start_) - 1 + lines_ + ended_;
    const std::string place = std::string("\n") + path_ + ", line " + std::to_string(line);
    if (ended_) return place + ": the file ends there: the state file is cut short";
    return place + ": \"" + line_ + "\" read";
  }

  surfaceroutingclass& model_;
  std::FILE* file_;
  const std::string& path_;
  std::string line_;
  long start_;      // where the block's first line begins
  long lines_ = 0;  // read since
  bool ended_ = false;
};

void surfaceroutingclass::ReadState(const std::string* fileName, int readMode) {
  if (active == 0 || !fileName) return;
  // Stored before the read mode is looked at, because WriteState needs the name even when this run
  // starts without reading.
  stateFileName = *fileName;
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  std::string path = stateFileName;
  // The directory goes onto a copy. The member keeps the name as given, so that WriteState can put
  // the output directory before it.
  PrefixDirectory(inputDirectory, path);
  std::FILE* file = state_file::OpenToRead(*log, path);
  if (!file) {
    *log << "WARNING: error opening storage content file " << path << kColdStartNote
         << "[end-entry]";
    return;
  }
  try {
    if (FindHead(file, kModuleName))
      ReadBlock(file, path);
    else
      *log << "WARNING: error locking for the section [" << kModuleName << "] in " << path
           << kColdStartNote << "[end-entry]";
  } catch (int) {
    // Reports thrown while the block is read arrive here as an int; the file is closed before they
    // travel on.
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

// Mirrors WriteBlock line for line, so a change to one needs the same change in the other. The
// loops run over the model's own sizes, and the zones and storages must be allocated before. A
// subbasin with maxzeit 4 takes 1 + 2 * 4 + 2 = 11 lines per pass of t.
void surfaceroutingclass::ReadBlock(std::FILE* file, const std::string& path) {
  SurfaceRoutingStateReader in(*this, file, path);
  in.Count("number of subbasins", nzones);
  in.Count("number of tracers", tracerCount);
  for (int t = 0; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    in.Count("actual tracers(0=runoff)", t);
    for (int s = 1; s <= nzones; ++s) {
      const auto b = static_cast<std::size_t>(s);
      in.Pair(s, maxzeit[b]);
      for (int z = 1; z <= maxzeit[b]; ++z) {
        in.Record("number of fields for zonal statistics QD",
                  zoneQD[i][b][static_cast<std::size_t>(z)]);
        in.Record("number of fields for zonal statistics QI",
                  zoneQI[i][b][static_cast<std::size_t>(z)]);
      }
      in.Number(StorageLabel("QDd", t, s), qdd[i][b]);
      in.Number(StorageLabel("QIi", t, s), qii[i][b]);
    }
  }
}

// Returns true once the block is written and false when there was nothing to write.
bool surfaceroutingclass::WriteState(bool append) {
  // Nothing to keep before the zones exist or without the soil model's name.
  if (active == 0 || initialised == 0 || stateFileName.empty() || zoneQD.empty()) return false;
  std::string path = stateFileName;
  PrefixDirectory(outputDirectory, path);
  state_file::BlockFile file(*log, path, append, "error writing storage content file ");
  WriteBlock(file.Stream());
  file.Close();
  return true;
}

void surfaceroutingclass::WriteBlock(std::FILE* file) const {
  // The words in brackets are for people reading the file; the reader uses the numbers in front of
  // them.
  std::fprintf(file, "[%s]\n%d (number of subasins)\n%d (number of tracers)\n", kModuleName, nzones,
               static_cast<int>(tracerCount));
  for (int t = 0; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int s = 1; s <= nzones; ++s) {
      const auto b = static_cast<std::size_t>(s);
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", s, maxzeit[b], s);
      // Zones count from 1, so slot 0 of each record list is not stored. QD and QI alternate
      // within a zone, as ReadBlock expects.
      for (int z = 1; z <= maxzeit[b]; ++z)
        for (const auto* zones : {&zoneQD, &zoneQI}) {
          const ZoneRecord& r = (*zones)[i][b][static_cast<std::size_t>(z)];
          std::fprintf(
              file,
              "%.17g %.17g %.17g %.17g %.17g (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n", r.n,
              r.sx, r.zonenwert, r.rel, r.RelCellSum, zones == &zoneQD ? "QD" : "QI");
        }
      std::fprintf(file, "%.17g (QDd[%d][%d])\n", qdd[i][b], t, s);
      std::fprintf(file, "%.17g (QIi[%d][%d])\n", qii[i][b], t, s);
    }
  }
  std::fputc('\n', file);
}

bool surfaceroutingclass::CheckStoredValue(double stored, double expected,
                                           const std::string& label) {
  // The tolerance is relative to the stored value: 200 against 200.001 differs by 5e-6 and passes,
  // 200.01 differs by 5e-5 and is reported. A stored zero cannot be divided by and needs an exact
  // zero. NaN fails the comparison and is reported too.
  const bool same = stored != 0 ? std::fabs((stored - expected) / stored) <= 1e-5 : expected == 0;
  if (!same) ReportStateMismatch(label, expected, stored);
  return same;
}

void surfaceroutingclass::ReportStateMismatch(const std::string& label, double current,
                                              double stored, std::string_view facts) {
  Fatal(*log, error_code::kStateMismatch, "error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
        "\nKalmo throws...", facts);
}

void surfaceroutingclass::ReportUnreadable(const std::string& label, double current,
                                           std::string_view facts) {
  // Uses the same error code as a mismatch; only the text tells the two cases apart.
  Fatal(*log, error_code::kStateMismatch, "error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", current,
        "\nbut value in storage file is: not readable\nKalmo throws...", facts);
}
