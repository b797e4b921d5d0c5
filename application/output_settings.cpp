// The model-wide settings of the expanded control file: [output_interval]
// with its keyword lines, [output_list], [coordinates], [meteo_data_count]
// and [meteo_names].
#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "application/defltuzr.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/unknown_keyword.h"
#include "framework/value_check.h"

namespace {

constexpr const char* kAscii = "WriteAsciiGrids";
constexpr const char* kDouble = "WriteDoubleGrids";
constexpr const char* kInput = "InitialStateDirectory";
constexpr const char* kOutput = "DefaultOutputDirectory";
constexpr std::string_view kKeywords[] = {kAscii, kDouble, kInput, kOutput};
constexpr const char* kKeywordSection = "section [output_interval]";

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

std::string FirstWord(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_first_of(" \t", start) - start);
}

// The keyword the line names whole, null for none: the text before its '='
// or, without one, its first word.
const char* KeywordOf(const std::string& keyword) {
  for (const std::string_view known : kKeywords)
    if (keyword == known) return known.data();
  return nullptr;
}

// A whole number after the '=' switches on unless it is 0 ("1.0" is 1);
// what follows it is a comment.
bool ReadSwitch(DiagnosticsLog& log, const char* keyword, const std::string& value,
                const ControlFileLine& at) {
  const std::string word = FirstWord(value);
  std::int64_t number = 0;
  if (!number_word::ParseWhole(word, number))
    RefuseWord(log, error_code::kControlFile, ControlFileValuePlace(at, "[output_interval]"),
               keyword, word, "a whole number (0 off, any other on)");
  return number != 0;
}

}  // namespace

void defaultini::ReadOutputSettings(const std::string& path) {
  if (!controlFile.Open(path)) {
    Fatal(*log, error_code::kControlFileOpen, "Error opening ", path);
  }
  OutputSettings read;
  ReadOutputInterval(read);
  ReadOutputKeywordLines();
  ReadOutputList();
  ReadCoordinates(read);
  ReadInputNames(read);
  controlFile.Close();
  output_ = std::move(read);
}

void defaultini::ReadCoordinates(OutputSettings& read) {
  SeekSection("[coordinates]", true);
  const std::size_t latitudeAt = controlFile.Tell();
  for (auto [value, label] : {std::pair{&read.latitude, "geographic latitude"},
                              {&read.longitude, "geographic longitude"},
                              {&read.referenceMeridian, "reference meridian"},
                              {&read.timeShift, "time shift of data time to lokal time"}}) {
    const std::size_t start = controlFile.Tell();
    NoteLabelledRead(CurrentSection(), label);
    if (!controlFile.ReadDouble(*value)) {
      RequireNumberWord(controlFile, start, label, false);
      ThrowControlFileError(label, "");
    }
    NoteLabelledValue(CurrentSection(), label, controlFile.WordStart(start), controlFile.Tell());
    WarnNumberInComment(controlFile, start, controlFile.ReadRestOfLine(), label);
  }
  // A latitude beyond the poles (47.05 typed as 470.5) gave the sun of no
  // place on earth to every step without a word.
  RequireValue(
      *log, read.latitude, ValueCheck::Between(-90, 90),
      [&] { return ControlFileValuePlace(controlFile, latitudeAt, "[coordinates]"); },
      "geographic latitude");
}

