// The control-file section "[<input name>]" of an interpolator, read line by
// line in the order of its lines.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "framework/diagnostics_log.h"
#include "meteo/meteoint.h"

namespace {

// Reads values off a line as scanf reads them: each value after any white
// space, a number as its longest valid start; the first failure ends the line.
class ScanLine {
 public:
  explicit ScanLine(std::string line) : line_(std::move(line)), p_(line_.c_str()) {}
  bool Number(double& value) {
    if (failed_) return false;
    char* end = nullptr;
    const double v = std::strtod(p_, &end);
    return Take(end, [&] { value = v; });
  }
  bool Integer(int& value) {
    if (failed_) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p_, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) end = const_cast<char*>(p_);
    return Take(end, [&] { value = static_cast<int>(v); });
  }
  bool Word(std::string& value) {
    if (failed_) return false;
    const char* start = p_;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
    const char* end = start;
    while (*end != '\0' && *end != ' ' && !(*end >= '\t' && *end <= '\r')) ++end;
    if (end == start) return Take(const_cast<char*>(p_), [] {});
    value.assign(start, end);
    return Take(const_cast<char*>(end), [] {});
  }

 private:
  template <typename Store>
  bool Take(char* end, Store store) {
    if (end == p_) {
      failed_ = true;
      return false;
    }
    store();
    p_ = end;
    return true;
  }
  std::string line_;
  const char* p_;
  bool failed_ = false;
};

}  // namespace

std::string meteointerpol::ReadWholeLine() {
  std::string line;
  controlFile.ReadLine(line);
  return line;
}

void meteointerpol::ReadStationFileLines() {
  for (int i = 0; i < stationFileCount; ++i) {
    StationFile& file = StationSlot(i);
    file.sectionLine = ReadWholeLine();
    if (!ScanLine(file.sectionLine).Word(file.fileName)) {
      *log << "FATAL: error reading station data file name nr. " << i << " for interpolation of "
           << name << "[end-entry]";
      throw 49;
    }
    // The count may stand anywhere on the line, its comment included.
    constexpr std::string_view kKey = "AdditionalColumns=";
    file.additionalColumns = 0;
    const std::size_t key = file.sectionLine.find(kKey);
    if (key == std::string::npos) continue;
    ScanLine(file.sectionLine.substr(key + kKey.size())).Integer(file.additionalColumns);
    if (file.additionalColumns < 0) ThrowControlFileError("AdditionalColumns= in ", name);
  }
}

void meteointerpol::ReadMethodLine() {
  const int m = interpolationMethod;
  if (m >= 1 && m <= 8) {
    std::string regressionName;
    if (!ScanLine(ReadWholeLine()).Word(regressionName))
      ThrowControlFileError("name of the regression file in ", name);
    regressionFile.fileName = regressionName;
  } else if (m == 9) {
    ScanLine line(ReadWholeLine());
    if (!(line.Number(gifF1) && line.Number(gifX1) && line.Integer(gifThreshold) &&
          line.Number(gifF2) && line.Number(gifX2))) {
      *log << "FATAL: error reading the required 5 GIF-Mapping parameters f1 "
              "(default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
              "(default=6.00e-006), x2 (0.098) for interpolation of "
           << name << "[end-entry]";
      throw 49;
    }
  } else if (m == 10 || m == 11) {
    ScanLine line(ReadWholeLine());
    if (!(line.Number(lowerInversion) && line.Number(upperInversion) && line.Number(tolerance) &&
          line.Integer(overlap) && line.Number(clusterRange))) {
      *log << "FATAL: error reading the required 5 or 6 regression parameters <lower "
              "inversion> <upper inversion> <tolerance> <overlap> <clusterrange> [<lapse rate "
              "above upper inversion>] for interpolation of "
           << name << "[end-entry]";
      throw 49;
    }
    if (!line.Number(lapseRate)) lapseRate = kNodata;
  } else if (m == 12) {
    ScanLine line(ReadWholeLine());
    double values[3] = {kNodata, kNodata, kNodata};
    int count = 0;
    while (count < 3 && line.Number(values[count])) ++count;
    if (count == 3 && line.Word(lapseRateType)) ++count;
    if (count == 0 || count == 2) {
      *log << "FATAL: error reading the required parameter \"lapse rate\" and/or optional "
              "parameters inversion_hight and fix upper lapse rate for interpolation of "
           << name << "[end-entry]";
      throw 49;
    }
    if (count < 3) values[1] = values[2] = kNodata;
    lapseRate = values[0];
    upperInversion = values[1];
    fixedUpperLapseRate = values[2];
    precipitationType = lapseRateType.find("P-type") != std::string::npos ? 1 : 0;
  }
}

