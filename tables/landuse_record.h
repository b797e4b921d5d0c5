#pragma once
// One land use of [landuse_table]: its fixpoint lists and scalar parameters,
// read once at set-up and then only read, also from other modules' per-cell
// OpenMP loops. Every query is const, keeps its shifted fixpoints to itself
// and allocates nothing, so threads may ask one record at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keyed_entries.h"
#include "framework/model_types.h"
#include "tables/multilayer_landuse_record.h"

class DiagnosticsLog;

class LanduseRecord {
 public:
  // Method numbers.
  static constexpr int kOneLine = 1;
  static constexpr int kVariableDayCount = 2;
  static constexpr int kDynamicPhenology1 = 3;
  static constexpr int kDynamicPhenology2 = 4;
  static constexpr int kDynamicPhenology3 = 5;
  static constexpr int kDynamicPhenology4 = 6;
  // Monthly tables of the one-line form: December, January..December, January.
  static constexpr int kMonthlyValueCount = 14;
  // Month lengths; entry 0 is the December before January.
  static constexpr int DaysPerMonth[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Value of the n-factors and the interception capacity when not given.
  static constexpr double kNotGiven = -9999.9;

  LanduseRecord() = default;
  explicit LanduseRecord(int landuseCode) : code(landuseCode) {}

  // --- reading from the table -------------------------------------------------
  // A refusal names the control file file and the line's number lineNumber
  // (0 unknown) there.
  void ParseOldFormatLine(DiagnosticsLog& log, const std::string& line, int variant,
                          std::string_view file = {}, int lineNumber = 0);
  // A block: its method is that of its method entry (keyword, found on the
  // head line, when it has none); a key no block knows is refused naming
  // the control file file, whose line firstLine (0 unknown) holds the
  // block's first line. textAt: where the text stands in the control file
  // (a label watch learns where each value stood).
  void ParseBlock(DiagnosticsLog& log, const std::string& text, const std::string& keyword,
                  std::string_view file = {}, int firstLine = 0,
                  std::size_t textAt = KeyedEntries::kNowhere);
  void ParseJulDays(DiagnosticsLog& log, const KeyedEntries& block, std::string_view file);
  void ParseSoilTillage(DiagnosticsLog& log, const KeyedEntries& block, std::string_view file);

  // --- values of a day and cell -----------------------------------------------
  // Julian day of a date; above 366 throws 150.
  static int DayOfYear(int day, int month, int year);
  // Fills shifted[0..n] (at least n + 1 entries) with the fixpoints moved by
  // the altitude and the cell's start of vegetation; out of -1..366 throws 152.
  void ShiftFixpointsByAltitude(DiagnosticsLog& log, int start, double altitude,
                                std::span<int> shifted) const;
  // Index i of the interval shifted[i - 1] < day <= shifted[i]; n + 1 after
  // the last fixpoint. Fills shifted as above.
  int FindFixpointInterval(DiagnosticsLog& log, int day, int start, double altitude,
                           std::span<int> shifted) const;
  double ValueOnDay(DiagnosticsLog& log, const std::vector<double>& list, int day, int layer,
                    int row, int col, double altitude) const;
  // True when every value of a day at a cell follows from the cell's altitude
  // alone: no start of vegetation or start times of the cell's own.
  bool FollowsAltitudeOnly() const;
  // Fills shifted[0..n - 1] (at least n entries) with fixpoints 1..n as moved
  // at a cell of that altitude, unchecked. For a record that follows the
  // altitude alone, cells with equal lists take equal values on every day.
  void AltitudeClass(double altitude, std::span<double> shifted) const;
  double ValueOnDate(DiagnosticsLog& log, const std::vector<double>& list, int day, int month,
                     int year, int layer, int row, int col, double altitude) const;

  double SurfaceCanopyResistanceOnDay(DiagnosticsLog& log, int julianDay, int layer, int row,
                                      int col, double altitude) const;
  double SurfaceIntercepResistanceOnDay(DiagnosticsLog& log, int julianDay, int layer, int row,
                                        int col, double altitude) const;
  double SurfaceEvaporationResistanceOnDay(DiagnosticsLog& log, int julianDay, int layer, int row,
                                           int col, double altitude) const;
  double RoughnessLengthOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                              double altitude) const;
  double LeafAreaIndexOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                            double altitude) const;
  double VegetationCoverageOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                                 double altitude) const;
  double RootDepthOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                        double altitude) const;
  double AlbedoOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                     double altitude) const;
  double StemDiameterOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                           double altitude) const;
  double ResidueCoverageOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                              double altitude) const;

  double SurfaceCanopyResistanceOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                       int row, int col, double altitude) const;
  double SurfaceIntercepResistanceOnDate(DiagnosticsLog& log, int day, int month, int year,
                                         int layer, int row, int col, double altitude) const;
  double SurfaceEvaporationResistanceOnDate(DiagnosticsLog& log, int day, int month, int year,
                                            int layer, int row, int col, double altitude) const;
  double RoughnessLengthOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int col, double altitude) const;
  double LeafAreaIndexOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                             int col, double altitude) const;
  double VegetationCoverageOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                  int row, int col, double altitude) const;
  double RootDepthOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                         int col, double altitude) const;
  double AlbedoOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                      int col, double altitude) const;
  double StemDiameterOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                            int col, double altitude) const;
  double ResidueCoverageOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int col, double altitude) const;

  // The one-line form's monthly rsc and rs_interception (the year sets February).
  double MonthlySurfaceCanopyResistance(int day, int month, int year) const;
  double MonthlySurfaceIntercepResistance(int day, int month, int year) const;

  // 0 without a balance period, -1 outside it, else the day.
  double InBalanceVegetationPeriodOnDay(DiagnosticsLog& log, int julianDay, int layer, int row,
                                        int col, double altitude) const;
  double InBalanceVegetationPeriodOnDate(DiagnosticsLog& log, int day, int month, int year,
                                         int layer, int row, int col, double altitude) const;
  double BalanceVegetationStopOnDay(DiagnosticsLog& log, int julianDay, int layer, int row, int col,
                                    double altitude) const;
  double BalanceVegetationStopOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                     int row, int col, double altitude) const;

  double NFactorOnDay(DiagnosticsLog& log, int julianDay) const;
  double NFactorOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                       int col) const;

  // --- accessors --------------------------------------------------------------
  int GetCode() const { return code; }
  const std::string& GetName() const { return name; }
  int GetMethod() const { return method; }
  int GetFixpointCount() const { return fixpointCount; }
  const std::vector<int>& GetJulDays() const { return JulDays; }
  int GetJulDay(int i) const { return InFixpointRange(i) ? JulDays[i] : -1; }
  double GetAltDep(int i) const { return InFixpointRange(i) ? AltDep[i] : 0.0; }
  double GetForcingThreshold(int i) const {
    return InFixpointRange(i) && method == kDynamicPhenology3 ? ForcingThreshold[i] : -1.0;
  }
  double GetRootDist() const { return RootDist; }
  double GetHReduDry() const { return HReduDry; }
  double GetTReduWet() const { return TReduWet; }
  double GetLimitReduWet() const { return LimitReduWet; }
  double GetIntercepCap() const { return IntercepCap; }
  void GetSoilTillage(int& count, std::span<const int>& list) const {
    count = tillageCount;
    list = SoilTillage;
  }
  int GetTStart() const { return TStart; }
  int GetOpenFixpoint() const { return OpenFixpoint; }
  double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
  double GetFStar() const { return FStar; }
  double GetDP2_Par_b() const { return DP2_Par_b; }
  double GetDP2_Offset_1() const { return DP2_Offset_1; }
  double GetDP2_Offset_2() const { return DP2_Offset_2; }
  int GetmaxStartJDforDP1() const { return maxStartJDforDP1; }
  int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
  int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
  int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
  int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
  int GetInternalParameterBits() const { return InternalParameterBits; }
  std::string GetInternalParameterMask() const { return useInternalParameters; }
  int TestInternalParameter(int mask) const { return mask & InternalParameterBits; }
  int GetCultivation() const { return SR_cultivation; }
  double GetCropDistX() const { return SR_CropDistX; }
  double GetCropDistY() const { return SR_CropDistY; }
  double GetKST() const { return SR_K_ST; }
  double GetCWR() const { return SR_C_WR; }
  void GetRoughCoeff1(double& c1, double& c2, double& c3) const {
    c1 = SR_rough_coeff1[1], c2 = SR_rough_coeff1[2], c3 = SR_rough_coeff1[3];
  }
  void GetRoughCoeff2(double& c1, double& c2, double& c3) const {
    c1 = SR_rough_coeff2[1], c2 = SR_rough_coeff2[2], c3 = SR_rough_coeff2[3];
  }
  double GetNfFreezing() const { return nf_freezing; }
  double GetNfThawing() const { return nf_thawing; }

  // The per-cell phenology arrays, indexed [land-use layer][row][column]
  // (MultipleStartTimes also by fixpoint); owned by the control-file reader.
  void SetMultipleStartTimesLink(Stack* array, int count) {
    MultipleStartTimes = array;
    MaxFixpointCount = count;
  }
  void SetPhenoStartLink(Grid* array) { Pheno_start = array; }
  void SetFStarForcingThresholdLink(Grid* array) { FStar_ForcingThreshold = array; }
  void SetSumOfForcingUnitsLink(Grid* array) { SumOfForcingUnits = array; }

  // --- fields (the record of record 0 holds the count in code) ----------------
  std::string name;
  int code = 0;
  int method = 0;
  int fixpointCount = 0;  // n: every per-fixpoint list has entries 0..n
  int MaxFixpointCount = 0;
  int StartVegetationPeriodForBalance = 0;
  int StopVegetationPeriodForBalance = 1000;
  int JDVegetationResetForBalance = 1;
  int JDVegetationWriteForBalance = 0;
  int InternalParameterBits = 255;
  std::string useInternalParameters = "11111111";
  Stack* MultipleStartTimes = nullptr;
  Grid* Pheno_start = nullptr;
  Grid* FStar_ForcingThreshold = nullptr;
  Grid* SumOfForcingUnits = nullptr;
  int TStart = 0;
  int OpenFixpoint = 0;
  std::vector<int> JulDays;
  std::vector<int> ShiftedJulDays;
  std::vector<double> rsc;
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> Albedo;
  std::vector<double> LAI;
  std::vector<double> Z0;
  std::vector<double> VCF;
  std::vector<double> RootDepth;
  std::vector<double> AltDep;
  std::vector<double> ForcingThreshold;
  double RootDist = 0;
  double HReduDry = 0;
  double TReduWet = 0;
  double LimitReduWet = 0;
  double FStar = 0;  // key "F*"
  int JDReset_TStart = 0;
  int DP1_t1_dorm = 0;
  double DP1_T_Bf = 0;
  int DP2_t0_dorm = 0;
  int DP2_t1_dorm = 0;
  double DP2_T_Bc = 0;
  double DP2_T_Bf = 0;
  double DP2_Par_a = 0;
  double DP2_Par_b = 0;
  double DP2_Offset_1 = 0;
  double DP2_Offset_2 = 0;
  int DP4_t0_dorm = 0;
  int DP4_t1_dorm = 0;
  double DP4_T0 = 0;
  double DP4_T1 = 0;
  double DP4_Par_a = 0;
  double DP4_Par_b = 0;
  double DP4_T_xylstop = 0;
  int DP4_t_xs1 = 0;
  int DP4_SPSLF = 0;
  int maxStartJDforDP1 = 0;
  unsigned char UseForcingStart = 0;
  double StressFactorDynPhen = 0;
  double IntercepCap = -1;
  std::vector<int> SoilTillage;
  int tillageCount = 0;  // m: SoilTillage has entries 0..m
  int SR_cultivation = 0;
  std::vector<double> SR_StemDiameter;
  std::vector<double> SR_ResidCovrg;
  double SR_CropDistX = 0;
  double SR_CropDistY = 0;
  double SR_K_ST = 0;
  double SR_C_WR = 0;
  std::vector<double> SR_rough_coeff1;
  std::vector<double> SR_rough_coeff2;
  std::vector<double> nFactor;  // key "n-factor"
  double nf_freezing = kNotGiven;
  double nf_thawing = kNotGiven;

 private:
  bool InFixpointRange(int i) const { return i >= 0 && i <= fixpointCount; }
  bool HasOpenFixpoint() const;
  bool UsesCellStartTimes() const;
  double CellStart(int layer, int row, int col) const;
  double ShiftedFixpoint(int i, double start, double altitude) const;
  void CheckShiftedFixpoints(DiagnosticsLog& log, double start, double altitude) const;
  std::string ShiftedDayFacts(int i, double start, double altitude) const;
  int SearchInterval(int day, double start, double altitude) const;
  int CellFixpointIndex(const double* startTimes, int day) const;
  int CellLastReachedFixpoint(const double* startTimes, int day) const;
  double MonthlyOrFixpointOnDay(DiagnosticsLog& log, const std::vector<double>& list, int day,
                                int layer, int row, int col, double altitude) const;
  double MonthlyOrFixpointOnDate(DiagnosticsLog& log, const std::vector<double>& list, int day,
                                 int month, int year, int layer, int row, int col,
                                 double altitude) const;
  static double MonthlyValue(const std::vector<double>& list, int day, int month, int februaryDays);
  static double MonthlyValueOfJulianDay(const std::vector<double>& list, int julianDay);

  // Reading helpers.
  // The values of the one-line form up to the root depths, and the text
  // after them; a value that cannot be read is named with the file and the
  // line, then throws.
  std::string ReadOneLineValues(DiagnosticsLog& log, const std::string& line, std::string_view file,
                                int lineNumber);
  void ReadBlockEntries(DiagnosticsLog& log, std::string_view text, std::string_view file,
                        int firstLine, std::size_t textAt);
  void ReadBlockHead(DiagnosticsLog& log, std::string_view head, std::string_view file,
                     int firstLine);
  void ReadPhenologyKeys(DiagnosticsLog& log, const KeyedEntries& block);
  void ReadFixpointLists(DiagnosticsLog& log, const KeyedEntries& block, std::string_view file);
  void ReadSurfaceRoutingKeys(DiagnosticsLog& log, const KeyedEntries& block,
                              std::string_view file);
  void ReadFrozenSoilKeys(DiagnosticsLog& log, const KeyedEntries& block, std::string_view file);
  // Refuses (29) a value no vegetation has; block: the keys given, none for
  // the one-line form. file and lineNumber: the control file and the line of
  // the entry (of a block, its first), for the refusal's place.
  void RequireRanges(DiagnosticsLog& log, const KeyedEntries* block, std::string_view file,
                     int lineNumber) const;
  void SetOneLineDefaults();
  void CheckName(DiagnosticsLog& log) const;
};

// Records 0..count; record 0 carries the count in its code and the table-wide
// balance reset and write days.
using LanduseTable = std::vector<LanduseRecord>;
