// The control-file section "[<input name>]" of an interpolator, read line by
// line in the order of its lines.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <sstream>

#include "framework/closest_names.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/unknown_keyword.h"
#include "framework/value_check.h"
#include "meteo/meteoint.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the values of a line word by word, each read whole by the number
// reader; the first failure ends the line. A word meant as a number that is
// none ("0,02", "50x", "inf") is no value, and the word is kept for the
// message.
class ScanLine {
 public:
  explicit ScanLine(std::string line) : line_(std::move(line)) {}
  bool Number(double& value) {
    return Take([&](std::string_view word) {
      // 1e999 is no parameter: it would run every cell's value into inf.
      return number_word::ParseDecimal(word, value) && std::isfinite(value);
    });
  }
  bool Integer(int& value) {
    return Take([&](std::string_view word) { return number_word::ParseInt(word, value); });
  }
  // The word meant as a number that ended the line; empty when none did.
  const std::string& GluedWord() const { return glued_; }
  bool Word(std::string& value) {
    return Take([&](std::string_view word) {
      value = word;
      return true;
    });
  }

 private:
  template <typename Parse>
  bool Take(Parse parse) {
    if (failed_) return false;
    std::size_t start = position_;
    while (start < line_.size() && IsBlank(line_[start])) ++start;
    std::size_t end = start;
    while (end < line_.size() && !IsBlank(line_[end])) ++end;
    const std::string_view word = std::string_view(line_).substr(start, end - start);
    if (!word.empty() && parse(word)) {
      position_ = end;
      return true;
    }
    failed_ = true;
    if (number_word::MeantAsNumber(word)) glued_ = word;
    return false;
  }
  std::string line_;
  std::size_t position_ = 0;
  bool failed_ = false;
  std::string glued_;
};

// A word meant as a number on a method's line that is none: read by its
// head it gave 0 of the lapse rate "0,02", or the line read as shorter.
void RefuseGluedNumber(DiagnosticsLog& log, const std::string& input, const ScanLine& line,
                       std::string_view what, const ControlFileLine& at) {
  if (line.GluedWord().empty()) return;
  RefuseWord(log, error_code::kStationFileName, ControlFileValuePlace(at, "[" + input + "]"), what,
             line.GluedWord());
}

// The words of a station file line after the file name that were meant as
// its count of additional columns but are no "AdditionalColumns=<n>": the
// count stayed 0 and the file's extra columns were read as stations.
void RefuseMistypedColumnCount(DiagnosticsLog& log, const std::string& path,
                               const std::string& input, const std::string& line) {
  static constexpr std::string_view kKey[] = {"AdditionalColumns"};
  std::istringstream words(line);
  std::string word;
  words >> word;  // the file name
  while (words >> word) {
    if (word.find("AdditionalColumns=") != std::string::npos) continue;
    const std::string key = word.substr(0, word.find('='));
    const int distance = NameDistance(key, kKey[0]);
    if (distance > 0 && 3 * distance > static_cast<int>(kKey[0].size())) continue;
    const std::string where = "section [" + input + "], station file line";
    if (key == kKey[0])
      RefuseWord(log, error_code::kControlFile, "control file, " + where, kKey[0], line,
                 "AdditionalColumns=<n> without blanks around the '='");
    RefuseUnknownKeyword(log, error_code::kControlFile, {path, where}, key, kKey);
  }
}

// Method 12's type word: "P-type" keeps a station value of 0 at 0 (no rain
// where the nearest station had none); other words add the lapse rate to
// it. A word like P-type but for case or separators was meant for it and is
// refused; any other is named.
int PrecipitationType(DiagnosticsLog& log, const std::string& path, const std::string& input,
                      const std::string& word) {
  static constexpr std::string_view kType[] = {"P-type"};
  if (word.find(kType[0]) != std::string::npos) return 1;
  std::string plain;
  for (const char c : word)
    if (c != '-' && c != '_')
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string where = "section [" + input + "], lapse rate type";
  if (plain.find("ptype") != std::string::npos)
    RefuseUnknownKeyword(log, error_code::kStationFileName, {path, where}, word, kType);
  WarnUnknownKeyword(log, {path, where}, word, kType,
                     "the lapse rate is added to every station value, also to a value of 0");
  return 0;
}

}  // namespace

