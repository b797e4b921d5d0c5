// The value of a land use's vegetation parameters on a day, for one cell and
// altitude. Called from per-cell parallel loops: every query only reads the
// record and computes its shifted fixpoints on the fly, without storage.

#include <cmath>
#include <string>

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/value_check.h"
#include "tables/landuse_record.h"

namespace {

// At this altitude the AltDep term of a fixpoint is zero, so the JulDays entries hold as they
// stand. ShiftedDayFacts spells out the same 400 m in its message text, so the two must be changed
// together.
constexpr double kReferenceAltitude = 400.0;

// Linear interpolation between two points, without clamping: an x outside x0 to x1 extrapolates
// along the same line. Two points on the same x give y0, which also keeps the division below from
// dividing by zero.
double Interpolate(double x0, double y0, double x1, double y1, double x) {
  // Equal values stay exact, so a "not given" marker keeps its value.
  if (x1 == x0 || y0 == y1) return y0;
  // Each end is weighted by the distance of x from the other end. From (15, 2) to (45, 5) at x =
  // 25 this gives 2 * 20/30 + 5 * 10/30 = 3.
  return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

// The month indexes DaysPerMonth directly, January being 1. MonthlyValue also asks for month 0 in
// early January, so entry 0 of the table has to hold a usable length.
int MonthLength(int month, int februaryDays) {
  return month == 2 ? februaryDays : LanduseRecord::DaysPerMonth[month];
}

}  // namespace

// Adds the lengths of the months before the given one to the day. The 1st of March gives 1 + 31 +
// 28 = 60, or 61 in a leap year. The loop stops at month 11, so a month above 12 counts like
// December and cannot read past the table.
int LanduseRecord::DayOfYear(int day, int month, int year) {
  const int february = calendar::IsLeapYear(year) ? 29 : 28;
  int julianDay = day;
  for (int m = 1; m < month && m <= 11; ++m) julianDay += MonthLength(m, february);
  // The limit is 366 in ordinary years too. The error code itself is thrown, so a handler has to
  // catch that type or everything, as RootDepthOnDay does.
  if (julianDay > 366) throw error_code::kDayAfter366;
  return julianDay;
}

// --- fixpoints shifted by altitude and start ---------------------------------

bool LanduseRecord::HasOpenFixpoint() const {
  // A phenology block without a negative fixpoint has none (-1): nothing is
  // then overridden by the cell's start.
  return (method == kDynamicPhenology1 || method == kDynamicPhenology2 ||
          method == kDynamicPhenology4) &&
         OpenFixpoint >= 1;
}

// With kDynamicPhenology4 this test takes precedence over the open fixpoint: the queries ask it
// first, and only a record without MultipleStartTimes goes on to CellStart and the shifted
// fixpoints.
bool LanduseRecord::UsesCellStartTimes() const {
  return (method == kDynamicPhenology3 || method == kDynamicPhenology4) &&
         MultipleStartTimes != nullptr;
}

// The start of vegetation in one cell as a whole day, or -1 when the method has none or no start
// grid is attached. The fraction is cut off, so 104.9 becomes 104 and can be compared exactly with
// integer days.
double LanduseRecord::CellStart(int layer, int row, int col) const {
  const bool phenology =
      method == kDynamicPhenology1 || method == kDynamicPhenology2 || method == kDynamicPhenology4;
  // The null test must come before the grid is indexed.
  if (!phenology || Pheno_start == nullptr) return -1;
  return std::trunc(Pheno_start[layer][row][col]);
}

// Shifted fixpoint i (0..n) as an integral double, so that no value, however
// far out of range, overflows before it is checked.
double LanduseRecord::ShiftedFixpoint(int i, double start, double altitude) const {
  // Fixpoint 0 is the left end of the first interval and is moved neither by the altitude nor by
  // the start.
  if (i == 0) return JulDays[0];
  if (HasOpenFixpoint()) {
    // The open fixpoint is the cell's start itself; its JulDays and AltDep entries are not used
    // here.
    if (i == OpenFixpoint) return start;
    // The entry after the open fixpoint counts days from the start: a start on day 100 and an
    // entry of 20 give day 120. The altitude has no part in it.
    if (i == OpenFixpoint + 1) return start + JulDays[i];
  }
  // The shift is cut towards zero, so it is whole days on both sides of the reference altitude.
  // With AltDep 0.025 and entry 120, a cell at 650 m gets 6.25, so day 126, and one at 350 m gets
  // -1.25, so day 119.
  return JulDays[i] + std::trunc(AltDep[i] * (altitude - kReferenceAltitude));
}

// True when neither cell start times nor a start grid enter the fixpoint days, so that two cells
// at the same altitude have the same days. A phenology record without a grid qualifies, because
// CellStart then gives -1 for every cell.
bool LanduseRecord::FollowsAltitudeOnly() const {
  const bool phenology =
      method == kDynamicPhenology1 || method == kDynamicPhenology2 || method == kDynamicPhenology4;
  return !UsesCellStartTimes() && !(phenology && Pheno_start != nullptr);
}

// Writes fixpoint i to slot i - 1, so the span needs fixpointCount elements and fixpoint 0 is left
// out. ShiftFixpointsByAltitude uses the other layout, with fixpoint i in slot i. The days are not
// checked against the year here.
void LanduseRecord::AltitudeClass(double altitude, std::span<double> shifted) const {
  // The start that CellStart gives a record without a start of its own.
  for (int i = 1; i <= fixpointCount; ++i)
    shifted[static_cast<std::size_t>(i - 1)] = ShiftedFixpoint(i, -1, altitude);
}

// How fixpoint i came to its day, for the refusal of a day outside the year:
// a day the table allows can leave it at some elevations only.
std::string LanduseRecord::ShiftedDayFacts(int i, double start, double altitude) const {
  const std::string entry = " entry " + std::to_string(i) + " (";
  std::string how;
  // The branches follow the cases of ShiftedFixpoint; a change to how a day is formed there has to
  // be repeated here, or the message explains a different sum from the one that failed.
  if (HasOpenFixpoint() && i == OpenFixpoint)
    how = "the start of vegetation, day " + ValueText(start);
  else if (HasOpenFixpoint() && i == OpenFixpoint + 1)
    how = "the start of vegetation (day " + ValueText(start) + ") + JulDays" + entry +
          std::to_string(JulDays[i]) + ")";
  else
    how = "JulDays" + entry + std::to_string(JulDays[i]) + ") + trunc(AltDep" + entry +
          ValueText(AltDep[i]) + ") x (" + ValueText(altitude) + " m - 400 m))";
  return "land use " + std::to_string(code) + " (" + name + "), fixpoint " + std::to_string(i) +
         ": " + how + " at the elevation " + ValueText(altitude) +
         " m; every fixpoint day, moved by the altitude of each cell of the land use, must lie "
         "in -1 to 366";
}

// SearchInterval does no range check of its own, so the queries call this first. Fixpoint 0 is not
// tested, since no cell can move it.
void LanduseRecord::CheckShiftedFixpoints(DiagnosticsLog& log, double start,
                                          double altitude) const {
  for (int i = 1; i <= fixpointCount; ++i) {
    const double shifted = ShiftedFixpoint(i, start, altitude);
    // Negative values down to -1 pass because the search reads a negative day as the end of the
    // list. The test is written as "in range, go on", so a NaN fails both comparisons and is
    // reported as well.
    if (shifted >= -1 && shifted <= 366) continue;
    Fatal(log, error_code::kShiftedDayOutOfRange,
          "\n---ERROR--\naltitude correction resulted in a Julian day of ", shifted,
          " for fix point ", i, " (JD should be between 1 and 366)\n",
          ShiftedDayFacts(i, start, altitude));
  }
}

// Finds the number of the interval that holds the day: the first fixpoint on or after it, or
// fixpointCount + 1 after the last one. With fixpoints on 100, 150 and 250, day 100 gives 1, day
// 101 gives 2, day 150 gives 2 and day 260 gives 4. The days have to ascend for this to hold.
int LanduseRecord::SearchInterval(int day, double start, double altitude) const {
  const double first = ShiftedFixpoint(1, start, altitude);
  if (fixpointCount <= 0 || first < 0 || day <= first) return 1;
  for (int i = 2; i <= fixpointCount; ++i) {
    const double shifted = ShiftedFixpoint(i, start, altitude);
    // A negative day ends the list: the search stops there and later fixpoints are not looked at.
    if (shifted < 0 || shifted >= day) return i;
  }
  return fixpointCount + 1;
}

// The span needs fixpointCount + 1 elements, because fixpoint 0 is stored as well.
void LanduseRecord::ShiftFixpointsByAltitude(DiagnosticsLog& log, int start, double altitude,
                                             std::span<int> shifted) const {
  // Has to precede the casts: converting a double that does not fit into int is undefined
  // behaviour.
  CheckShiftedFixpoints(log, start, altitude);
  for (int i = 0; i <= fixpointCount; ++i)
    shifted[i] = static_cast<int>(ShiftedFixpoint(i, start, altitude));
}

// Fills the span and returns the interval number of SearchInterval, which may be fixpointCount +
// 1. The check of the days comes with the shifting, so that call has to stay first.
int LanduseRecord::FindFixpointInterval(DiagnosticsLog& log, int day, int start, double altitude,
                                        std::span<int> shifted) const {
  ShiftFixpointsByAltitude(log, start, altitude, shifted);
  return SearchInterval(day, start, altitude);
}

// --- per-cell start times (methods 5 and 6) ------------------------------------

int LanduseRecord::CellFixpointIndex(const double* q, int day) const {
  // The day of a fixpoint already belongs to the next interval here: with 100, 150 and 250, day
  // 100 gives 2, where SearchInterval gives 1. A day of zero or less means not reached.
  if (day < q[1] || fixpointCount <= 1 || q[1] <= 0) return 1;
  // The result stays at fixpointCount for days after the last fixpoint, so unlike SearchInterval
  // this never returns a number past the end and callers need no wrap into the next year.
  int i = 2;
  while (i < fixpointCount && !(day < q[i] || q[i] <= 0)) ++i;
  return i;
}

// The fixpoint that opens the cell's current interval, or 0 before the first one. The result is
// one less than that of CellFixpointIndex: with 100, 150 and 250, day 160 gives 2 here and 3
// there. Both loops have to keep the same stop conditions.
int LanduseRecord::CellLastReachedFixpoint(const double* q, int day) const {
  if (day < q[1] || fixpointCount <= 1 || q[1] <= 0) return 0;
  int k = 1;
  while (k + 1 < fixpointCount && q[k + 1] > 0 && day >= q[k + 1]) ++k;
  return k;
}

// --- the value schemes -----------------------------------------------------------

double LanduseRecord::ValueOnDay(DiagnosticsLog& log, const std::vector<double>& v, int day,
                                 int layer, int row, int col, double altitude) const {
  // Cell start times replace the shifted fixpoints altogether, so in this branch the altitude is
  // not used. Both branches read v by fixpoint number, with entry 0 belonging to fixpoint 0, so v
  // needs fixpointCount + 1 values.
  if (UsesCellStartTimes()) {
    const double* q = MultipleStartTimes[layer][row][col];
    const int i = CellFixpointIndex(q, day);
    // The interval is still chosen by day; a positive threshold only changes what the value
    // follows inside it.
    if (method == kDynamicPhenology3 && SumOfForcingUnits != nullptr && ForcingThreshold[i] > 0) {
      // A forcing-driven fixpoint: the value follows the cell's forcing sum.
      const double threshold = ForcingThreshold[i];
      const double forcing = SumOfForcingUnits[layer][row][col];
      // Keeps the division below from dividing by zero.
      if (threshold == q[0]) return v[i - 1];
      // The same weighting as in Interpolate, with forcing sums in place of days and q[0] as the
      // lower end. With q[0] = 0, a threshold of 200 and a sum of 50, the result is three quarters
      // of v[i - 1] and one quarter of v[i].
      return v[i - 1] * (threshold - forcing) / (threshold - q[0]) +
             v[i] * (forcing - q[0]) / (threshold - q[0]);
    }
    // A fixpoint the cell has not reached yet has no day: hold the value
    // before it instead of extrapolating towards a negative day.
    if (q[i] <= 0) return v[i - 1];
    return Interpolate(q[i - 1], v[i - 1], q[i], v[i], day);
  }
  const double start = CellStart(layer, row, col);
  CheckShiftedFixpoints(log, start, altitude);
  int i = SearchInterval(day, start, altitude);
  // After the last fixpoint the day is counted back from the next year: day 300 becomes -66 and is
  // placed between fixpoint 0 and fixpoint 1. Fixpoint 0 therefore has to stand on that same
  // scale, before the first day of the year.
  if (i > fixpointCount) {
    day -= 366;
    i = 1;
  }
  // Until the cell's vegetation starts, the value before the start is held.
  if (HasOpenFixpoint() && i == OpenFixpoint) return v[i - 1];
  // The left end may be fixpoint 0, whose day comes straight from JulDays[0].
  return Interpolate(ShiftedFixpoint(i - 1, start, altitude), v[i - 1],
                     ShiftedFixpoint(i, start, altitude), v[i], day);
}

double LanduseRecord::ValueOnDate(DiagnosticsLog& log, const std::vector<double>& v, int day,
                                  int month, int year, int layer, int row, int col,
                                  double altitude) const {
  return ValueOnDay(log, v, DayOfYear(day, month, year), layer, row, col, altitude);
}

// Interpolates between the 15ths on either side of the date. On 25 April the ends are 15 and 45,
// giving two thirds of v[4] and one third of v[5]. Late December reads v[13] and early January
// v[0], so the table carries a value beyond each end of the year.
double LanduseRecord::MonthlyValue(const std::vector<double>& v, int day, int month,
                                   int februaryDays) {
  if (month < 1 || month > 12) throw error_code::kMonthOutOfRange;
  // Has to come before any indexing, because a record without monthly values may hold a shorter
  // vector.
  if (v.size() < kMonthlyValueCount) throw error_code::kNoMonthlyTable;
  // The monthly values stand on the 15th of their month.
  if (day >= 15)
    return Interpolate(15, v[month], MonthLength(month, februaryDays) + 15, v[month + 1], day);
  // Before the 15th the days are counted from the start of the previous month. On 10 March with a
  // February of 28 days, day 38 lies between 15 and 43, giving 5/28 of v[2] and 23/28 of v[3].
  const int previousLength = MonthLength(month - 1, februaryDays);
  return Interpolate(15, v[month - 1], previousLength + 15, v[month], day + previousLength);
}

// Turns a day number into a date without knowing the year, so February has the table's length. The
// date queries take 29 days in leap years, and the two ways can therefore give different values
// for the same day.
double LanduseRecord::MonthlyValueOfJulianDay(const std::vector<double>& v, int julianDay) {
  // Day 366 wraps to 1. A multiple such as 730 leaves 0, which the next line turns into 1 as well,
  // like an input of 0.
  int day = julianDay > 365 ? julianDay % 365 : julianDay;
  if (day == 0) day = 1;
  int month = 1;
  while (month < 12 && day > DaysPerMonth[month]) day -= DaysPerMonth[month++];
  // Catches negative days, which pass through the loop unchanged, before they reach the
  // interpolation.
  if (day < 1 || day > DaysPerMonth[month]) throw error_code::kNoDateOfDay;
  return MonthlyValue(v, day, month, DaysPerMonth[2]);
}

// With kOneLine the values are monthly ones, and the cell and altitude have no influence. Any
// other method reads the same vector by fixpoint number, so what an index into v means depends on
// the method.
double LanduseRecord::MonthlyOrFixpointOnDay(DiagnosticsLog& log, const std::vector<double>& v,
                                             int day, int layer, int row, int col,
                                             double altitude) const {
  if (method == kOneLine) return MonthlyValueOfJulianDay(v, day);
  return ValueOnDay(log, v, day, layer, row, col, altitude);
}

double LanduseRecord::MonthlyOrFixpointOnDate(DiagnosticsLog& log, const std::vector<double>& v,
                                              int day, int month, int year, int layer, int row,
                                              int col, double altitude) const {
  if (method == kOneLine) return MonthlyValue(v, day, month, calendar::IsLeapYear(year) ? 29 : 28);
  return ValueOnDate(log, v, day, month, year, layer, row, col, altitude);
}

// Reads the monthly table whatever the method is; a vector too short for monthly values ends in
// kNoMonthlyTable.
double LanduseRecord::MonthlySurfaceCanopyResistance(int day, int month, int year) const {
  return MonthlyValue(rsc, day, month, calendar::IsLeapYear(year) ? 29 : 28);
}

double LanduseRecord::MonthlySurfaceIntercepResistance(int day, int month, int year) const {
  return MonthlyValue(rs_interception, day, month, calendar::IsLeapYear(year) ? 29 : 28);
}

// --- the parameters by day -------------------------------------------------------

double LanduseRecord::SurfaceCanopyResistanceOnDay(DiagnosticsLog& log, int d, int layer, int row,
                                                   int col, double h) const {
  // The three resistances can be monthly tables; the other parameters below go straight to
  // ValueOnDay and are read by fixpoint under every method.
  return MonthlyOrFixpointOnDay(log, rsc, d, layer, row, col, h);
}
double LanduseRecord::SurfaceIntercepResistanceOnDay(DiagnosticsLog& log, int d, int layer, int row,
                                                     int col, double h) const {
  return MonthlyOrFixpointOnDay(log, rs_interception, d, layer, row, col, h);
}
double LanduseRecord::SurfaceEvaporationResistanceOnDay(DiagnosticsLog& log, int d, int layer,
                                                        int row, int col, double h) const {
  return MonthlyOrFixpointOnDay(log, rs_evaporation, d, layer, row, col, h);
}
double LanduseRecord::RoughnessLengthOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                           double h) const {
  return ValueOnDay(log, Z0, d, layer, row, col, h);
}
double LanduseRecord::LeafAreaIndexOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                         double h) const {
  return ValueOnDay(log, LAI, d, layer, row, col, h);
}
double LanduseRecord::VegetationCoverageOnDay(DiagnosticsLog& log, int d, int layer, int row,
                                              int col, double h) const {
  return ValueOnDay(log, VCF, d, layer, row, col, h);
}
double LanduseRecord::RootDepthOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                     double h) const {
  try {
    // The only query that adds the cell to the log on failure. The handler takes everything, since
    // this code throws plain error codes.
    return ValueOnDay(log, RootDepth, d, layer, row, col, h);
  } catch (...) {
    // The guard is created before the first output and lives until the handler is left, so it
    // spans the whole entry while other cells are computed in parallel.
    DiagnosticsLog::EntryGuard guard(log);
    log << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer
        << "\nAltitude=" << h << "m\nJulday=" << d << "\nLanduse Code=" << code
        << "\nTStart=" << TStart << "[end-entry]";
    // Passes on the original error, so callers see the same code as from the other queries.
    throw;
  }
}
double LanduseRecord::AlbedoOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                  double h) const {
  return ValueOnDay(log, Albedo, d, layer, row, col, h);
}
double LanduseRecord::StemDiameterOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                        double h) const {
  return ValueOnDay(log, SR_StemDiameter, d, layer, row, col, h);
}
double LanduseRecord::ResidueCoverageOnDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                           double h) const {
  return ValueOnDay(log, SR_ResidCovrg, d, layer, row, col, h);
}

