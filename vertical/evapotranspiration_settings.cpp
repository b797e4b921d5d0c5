/*
 * Reads the evapotranspiration part of a control file strictly by position and turns it into one
 * checked settings record. Read takes the steps in the order of the lines: method, monthly tables,
 * coast factor, outputs, radiation coefficients and the cloudiness line. The steps share the
 * module's control file and its moving read position, so a step left out or swapped would make the
 * later ones read the wrong lines. Line starts are noted before reading, because a refusal has to
 * quote a line that the position has already passed. The checks that need several values, and the
 * sunshine threshold derived from them, come last.
 */
#include "vertical/evapotranspiration_settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/optional_statistics_line.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"
#include "submodel_base/teilmod.h"

namespace {

constexpr const char* kRule =
    "\n\n-----------------------------------------------------------------------\n";
constexpr const char* kModelHead =
    "\n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kDiffuseShare = "a diffuse share c0 from 0.05 to 0.5, then c1, c2 and c3";
constexpr const char* kSunshineCurve =
    "four coefficients of a curve, not all of CS[1]..CS[3] 0, with a root between 0 and 1";

// Must run after entries 1 to 12 are filled, since it copies from them. Month m then has
// neighbours m-1 and m+1 in the table without any wrap of the index.
void CompleteMonthly(std::array<double, 14>& t) {
  t[0] = t[12];
  t[13] = t[1];
}

}  // namespace

EvapotranspirationSettings EvapotranspirationSectionReader::Read(int layers) {
  EvapotranspirationSettings s;
  ReadMethod(s, layers);
  ReadMonthly(s.pec, "PEC", "HAMON");
  ReadMonthly(s.fh, "fh", "HAUDE");
  m_.ReadParameterLine(m_.controlFile, s.fk, "fk - Coastfactor (WENDLING) for");
  ReadOutputs(s);
  // The line starts are carried on to CheckSettings, which runs only after the cloudiness line has
  // moved the read position further.
  const CoefficientLines at = ReadCoefficients(s);
  ReadCloudinessStatistics(s);
  CheckSettings(s, at);
  // Derived after the check, so both shares lie within 0 and 1: a day share of 0.6 leaves 0.4 for
  // the night.
  s.nightFraction = 1 - s.dayFraction;
  return s;
}

void EvapotranspirationSectionReader::ReadMethod(EvapotranspirationSettings& s, int layers) {
  ControlFile& f = m_.controlFile;
  // Noted first, because the next read moves the position past the word that a refusal has to
  // quote.
  const std::size_t methodAt = f.Tell();
  m_.ReadParameterLine(f, s.method, "Methode fuer ");
  // The method decides which inputs are looked for: an unknown one is
  // refused where it stands, before the inputs are.
  if (s.method < 1 || s.method > 4)
    Fatal(*m_.log, error_code::kEvapotranspirationInput, kRadiationInputRefusal,
          ValueFacts(f, f.WordStart(methodAt), m_.CurrentSection(), "Methode", f.WordAt(methodAt),
                     "1 (Penman/Monteith), 2 (Hamon), 3 (Wendling) or 4 (Haude)")
              .substr(1));
  // Only method 1 works with several layers. The method is already known to be 1 to 4 here, so
  // this refusal concerns the combination and not the number itself.
  if (s.method > 1 && layers > 1)
    Fatal(*m_.log, error_code::kEvapotranspirationLayers, kModelHead,
          "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor "
          "unlayered Vegetation. Actual parameters: method: ",
          s.method, ", number of layers: ", layers, kRule,
          ValueFacts(f, f.WordStart(methodAt), m_.CurrentSection(), "method", f.WordAt(methodAt),
                     "1 (Penman/Monteith) with the " + std::to_string(layers) +
                         " layers of [multilayer_landuse]")
              .substr(1));
  // Only a warning: the run goes on with the chosen method. A step of 60 minutes with method 2 is
  // reported, one of 1440 is not.
  if (s.method > 1 && m_.timeInterval < 1440)
    *m_.log << "WARNING: " << kModelHead
            << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\n"
               "for daily time steps or larger. The actual time step is less than 1440 min.\n"
               "actual parameters: method: "
            << s.method << ", timestep: " << m_.timeInterval << " minutes" << kRule
            << "[end-entry]";
}