std::string meteointerpol::ReadWholeLine(std::string_view label) {
  std::string line;
  wholeLineAt_ = controlFile.LineOf(controlFile.Tell());
  const std::size_t start = controlFile.Tell();
  RefuseKeywordLineAt(controlFile, start, label);
  controlFile.ReadLine(line);
  NoteLabelledValue(CurrentSection(), label, start, start + line.size());
  return line;
}

void meteointerpol::ReadStationFileLines(MeteoInputSettings& s) {
  for (int i = 0; i < s.StationFileCount(); ++i) {
    StationFileLine& file = s.stationFiles[static_cast<std::size_t>(i)];
    file.line = ReadWholeLine("station data file name");
    if (!ScanLine(file.line).Word(file.fileName))
      RefuseMethodLine("error reading station data file name nr. " + std::to_string(i) +
                           " for interpolation of " + name,
                       "station data file name", file.line, "the name of a station file");
    RefuseMistypedColumnCount(*log, controlFile.Path(), name, file.line);
    // The count may stand anywhere on the line, its comment included.
    constexpr std::string_view kKey = "AdditionalColumns=";
    NoteLabelledRead(CurrentSection(), "AdditionalColumns");
    file.additionalColumns = 0;
    const std::size_t key = file.line.find(kKey);
    if (key == std::string::npos) {
      NoteDefaultTaken("AdditionalColumns", 0.0);
      continue;
    }
    // A word after the key is no count of 0: its columns would be read as
    // the stations' values.
    const std::string after = file.line.substr(key + kKey.size());
    if (!ScanLine(after).Integer(file.additionalColumns)) {
      std::string word;
      ScanLine(after).Word(word);
      RefuseWord(*log, error_code::kControlFile,
                 ControlFileValuePlace(WholeLineRead(), "[" + name + "]"), kKey, word,
                 "a whole number >= 0");
    }
    if (file.additionalColumns < 0) ThrowControlFileError("AdditionalColumns= in ", name);
  }
}

void meteointerpol::ReadMethodLine(MeteoInputSettings& s) {
  const InterpolationMethod m = s.method;
  if (NamesRegressionFile(m)) {
    if (!ScanLine(ReadWholeLine("name of the regression file in ")).Word(s.regressionFileName))
      ThrowControlFileError("name of the regression file in ", name);
  } else if (ReadsGridList(m)) {
    const std::string text = ReadWholeLine("GIF-Mapping parameters");
    ScanLine line(text);
    const bool read = line.Number(s.gifF1) && line.Number(s.gifX1) &&
                      line.Integer(s.gifThreshold) && line.Number(s.gifF2) && line.Number(s.gifX2);
    RefuseGluedNumber(*log, name, line, "GIF-Mapping parameters", WholeLineRead());
    if (!read)
      RefuseMethodLine(
          "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
          "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
          "interpolation of " +
              name,
          "GIF-Mapping parameters", text,
          "five numbers: f1, x1, the threshold (a whole number), f2 and x2");
  } else if (FitsStepRegression(m)) {
    const std::string text = ReadWholeLine("regression parameters");
    ScanLine line(text);
    const bool read = line.Number(s.lowerInversion) && line.Number(s.upperInversion) &&
                      line.Number(s.tolerance) && line.Integer(s.overlap) &&
                      line.Number(s.clusterRange);
    RefuseGluedNumber(*log, name, line, "regression parameters", WholeLineRead());
    if (!read)
      RefuseMethodLine(
          "error reading the required 5 or 6 regression parameters <lower inversion> <upper "
          "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] "
          "for interpolation of " +
              name,
          "regression parameters", text,
          "five or six numbers: lower inversion, upper inversion, tolerance, overlap (a whole "
          "number), cluster range [, lapse rate above the upper inversion]");
    if (!line.Number(s.lapseRate)) s.lapseRate = kNodata;
    RefuseGluedNumber(*log, name, line, "regression parameters", WholeLineRead());
  } else if (m == InterpolationMethod::kThiessenWithLapseRate) {
    const std::string text = ReadWholeLine("lapse rate parameters");
    ScanLine line(text);
    double values[3] = {kNodata, kNodata, kNodata};
    int count = 0;
    while (count < 3 && line.Number(values[count])) ++count;
    if (count == 3 && line.Word(s.lapseRateType)) ++count;
    RefuseGluedNumber(*log, name, line, "lapse rate parameters", WholeLineRead());
    if (count == 0 || count == 2)
      RefuseMethodLine(
          "error reading the required parameter \"lapse rate\" and/or optional parameters "
          "inversion_hight and fix upper lapse rate for interpolation of " +
              name,
          "lapse rate parameters", text,
          "a lapse rate, or a lapse rate, an inversion height and the lapse rate above it, then "
          "perhaps a type word");
    if (count < 3) values[1] = values[2] = kNodata;
    s.lapseRate = values[0];
    s.upperInversion = values[1];
    s.fixedUpperLapseRate = values[2];
    s.precipitationType =
        count == 4 ? PrecipitationType(*log, controlFile.Path(), name, s.lapseRateType) : 0;
  }
}