// --- the parameters by date ------------------------------------------------------

double LanduseRecord::SurfaceCanopyResistanceOnDate(DiagnosticsLog& log, int day, int month,
                                                    int year, int layer, int row, int col,
                                                    double h) const {
  return MonthlyOrFixpointOnDate(log, rsc, day, month, year, layer, row, col, h);
}
double LanduseRecord::SurfaceIntercepResistanceOnDate(DiagnosticsLog& log, int day, int month,
                                                      int year, int layer, int row, int col,
                                                      double h) const {
  return MonthlyOrFixpointOnDate(log, rs_interception, day, month, year, layer, row, col, h);
}
double LanduseRecord::SurfaceEvaporationResistanceOnDate(DiagnosticsLog& log, int day, int month,
                                                         int year, int layer, int row, int col,
                                                         double h) const {
  return MonthlyOrFixpointOnDate(log, rs_evaporation, day, month, year, layer, row, col, h);
}
double LanduseRecord::RoughnessLengthOnDate(DiagnosticsLog& log, int day, int month, int year,
                                            int layer, int row, int col, double h) const {
  return ValueOnDate(log, Z0, day, month, year, layer, row, col, h);
}
double LanduseRecord::LeafAreaIndexOnDate(DiagnosticsLog& log, int day, int month, int year,
                                          int layer, int row, int col, double h) const {
  return ValueOnDate(log, LAI, day, month, year, layer, row, col, h);
}
double LanduseRecord::VegetationCoverageOnDate(DiagnosticsLog& log, int day, int month, int year,
                                               int layer, int row, int col, double h) const {
  return ValueOnDate(log, VCF, day, month, year, layer, row, col, h);
}
double LanduseRecord::RootDepthOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                      int row, int col, double h) const {
  // Goes through RootDepthOnDay to keep its log entry. The date is converted before that call, so
  // a refused day of the year is thrown without one.
  return RootDepthOnDay(log, DayOfYear(day, month, year), layer, row, col, h);
}
double LanduseRecord::AlbedoOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                   int row, int col, double h) const {
  return ValueOnDate(log, Albedo, day, month, year, layer, row, col, h);
}
double LanduseRecord::StemDiameterOnDate(DiagnosticsLog& log, int day, int month, int year,
                                         int layer, int row, int col, double h) const {
  return ValueOnDate(log, SR_StemDiameter, day, month, year, layer, row, col, h);
}
double LanduseRecord::ResidueCoverageOnDate(DiagnosticsLog& log, int day, int month, int year,
                                            int layer, int row, int col, double h) const {
  return ValueOnDate(log, SR_ResidCovrg, day, month, year, layer, row, col, h);
}