void meteointerpol::ReadScenarios() {
  ReadParameterLine(controlFile, SzenUse, "SzenUse in ");
  if (SzenUse != 1) return;
  ReadParameterLine(controlFile, SzenMeth, "SzenMeth in ");
  if (SzenMeth == 5 || SzenMeth == 6) {
    for (int month = 1; month <= 12; ++month) {
      if (!controlFile.ReadToken(scenarioGridFiles[static_cast<std::size_t>(month)])) {
        *log << "FATAL: error in control file: scenario grid for month " << month << " in " << name
             << " not found!\nThere have to be exactly 12 filenames after the sceario "
                "application mode\nreferring to each of the 12 months if using scenario "
                "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed "
                "there\n (for backwards compatibility reasons)"
             << "[end-entry]";
        throw 17;
      }
      controlFile.ReadRestOfLine();
    }
    return;
  }
  ReadParameterLine(controlFile, SzenNum, "SzenNum in ");
  if (SzenNum < 0) ThrowControlFileError("SzenNum in ", name);
  scenarioTable.assign(static_cast<std::size_t>(SzenNum) + 1, {});
  for (int row = 1; row <= SzenNum; ++row) {
    auto& values = scenarioTable[static_cast<std::size_t>(row)];
    for (int column = 1; column <= 14; ++column) {
      double v = 0;
      if (!controlFile.ReadDouble(v)) {
        *log << "FATAL: error! scenario-data row " << row << ", column " << column << " in " << name
             << ": read error!"
             << "[end-entry]";
        throw 48;
      }
      // Percentages become factors.
      values[static_cast<std::size_t>(column)] = SzenMeth == 3 && column >= 3 ? v / 100 + 1 : v;
    }
    controlFile.ReadRestOfLine();
  }
}

void meteointerpol::ReadInterpolationSection() {
  if (!controlFile.Open(controlFilePath)) {
    *log << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw 28;
  }
  SeekSection("[" + name + "]", true);

  ReadParameterLine(controlFile, interpolationMethod,
                    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] "
                    "7 [bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 "
                    "[IDW + EDR from station data] 12 [Thiessen combines with elevation "
                    "gradient] for ");
  stationFileCount = interpolationMethod == 6 || interpolationMethod == 8 ? 2 : 1;
  ReadStationFileLines();
  ReadMethodLine();

  ReadParameterLine(controlFile, resultGridName, "name of the result grid in ");
  ReadParameterLine(controlFile, writeCode, "grid write code for result grid in ");
  ReadParameterLine(controlFile, scalingFactor, "scaling factor for ");
  ReadParameterPair(controlFile, statisticFileName, statisticCode,
                    "name of the statistic result file in ");
  ReadParameterLine(controlFile, stationNodata, "nodata value in ");
  nodataInteger = std::isnan(stationNodata)
                      ? 0
                      : static_cast<int>(std::clamp(std::trunc(stationNodata), double{INT_MIN},
                                                    double{INT_MAX}));
  ReadParameterLine(controlFile, idwWeight, "idw-weight in ");
  ReadParameterLine(controlFile, idwFraction,
                    "fraction of idw on weighted interpolation (method 3)");
  ReadParameterLine(controlFile, maximumDistance, "maximum distance in ");
  ReadParameterLine(controlFile, anisotropySlope,
                    "slope of the main axis of the anisotropy ellipse in ");
  ReadParameterLine(controlFile, anisotropyRatio, "anisotropy b/a in ");
  // The prompts of the next three lines do not say what the lines hold.
  ReadParameterLine(controlFile, lowerLimit, "lower limit of results in ");
  ReadParameterLine(controlFile, lowerReplacement, "upper limit of results in ");
  ReadParameterLine(controlFile, upperLimit, "lower replacement for limit-exceeding results in ");
  ReadParameterLine(controlFile, upperReplacement,
                    "upper replacement for limit-exceeding results in ");
  ReadScenarios();
  // Weights of code 2000 (1/d^2) compare squared distances with the radius.
  if (SquaredRadius()) maximumDistance *= maximumDistance;
  controlFile.Close();
}