void meteointerpol::ReadScenarios(MeteoInputSettings& s) {
  ReadParameterLine(controlFile, s.SzenUse, "SzenUse in ");
  if (s.SzenUse != 1) return;
  ReadParameterLine(controlFile, s.SzenMeth, "SzenMeth in ");
  if (s.ScenarioGrids()) {
    for (int month = 1; month <= 12; ++month) {
      const std::size_t start = controlFile.WordStart(controlFile.Tell());
      RefuseKeywordLineAt(controlFile, start, "scenario grid for month");
      std::string& file = s.scenarioGridFiles[static_cast<std::size_t>(month)];
      // A section head read as the grid of a month: a line of the twelve
      // was left out, and the grid would be looked for only in that month.
      if (!controlFile.ReadToken(file) || file.starts_with('['))
        Fatal(*log, error_code::kControlFile, "error in control file: scenario grid for month ",
              month, " in ", name,
              " not found!\nThere have to be exactly 12 filenames after the sceario "
              "application mode\nreferring to each of the 12 months if using scenario "
              "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed "
              "there\n (for backwards compatibility reasons)\n",
              ControlFileValuePlace(controlFile, start, "[" + name + "]"),
              ", scenario grid for month ", month, ": \"", controlFile.WordAt(start),
              "\" read, expected the name of a grid file");
      NoteLabelledValue(CurrentSection(), "scenario grid for month", start, controlFile.Tell());
      controlFile.ReadRestOfLine();
    }
    return;
  }
  ReadParameterLine(controlFile, s.SzenNum, "SzenNum in ");
  if (s.SzenNum < 0) ThrowControlFileError("SzenNum in ", name);
  s.scenarioTable.assign(static_cast<std::size_t>(s.SzenNum) + 1, {});
  for (int row = 1; row <= s.SzenNum; ++row) {
    auto& values = s.scenarioTable[static_cast<std::size_t>(row)];
    const std::size_t start = controlFile.WordStart(controlFile.Tell());
    RefuseKeywordLineAt(controlFile, start, "scenario-data row");
    for (int column = 1; column <= 14; ++column) {
      double v = 0;
      const std::size_t at = controlFile.WordStart(controlFile.Tell());
      if (!controlFile.ReadDouble(v))
        Fatal(*log, error_code::kScenarioRow, "error! scenario-data row ", row, ", column ", column,
              " in ", name, ": read error!\n",
              ControlFileValuePlace(controlFile, at, "[" + name + "]"), ", scenario-data row: \"",
              controlFile.WordAt(at),
              "\" read, expected a number (x, y and twelve monthly changes a row)");
      // Percentages become factors.
      values[static_cast<std::size_t>(column)] = s.SzenMeth == 3 && column >= 3 ? v / 100 + 1 : v;
    }
    NoteLabelledValue(CurrentSection(), "scenario-data row", start, controlFile.Tell());
    controlFile.ReadRestOfLine();
  }
}

// A lower limit above the upper one replaces every value of every step by one
// of the two replacements, whatever the stations say.
void meteointerpol::RequireOrderedLimits(const MeteoInputSettings& s, std::size_t upperAt) const {
  if (s.lowerLimit <= s.upperLimit) return;
  const std::string expected = "a number >= the lower limit " + ValueText(s.lowerLimit);
  RefuseValue(*log, ControlFileValuePlace(controlFile, upperAt, "[" + name + "]"),
              "upper limit of results", ValueText(s.upperLimit),
              ValueCheck::AtLeast(s.lowerLimit).Expecting(expected));
}