// --- the balance vegetation period ---------------------------------------------

double LanduseRecord::InBalanceVegetationPeriodOnDay(DiagnosticsLog& log, int d, int layer, int row,
                                                     int col, double h) const {
  // S and P are fixpoint numbers, not days. The result is 0 when no start is set, -1 when the day
  // does not count, and otherwise the day itself.
  const int S = StartVegetationPeriodForBalance;
  const int P = StopVegetationPeriodForBalance;
  if (S == 0) return 0;
  if (UsesCellStartTimes()) {
    const double* q = MultipleStartTimes[layer][row][col];
    const int k = CellLastReachedFixpoint(q, d);
    // The period runs from reaching fixpoint S until P is reached: with S = 2 and P = 4, a last
    // reached fixpoint of 2 or 3 counts. A P below S, including 0, sets no upper end.
    return k >= S && (k < P || P < S) && d >= q[k] ? d : -1;
  }
  const double start = CellStart(layer, row, col);
  CheckShiftedFixpoints(log, start, h);
  int i = SearchInterval(d, start, h);
  if (i > fixpointCount) {
    d -= 366;
    i = 1;
  }
  if (i < S || !(i < P || P < S)) return -1;
  const double shifted = ShiftedFixpoint(i, start, h);
  return shifted > 0 && d >= shifted ? d : -1;
}