// Fills entries 1 to 12 from twelve numbers in a row, refuses a thirteenth on the same line and
// then completes entries 0 and 13. The parameter and method names serve the messages only, they do
// not search for the line.
void EvapotranspirationSectionReader::ReadMonthly(std::array<double, 14>& table,
                                                  const char* parameter, const char* method) {
  ControlFile& f = m_.controlFile;
  const std::size_t start = f.WordStart(f.Tell());
  m_.RefuseKeywordLineAt(f, start, parameter);
  for (int m = 1; m <= 12; ++m)
    if (!f.ReadDouble(table[static_cast<std::size_t>(m)]))
      Fatal(*m_.log, error_code::kEvapotranspirationMonthly, kModelHead,
            "there have to be 12 (monthly) values for the ", parameter, "-parameter for \n", method,
            "-evaporation in the control file.", kRule,
            ValueFacts(f, f.Tell(), m_.CurrentSection(), parameter, f.WordAt(f.Tell()),
                       "a number: value " + std::to_string(m) + " of the 12, one per month")
                .substr(1));
  // A 13th number on the line gave its value to the next table, and the
  // refusal fell lines below, on a file name read as a write code (a word
  // there still fails the next table's read).
  const std::size_t after = f.Tell();
  // The position after the twelfth value is compared with the start of the next word. A word on a
  // later line belongs to the next entry and is left alone, and text on the same line passes as a
  // remark; only something meant as a number there is refused.
  const std::size_t next = f.WordStart(after);
  if (f.LineOf(next) == f.LineOf(after) && number_word::MeantAsNumber(f.WordAt(after)))
    Fatal(*m_.log, error_code::kEvapotranspirationMonthly, kModelHead,
          "there have to be 12 (monthly) values for the ", parameter, "-parameter for \n", method,
          "-evaporation in the control file.", kRule,
          ValueFacts(f, next, m_.CurrentSection(), parameter, f.WordAt(after),
                     "the end of the line after the 12 values, one per month")
              .substr(1));
  NoteLabelledValue(m_.CurrentSection(), parameter, start, f.Tell());
  CompleteMonthly(table);
}

// Reads the lines of one output in their fixed order: grid name, write code, then the statistics
// name and code as a pair. The last three arguments name the entries for the reader.
void EvapotranspirationSectionReader::ReadOutput(EvapotranspirationOutput& o, const char* grid,
                                                 const char* code, const char* statistics) {
  ControlFile& f = m_.controlFile;
  m_.ReadParameterLine(f, o.gridFile, grid);
  m_.ReadParameterLine(f, o.writeCode, code, ValueCheck::WriteCode());
  m_.ReadParameterPair(f, o.statisticsFile, o.statisticsCode, statistics);
}

