#pragma once
// The section [evapotranspiration] after its head: the method, the monthly
// tables, the names and codes of the outputs, the radiation and sunshine
// coefficients and the day and night split of the temperature amplitude,
// read by position and checked as a whole.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class teilmodellklasse;

// The file names and codes of one output of the section.
struct EvapotranspirationOutput {
  std::string gridFile;
  int writeCode = 0;
  std::string statisticsFile;
  int statisticsCode = 0;
};

// The section as read. Monthly tables hold December in entry 0 and January
// in entry 13.
struct EvapotranspirationSettings {
  int method = 1;  // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
  std::array<double, 14> pec{}, fh{}, amplitude{};
  double fk = 0;
  EvapotranspirationOutput transpiration, realTranspiration, evaporation, realEvaporation,
      snowEvaporation, interception;
  std::string radiationStatisticsFile;
  int radiationStatisticsCode = 0;
  std::string cloudinessStatisticsFile = "cloudiness";
  int cloudinessStatisticsCode = 0;
  std::array<double, 4> c{}, cs{};
  double tau0 = 0, tau1 = 0;
  double heightScale = 0;
  double dayFraction = 0, nightFraction = 0, annualVariability = 0;
  // Relative radiation below which the relative sunshine is 0.
  double sunshineThreshold = 0;
};

// The refusal of a method that has no radiation input to go by; an unknown
// method is refused with it too, as it always was.
inline constexpr std::string_view kRadiationInputRefusal =
    "--------------------------- ERROR ----------------------------------------\n"
    "Evapotranspiration requires at least one of the following entities\n"
    "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
    "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
    "-------------------------------------------------------------------\n";

class EvapotranspirationSectionReader {
 public:
  // Reads from the module's open control file; errors are thrown as int.
  explicit EvapotranspirationSectionReader(teilmodellklasse& module) : m_(module) {}

  // layers: those of the multilayer table, which only Penman-Monteith
  // takes.
  EvapotranspirationSettings Read(int layers);

  // The real roots of x² + a·x + b = 0: their count, the smaller in x1.
  static int SolveQuadratic(double& x1, double& x2, double a, double b);
  // The relative radiation below which the cubic of relative sunshine is
  // taken as 0; false when it has none in 0..1.
  static bool SunshineThreshold(const std::array<double, 4>& cs, double& threshold);

 private:
  // Where the lines of the radiation coefficients and of the day's share of
  // the temperature amplitude start, for the refusals of their values.
  struct CoefficientLines {
    std::size_t c = 0, cs = 0, fraction = 0;
  };

  void ReadMethod(EvapotranspirationSettings& s, int layers);
  void ReadMonthly(std::array<double, 14>& table, const char* parameter, const char* method);
  void ReadOutput(EvapotranspirationOutput& o, const char* grid, const char* code,
                  const char* statistics);
  void ReadOutputs(EvapotranspirationSettings& s);
  CoefficientLines ReadCoefficients(EvapotranspirationSettings& s);
  void ReadCloudinessStatistics(EvapotranspirationSettings& s);
  // Lines 26-31: numbers of one line, their count checked.
  bool ReadWholeWords(std::string_view line, const std::vector<double*>& targets,
                      const std::string& where, const std::string& key);
  // label names the line for a label watch (framework/label_watch.h).
  std::vector<double> ReadNumberLine(int line, std::size_t count, std::string_view label);
  // Also finds the sunshine threshold of the coefficients.
  void CheckSettings(EvapotranspirationSettings& s, const CoefficientLines& at);

  teilmodellklasse& m_;
};