// Marks a single day: the result is the day itself on the day of fixpoint P, -1 on other days and
// 0 when no stop is set.
double LanduseRecord::BalanceVegetationStopOnDay(DiagnosticsLog& log, int d, int layer, int row,
                                                 int col, double h) const {
  const int P = StopVegetationPeriodForBalance;
  if (P == 0) return 0;
  if (UsesCellStartTimes()) {
    const double* q = MultipleStartTimes[layer][row][col];
    // The number is compared first, so q[P] is read only when P is a fixpoint the cell has
    // reached.
    return CellLastReachedFixpoint(q, d) == P && d == q[P] ? d : -1;
  }
  const double start = CellStart(layer, row, col);
  CheckShiftedFixpoints(log, start, h);
  int i = SearchInterval(d, start, h);
  if (i > fixpointCount) {
    d -= 366;
    i = 1;
  }
  // The equality is exact, which works because shifted days are whole numbers held in a double.
  return i == P && d == ShiftedFixpoint(P, start, h) ? d : -1;
}

double LanduseRecord::InBalanceVegetationPeriodOnDate(DiagnosticsLog& log, int day, int month,
                                                      int year, int layer, int row, int col,
                                                      double h) const {
  return InBalanceVegetationPeriodOnDay(log, DayOfYear(day, month, year), layer, row, col, h);
}