// The order of the calls is the order of the outputs in the control file. Swapping two of them
// would silently give one output the file names and codes of the other.
void EvapotranspirationSectionReader::ReadOutputs(EvapotranspirationSettings& s) {
  ReadOutput(s.transpiration, "Name of the ETP-Grids for ", "Writegrid ETP for ",
             "Name of ETP-stat.file for ");
  ReadOutput(s.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
             "Name of the ETR-stat.file for ");
  ReadOutput(s.evaporation, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
             "Name of the evaporation_potential-stat.files for ");
  ReadOutput(s.realEvaporation, "Name of the evaporation_real grid for ",
             "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
  ReadOutput(s.snowEvaporation, "Name of the snow evaporation grid for ",
             "Writegrid snow evaporation for    ", "Name of the snow evaporation-stat.files for ");
  ReadOutput(s.interception, "Name of the EIP-Grids for ", "Writegrid EIP for ",
             "Name of EIP-stat.file for ");
  // This entry has a statistics file but no grid, so only the pair is read.
  m_.ReadParameterPair(m_.controlFile, s.radiationStatisticsFile, s.radiationStatisticsCode,
                       "Name of the RGEX-stat.file for ");
}

EvapotranspirationSectionReader::CoefficientLines EvapotranspirationSectionReader::ReadCoefficients(
    EvapotranspirationSettings& s) {
  ControlFile& f = m_.controlFile;
  CoefficientLines at;
  at.c = f.Tell();
  const std::vector<double> c = ReadNumberLine(26, 4, "c0 c1 c2 c3");
  at.cs = f.Tell();
  const std::vector<double> cs = ReadNumberLine(27, 4, "CS[0] CS[1] CS[2] CS[3]"),
                            tau = ReadNumberLine(28, 2, "transmissivity"),
                            scale = ReadNumberLine(29, 1, "amplitude height scale"),
                            amplitude = ReadNumberLine(30, 12, "monthly amplitudes");
  // ReadNumberLine hands back exactly the count it was asked for, so the copies fill their arrays
  // and the fixed indices below exist.
  std::copy(c.begin(), c.end(), s.c.begin());
  std::copy(cs.begin(), cs.end(), s.cs.begin());
  s.tau0 = tau[0];
  s.tau1 = tau[1];
  s.heightScale = scale[0];
  // Shifted by one so that January lands in entry 1; CompleteMonthly then fills both ends.
  std::copy(amplitude.begin(), amplitude.end(), s.amplitude.begin() + 1);
  CompleteMonthly(s.amplitude);
  std::string line;
  at.fraction = f.Tell();
  m_.RefuseKeywordLineAt(f, at.fraction, "day fraction, annual variability");
  f.ReadLine(line);
  NoteLabelledValue(m_.CurrentSection(), "day fraction, annual variability", at.fraction,
                    at.fraction + line.size());
  if (!ReadWholeWords(line, {&s.dayFraction, &s.annualVariability},
                      ControlFileValuePlace(f, at.fraction, m_.CurrentSection()), "line 31"))
    Fatal(*m_.log, error_code::kEvapotranspirationValue,
          "error reading fraction for temperature amplitude for day/night\n",
          "or the annual variability\n",
          ValueFacts(f, at.fraction, m_.CurrentSection(), "line 31", line,
                     "two numbers: the day's share of the amplitude and its annual "
                     "variability")
              .substr(1));
  return at;
}

// Both targets hold their defaults before the call, the name "cloudiness" and the code 0.
void EvapotranspirationSectionReader::ReadCloudinessStatistics(EvapotranspirationSettings& s) {
  ReadOptionalStatisticsLine(
      m_,
      {"cloudiness statistics", "cloudiness statistics code", error_code::kEvapotranspirationValue},
      s.cloudinessStatisticsFile, s.cloudinessStatisticsCode);
}

// The first numbers of a line, each a whole word ("0,5" was read as 0, its
// ",5" dropped with the comment); false when a word before them all is text.
bool EvapotranspirationSectionReader::ReadWholeWords(std::string_view line,
                                                     const std::vector<double*>& targets,
                                                     const std::string& where,
                                                     const std::string& key) {
  // Words beyond the last target are not looked at, so a remark may follow the numbers. Targets
  // are written as the words are parsed: when the second word is text, the first target has
  // already changed.
  number_word::Words words(line);
  for (double* target : targets) {
    const std::string_view word = words.Next();
    if (number_word::ParseDecimal(word, *target)) continue;
    // A malformed number is refused by itself, so the message can name the very word. Plain text
    // is reported as false, and the callers then refuse the whole line.
    if (number_word::MeantAsNumber(word))
      RefuseWord(*m_.log, error_code::kEvapotranspirationValue, where, key, word);
    return false;
  }
  return true;
}

// The line number appears in messages only; what is read is whatever line the position stands on.
// The label serves the keyword check and the label watch.
std::vector<double> EvapotranspirationSectionReader::ReadNumberLine(int line, std::size_t count,
                                                                    std::string_view label) {
  ControlFile& f = m_.controlFile;
  std::string text;
  const std::size_t start = f.Tell();
  m_.RefuseKeywordLineAt(f, start, label);
  f.ReadLine(text);
  NoteLabelledValue(m_.CurrentSection(), label, start, start + text.size());
  std::vector<double> values(count, 0.0);
  std::vector<double*> targets;
  // The pointers reach into the vector, so it must not grow or shrink until ReadWholeWords is
  // done.
  for (double& v : values) targets.push_back(&v);
  if (!ReadWholeWords(text, targets, ControlFileValuePlace(f, start, m_.CurrentSection()),
                      "line " + std::to_string(line)))
    Fatal(*m_.log, error_code::kEvapotranspirationValue, "error in control file, line ", line,
          " of [", m_.name, "]: ", count, " numbers expected, read: \"", text, "\"",
          ValueFacts(f, start, m_.CurrentSection(), "line " + std::to_string(line), text,
                     std::to_string(count) + " numbers"));
  return values;
}

void EvapotranspirationSectionReader::CheckSettings(EvapotranspirationSettings& s,
                                                    const CoefficientLines& at) {
  ControlFile& f = m_.controlFile;
  constexpr int kSettings = error_code::kEvapotranspirationValue;
  // Fetches the line again from its noted start, so that a refusal shows the text as written
  // beside the parsed values.
  const auto facts = [&](std::size_t line, const char* key, const char* expected) {
    return ValueFacts(f, line, m_.CurrentSection(), key, LineAt(f, line), expected);
  };
  if (s.dayFraction < 0 || s.dayFraction > 1)
    Fatal(*m_.log, kSettings,
          "\n---------------------------- error in control file --------------------\n",
          "\nThe splitting of the temperature amplitude between day and night\nhas to be done in "
          "a way that the fraction for the bright day is between 0..1\nread: "
          "amplitude_fraction_day: ",
          s.dayFraction, kRule,
          facts(at.fraction, "amplitude_fraction_day",
                "a day's share from 0 to 1 and the annual variability")
              .substr(1));
  // Both limits belong to the permitted range: 0.05 and 0.5 pass.
  if (s.c[0] < 0.05)
    Fatal(*m_.log, kSettings, "fraction of diffuse radiation is too small: ", s.c[0],
          " (should be 0.05 ... 0.5)\n", facts(at.c, "c0..c3", kDiffuseShare).substr(1));
  if (s.c[0] > 0.5)
    Fatal(*m_.log, kSettings, "fraction of diffuse radiation is too large: ", s.c[0],
          " (should be 0.05 ... 0.5)\n", facts(at.c, "c0..c3", kDiffuseShare).substr(1));
  const double sum = s.c[0] + s.c[1] + s.c[2] + s.c[3];
  // The tolerance leaves room for rounded coefficients: 0.2 + 0.5 + 0.2 + 0.095 = 0.995 passes, a
  // sum of 0.98 is refused.
  if (std::fabs(sum - 1) > 0.01)
    Fatal(*m_.log, kSettings,
          "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
          "ergeben\n",
          " derzeitige Summe: ", s.c[0], " + ", s.c[1], " + ", s.c[2], " + ", s.c[3], " = ", sum,
          facts(at.c, "c0..c3", "four numbers whose sum is 1 (within 0.01)"));
  const auto& cs = s.cs;
  // Tested before the threshold is sought. A constant curve would fail there as well, but with a
  // message about a missing root instead of the missing slope.
  if (cs[1] == 0 && cs[2] == 0 && cs[3] == 0)
    Fatal(*m_.log, kSettings,
          "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum "
          "a linear relationship\nbetween radiation and sunshine duration\nCS[0]=",
          cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3], "\n\n",
          facts(at.cs, "CS[0]..CS[3]", kSunshineCurve).substr(1));
  double threshold = 0;
  if (!SunshineThreshold(cs, threshold))
    Fatal(*m_.log, kSettings,
          "\n----------------------------!! Error !! -----------------------\nThe coefficients for "
          "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and "
          "1!\nCS[0]=",
          cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3],
          "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
          "----------------------------------------------------------------",
          facts(at.cs, "CS[0]..CS[3]", kSunshineCurve));
  s.sunshineThreshold = threshold;
}