void defaultini::ReadInputNames(OutputSettings& read) {
  SeekSection("[meteo_data_count]", true);
  const std::size_t start = controlFile.Tell();
  NoteLabelledRead(CurrentSection(), "number of meteorological variables");
  if (!controlFile.ReadInt(read.meteoInputCount)) {
    RequireNumberWord(controlFile, start, "number of meteorological variables", true);
    ThrowControlFileError("number of meteorological variables", "");
  }
  NoteLabelledValue(CurrentSection(), "number of meteorological variables",
                    controlFile.WordStart(start), controlFile.Tell());
  // A negative count ended the set-up later with no word of the cause.
  RequireValue(
      *log, read.meteoInputCount, ValueCheck::AtLeast(0),
      [&] { return ControlFileValuePlace(controlFile, start, "[meteo_data_count]"); },
      "number of meteorological variables");

  SeekSection("[meteo_names]", true);
  std::vector<std::string>& names = read.meteoNames;
  try {
    names.assign(static_cast<std::size_t>(std::max(read.meteoInputCount, 0)) + 1, std::string());
  } catch (const std::bad_alloc&) {
    ThrowAllocError(1);
  }
  if (read.meteoInputCount > 0)
    NoteLabelledRead(CurrentSection(), "name of meteorological variable");
  for (int i = 1; i <= read.meteoInputCount; ++i) {
    const std::size_t at = controlFile.Tell();
    RefuseKeywordLineAt(controlFile, at, "name of meteorological variable");
    // A count above the names listed took the next section's head, or
    // nothing, for a name, and the input's section was sought under it.
    if (!controlFile.ReadToken(names[i]) || names[i].starts_with('['))
      ThrowControlFileErrorAt(controlFile, at,
                              "name of meteorological variable " + std::to_string(i) + " of " +
                                  std::to_string(read.meteoInputCount) +
                                  " given in [meteo_data_count] (" + std::to_string(i - 1) +
                                  " listed in [meteo_names])",
                              "");
    NoteLabelledValue(CurrentSection(), "name of meteorological variable",
                      controlFile.WordStart(at), controlFile.Tell());
    if (names[i].size() > kMaxMeteoName)
      ThrowControlFileError("name of meteorological variable " + std::to_string(i) +
                                " of at most " + std::to_string(kMaxMeteoName) + " characters",
                            "");
    controlFile.ReadRestOfLine();
  }
}

void defaultini::ReadOutputInterval(OutputSettings& read) {
  SeekSection("[output_interval]", true);
  const std::size_t start = controlFile.Tell();
  NoteLabelledRead(CurrentSection(), "output interval");
  if (!controlFile.ReadInt(read.outputInterval)) {
    RequireNumberWord(controlFile, start, "output interval", true);
    ThrowControlFileError("output control", "");
  }
  NoteLabelledValue(CurrentSection(), "output interval", controlFile.WordStart(start),
                    controlFile.Tell());
  WarnNumberInComment(controlFile, start, controlFile.ReadRestOfLine(), "output interval");
  // Every model object announces its steps at multiples of the interval.
  if (read.outputInterval == 0) {
    Fatal(*log, error_code::kControlFile,
          "error in control file, [output_interval]: the output interval must not be 0");
  }
  // Values 2 to 4 are optional: a missing one keeps 0, but a number
  // mistyped is no missing value.
  int value = 0;
  ReadOptionalOutputValue(value, "search radius warning");
  read.searchRadiusWarning = (value < 0 || value > 1) ? 1 : value;
  value = 0;
  ReadOptionalOutputValue(value, "third switch");
  read.thirdOutputSwitch = (value < 0 || value > 1) ? 0 : value;
  double minutes = 0;
  ReadOptionalOutputValue(minutes, "min_to_int_end");
  read.minToIntEnd = StepEndShift::FromMinutes(minutes < 0 ? 0 : minutes);
}

template <typename T>
void defaultini::ReadOptionalOutputValue(T& value, std::string_view label) {
  const std::size_t start = controlFile.Tell();
  NoteLabelledRead(CurrentSection(), label);
  // A value is left out only where the section ends; the next section's
  // head is left for the keyword lines to end at.
  if (controlFile.SectionEndsAt(start)) {
    NoteDefaultTaken(label, static_cast<double>(value));
    return;
  }
  constexpr bool whole = std::is_same_v<T, int>;
  bool read = false;
  if constexpr (whole)
    read = controlFile.ReadInt(value);
  else
    read = controlFile.ReadDouble(value);
  if (!read) {
    RequireNumberWord(controlFile, start, label, whole);
    // Another word ("hourly") was taken for a value left out: 0, unsaid.
    RefuseWord(*log, error_code::kControlFile,
               ControlFileValuePlace(controlFile, start, "[output_interval]"), label,
               controlFile.WordAt(start),
               std::string(whole ? number_word::kWholeNumber : number_word::kNumber) +
                   " (a value may be left out only at the section's end)");
  }
  NoteLabelledValue(CurrentSection(), label, controlFile.WordStart(start), controlFile.Tell());
  WarnNumberInComment(controlFile, start, controlFile.ReadRestOfLine(), label);
}