void meteointerpol::RefuseMethodLine(std::string_view message, std::string_view label,
                                     std::string_view line, std::string_view expected) const {
  Fatal(*log, error_code::kStationFileName, message, "\n",
        ControlFileValuePlace(WholeLineRead(), "[" + name + "]"), ", ", label, ": \"", line,
        "\" read, expected ", expected);
}

std::string meteointerpol::ReadPlacedValue(double& value, std::string_view label) {
  const std::size_t at = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, value, label);
  std::string key(label);
  key.resize(key.size() - std::string_view(" in ").size());
  return ControlFileValuePlace(controlFile, at, "[" + name + "]") + ", " + key + ": " +
         controlFile.WordAt(at) + " read";
}

MeteoInputSettings meteointerpol::ReadSection() {
  MeteoInputSettings s;
  int method = 0;
  const std::size_t methodAt = controlFile.Tell();
  ReadParameterLine(controlFile, method,
                    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] "
                    "7 [bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 "
                    "[IDW + EDR from station data] 12 [Thiessen combines with elevation "
                    "gradient] for ");
  s.method = MethodFromNumber(method);
  // The method decides which lines follow: an unknown one's would be read
  // as other lines and refused under their names. It is refused once the
  // result grid is registered.
  if (!IsKnownMethod(s.method)) {
    methodPlace_ = ControlFileValuePlace(controlFile, methodAt, "[" + name + "]");
    return s;
  }
  ReadStationFileLines(s);
  ReadMethodLine(s);

  ReadParameterLine(controlFile, s.resultGridName, "name of the result grid in ");
  ReadParameterLine(controlFile, s.writeCode, "grid write code for result grid in ",
                    ValueCheck::WriteCode());
  ReadParameterLine(controlFile, s.scalingFactor, "scaling factor for ");
  ReadParameterPair(controlFile, s.statisticFileName, s.statisticCode,
                    "name of the statistic result file in ");
  // A negative N (-9999 written as a nodata value) made every station value
  // missing in every step.
  ReadParameterLine(controlFile, s.stationNodata, "nodata value in ",
                    ValueCheck::AtLeast(0).Expecting(
                        "a number >= 0 (station values below -N or above N are missing)"));
  s.nodataInteger = static_cast<int>(std::min(std::trunc(s.stationNodata), double{INT_MAX}));
  ReadParameterLine(controlFile, s.idwWeight, "idw-weight in ");
  // The methods that weight the distance weighting against a regression
  // take a share of it: another value extrapolated beyond both.
  const bool weighted = s.method == InterpolationMethod::kIdwWithRegressionFile ||
                        s.method == InterpolationMethod::kIdwWithStationRegression;
  ReadParameterLine(controlFile, s.idwFraction,
                    "fraction of idw on weighted interpolation (method 3)",
                    weighted ? ValueCheck::Between(0, 1) : ValueCheck::Finite());
  ReadParameterLine(controlFile, s.searchRadius, "maximum distance in ");
  s.anisotropySlopeRead = ReadPlacedValue(s.anisotropySlopeDegrees,
                                          "slope of the main axis of the anisotropy ellipse in ");
  s.anisotropyRatioRead = ReadPlacedValue(s.anisotropyRatio, "anisotropy b/a in ");
  // The prompts of the next three lines do not say what the lines hold.
  ReadParameterLine(controlFile, s.lowerLimit, "lower limit of results in ");
  ReadParameterLine(controlFile, s.lowerReplacement, "upper limit of results in ");
  const std::size_t upperAt = controlFile.Tell();
  ReadParameterLine(controlFile, s.upperLimit, "lower replacement for limit-exceeding results in ");
  ReadParameterLine(controlFile, s.upperReplacement,
                    "upper replacement for limit-exceeding results in ");
  RequireOrderedLimits(s, upperAt);
  ReadScenarios(s);
  return s;
}

void meteointerpol::ReadInterpolationSection() {
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection("[" + name + "]", true);
  settings_ = ReadSection();
  controlFile.Close();
  SetGifValueMapping({.f1 = settings_.gifF1,
                      .x1 = settings_.gifX1,
                      .f2 = settings_.gifF2,
                      .x2 = settings_.gifX2,
                      .threshold = settings_.gifThreshold});
  geometry_.TakeAnisotropy(settings_.anisotropySlopeDegrees, settings_.anisotropyRatio);
  scenarioOfDay.assign(settings_.scenarioTable.size(), 0.0);
  stations_.TakeSection(Context());
}