double LanduseRecord::BalanceVegetationStopOnDate(DiagnosticsLog& log, int day, int month, int year,
                                                  int layer, int row, int col, double h) const {
  return BalanceVegetationStopOnDay(log, DayOfYear(day, month, year), layer, row, col, h);
}

// --- the n-factor ----------------------------------------------------------------

double LanduseRecord::NFactorOnDay(DiagnosticsLog& /*log*/, int d) const {
  // Unshifted fixpoints. The open fixpoint of methods 3, 4 and 6 and the one
  // after it (days after the start) have no day of their own without a cell:
  // the n-factor runs between the fixpoints around them.
  auto skipped = [&](int i) {
    return HasOpenFixpoint() && (i == OpenFixpoint || i == OpenFixpoint + 1);
  };
  // First and last fixpoints that have a day of their own; they close the yearly cycle on both
  // sides.
  int first = 0, last = 0;
  for (int i = 1; i <= fixpointCount; ++i) {
    if (skipped(i)) continue;
    if (first == 0) first = i;
    last = i;
  }
  // Without any usable fixpoint the value of fixpoint 0 holds all year, and JulDays is not read.
  if (last == 0) return nFactor[0];
  // The cycle starts with the last fixpoint moved back a year. With the last on day 300 (0.4) and
  // the first on day 100 (1.0), day 17 lies halfway between -66 and 100 and gives 0.7.
  double previousDay = JulDays[last] - 366;
  double previousValue = nFactor[last];
  for (int i = first; i <= fixpointCount; ++i) {
    if (skipped(i)) continue;
    // The first fixpoint on or after the day closes the interval, as in SearchInterval; skipped
    // ones do not update the previous point, so the line runs straight across them.
    if (JulDays[i] < 0 || JulDays[i] >= d)
      return Interpolate(previousDay, previousValue, JulDays[i], nFactor[i], d);
    previousDay = JulDays[i];
    previousValue = nFactor[i];
  }
  // Days after the last fixpoint use the same wrapped interval, with the day moved back too: in
  // the example above day 350 becomes -16, giving about 0.58.
  return Interpolate(JulDays[last] - 366, nFactor[last], JulDays[first], nFactor[first], d - 366);
}

// The cell indices have no effect, because the n-factor uses unshifted fixpoints.
double LanduseRecord::NFactorOnDate(DiagnosticsLog& log, int day, int month, int year,
                                    int /*layer*/, int /*row*/, int /*col*/) const {
  return NFactorOnDay(log, DayOfYear(day, month, year));
}