// The keyword lines follow the fourth value directly and end at the first
// empty or blank line or at the head of the next section.
void defaultini::ReadOutputKeywordLines() {
  NoteLabelledReads(CurrentSection(), kKeywords);
  std::set<std::string_view> given;
  std::string line;
  for (int lineAt = controlFile.LineOf(controlFile.Tell()); controlFile.ReadLine(line);
       lineAt = controlFile.LineOf(controlFile.Tell())) {
    const ControlFileLine at{controlFile.Path(), lineAt};
    line = Trimmed(line);
    if (line.empty() || line.starts_with('[')) return;
    const std::size_t equals = line.find('=');
    const std::string written =
        equals == std::string::npos ? FirstWord(line) : Trimmed(line.substr(0, equals));
    const char* keyword = KeywordOf(written);
    if (!keyword) {
      // A line of the form "keyword = value", or a word like a keyword, was
      // meant to set the format or a directory of every output.
      if (equals != std::string::npos || ResemblesKeyword(written, kKeywords))
        RefuseUnknownKeyword(*log, error_code::kControlFile, {controlFile.Path(), kKeywordSection},
                             written, kKeywords);
      WarnUnknownKeyword(*log, {controlFile.Path(), kKeywordSection}, written, kKeywords,
                         "the line \"" + line + "\" after the four values is passed over");
      continue;
    }
    // Without its '=' the keyword read the line itself as its value.
    if (equals == std::string::npos) ThrowControlFileError(std::string("'=' after ") + keyword, "");
    // A keyword given twice leaves open which value the user meant.
    if (!given.insert(keyword).second)
      Fatal(*log, error_code::kControlFile, "error in control file, [output_interval]: ", keyword,
            " is given twice; only one line may give its value");
    FileSettings& files = FilesUnderSetUp();
    const std::string value = line.substr(equals + 1);
    if (keyword == kAscii) {
      files.asciiGrids = ReadSwitch(*log, keyword, value, at);
    } else if (keyword == kDouble) {
      files.doubleGrids = ReadSwitch(*log, keyword, value, at);
    } else if (keyword == kInput) {
      ReadDirectory(keyword, value, initialStateDirectory_, files.inputDirectory);
      initialStateDirectoryLine_ = lineAt;
    } else {
      ReadDirectory(keyword, value, defaultOutputDirectory_, files.outputDirectory);
      defaultOutputDirectoryLine_ = lineAt;
    }
  }
}

void defaultini::ReadDirectory(const char* keyword, const std::string& value,
                               std::string& directory, const std::string*& field) {
  directory = FirstWord(value);
  if (directory.size() > kMaxTextLength)
    ThrowControlFileError(
        std::string(keyword) + " of at most " + std::to_string(kMaxTextLength) + " characters", "");
  field = &directory;
}

void defaultini::ReadOutputList() {
  SeekSection("[output_list]", true);
  int count = 0;
  constexpr const char* kCount = "number of subbasins in output list";
  NoteLabelledRead(CurrentSection(), kCount);
  const std::size_t countAt = controlFile.WordStart(controlFile.Tell());
  RefuseKeywordLineAt(controlFile, countAt, kCount);
  if (!controlFile.ReadInt(count)) {
    RequireNumberWord(controlFile, countAt, kCount, true);
    ThrowControlFileError(kCount, "");
  }
  NoteLabelledValue(CurrentSection(), kCount, countAt, controlFile.Tell());
  // A negative count listed no zone, and the tables of types 5 and 6 went
  // without the zones meant.
  RequireValue(
      *log, count, ValueCheck::AtLeast(0),
      [&] { return ControlFileValuePlace(controlFile, countAt, "[output_list]"); }, kCount);
  // Codes are read as they come, so that a count larger than the list ends
  // in the read error rather than in a huge allocation.
  std::vector<int> codes(1, 0);
  for (int i = 1; i <= count; ++i) {
    int code = 0;
    const std::size_t codeAt = controlFile.WordStart(controlFile.Tell());
    RefuseKeywordLineAt(controlFile, codeAt, "codes in output-list");
    if (!controlFile.ReadInt(code)) {
      RequireNumberWord(controlFile, codeAt, "codes in output-list", true);
      ThrowControlFileError("codes in output-list", "");
    }
    NoteLabelledValue(CurrentSection(), "codes in output-list", codeAt, controlFile.Tell());
    controlFile.ReadRestOfLine();
    codes.push_back(code);
  }
  SetListedZones(count, codes);
  for (int i = 2; i <= count; ++i) {
    if (codes[i] > codes[i - 1]) continue;
    Fatal(*log, error_code::kOutputListOrder,
          "\nError in control file: order of subbasin codes in output_list!\n"
          "if output should be written for a specified set of subbasins,\n"
          "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
          "than the codes has to be arranged in ascendend order\n.look in [output_list]\n");
  }
}