// Uses the form with leading coefficient 1, so callers divide by theirs first. With a = -3 and b =
// 2, d is 0.25 and the roots are 1.5 - 0.5 = 1 and 1.5 + 0.5 = 2.
int EvapotranspirationSectionReader::SolveQuadratic(double& x1, double& x2, double a, double b) {
  const double d = a * a / 4 - b;
  if (d > 0) {
    x1 = -a / 2 - std::sqrt(d);
    x2 = -a / 2 + std::sqrt(d);
    return 2;
  }
  // A double root is put in both places and counted once. Without a real root both become 0, which
  // is no solution: callers must go by the count.
  x1 = x2 = d == 0 ? -a / 2 : 0;
  return d == 0 ? 1 : 0;
}

bool EvapotranspirationSectionReader::SunshineThreshold(const std::array<double, 4>& cs,
                                                        double& threshold) {
  double x1 = 0, x2 = 0;
  int roots = 0;
  if (cs[3] != 0) {
    // For a cubic this is its derivative divided by 3·CS[3], so x1 and x2 are turning points of
    // the curve. With CS = 0.072, -0.808, 1.749, -0.239 they are about 0.243 and 4.636, and 0.243
    // becomes the threshold.
    roots = SolveQuadratic(x1, x2, 2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]));
  } else if (cs[2] != 0) {
    // Without a cubic term the curve itself is solved, so these are its zeros; the same holds for
    // the straight line below, where CS[0] = -0.2 and CS[1] = 0.8 give 0.25.
    roots = SolveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
  } else if (cs[1] != 0) {
    x1 = x2 = -cs[0] / cs[1];
    roots = 1;
  }
  const auto inside = [](double x) { return x >= 0 && x <= 1; };
  // The larger solution is tried first, so it wins when both lie in 0..1. The limits themselves
  // count as inside.
  if (roots == 2 && inside(x2)) {
    threshold = x2;
    return true;
  }
  if (roots >= 1 && inside(x1)) {
    threshold = x1;
    return true;
  }
  return false;
}
