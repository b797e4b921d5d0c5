/*
 * Sets up a sub-model from its arguments and its section of the control file, then serves it
 * during the run. The constructor takes settings, opens the file, reads the switch and the
 * interval, and checks them; it stops early without zones or when an optional section is absent.
 * The values read collect in head, from which the checks work and the timing is filled. During the
 * run, RunStep sets the date that DaylightFraction later reads, while the floating-point methods
 * share an atomic counter and flag so that threads can call them together.
 */
#include "submodel_base/teilmod.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/step_limits.h"
#include "framework/value_check.h"

namespace {

// The domain and the registry are taken only when there are zones to
// compute on: a module without them keeps only its place in the division,
// so that nothing it does while switched off reaches a grid.
ModelObjectArgs BaseArgsOf(const SubModelArgs& args) {
  ModelObjectArgs base = args.base;
  if (base.domain.zoneCodeMap) return base;
  base.domain = base.domain.Division();
  return base;
}

}  // namespace

teilmodellklasse::teilmodellklasse(const SubModelArgs& args)
    : SubModelGrids(BaseArgsOf(args), args.base.domain.zoneCodeMap ? args.registry_ : nullptr,
                    args.missingGrids),
      timing_{.subStepCount = args.subStepCount} {
  name = args.moduleName;
  // Without zones there is nothing to compute on: the module stays off.
  if (!zoneCodeMap) return;
  TakeSettings(args);
  *log << "DEBUG: initializing module " << name << "[end-entry]";
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  // Both are set before CheckInterval, whose step check compares the sub-step count with the
  // interval and names its line in a refusal.
  head.subSteps = args.subStepCount;
  head.subStepsLine = args.subStepCountLine;
  if (!ReadSectionHead(args.sectionRequired)) return;
  CheckInterval();
  active_ = head.moduleSwitch;
  timing_.timeInterval = head.intervalMinutes;
  // A module switched on keeps the file open, positioned after its interval line, so that its own
  // parameters can be read from there.
  if (active == 0) controlFile.Close();
}

void teilmodellklasse::TakeSettings(const SubModelArgs& args) {
  // Element 0 holds the number of zones and the entries from 1 on are kept: {0, 4, 7} with a count
  // of 2 becomes {2, 4, 7}. An empty list first gets one element, since writing to index 0 would
  // otherwise be out of bounds.
  std::vector<int> listed = args.listedZones;
  if (listed.empty()) listed.resize(1);
  listed[0] = args.listedZoneCount;
  SetListedZones(args.listedZoneCount, std::move(listed));
  SetMinToIntEnd(args.minToIntEnd);
  SetLogInterval(args.announceInterval);
  zoneGrid = ZoneGridView().Data();
  SetEndDate(args.end.year, args.end.month, args.end.day, args.end.hour);
  site_ = {args.latitude, args.longitude, args.referenceMeridian, args.timeShift};
  tables_ = {args.landuseTable, args.soilTypeTable, args.multilayerLanduseTable};
  LinkCellWeights();
  solar_ = SolarGeometry(referenceMeridian, daysPerMonth);
}

bool teilmodellklasse::ReadSectionHead(bool sectionRequired) {
  try {
    SeekSection("[" + name + "]", true);
  } catch (int code) {
    // Code 17 is forgiven only for an optional section, which then counts as switched off; every
    // other code goes on to the caller.
    if (sectionRequired || code != 17) throw;
    SwitchOff();
    return false;
  }
  ReadParameterLine(controlFile, head.moduleSwitch, "flow control parameter for ");
  // The line is noted before the read moves the file position on, as later messages quote it.
  head.intervalLine = ValueLineOf(controlFile, controlFile.Tell());
  ReadParameterLine(controlFile, head.intervalMinutes, "time interval for ");
  return true;
}

void teilmodellklasse::CheckInterval() {
  head.minToIntEndHours = minToIntEndHours;
  const double interval = head.intervalMinutes;
  // A step no module can take (0, or beyond a day) is named as such before
  // it is compared with min_to_int_end.
  if (head.moduleSwitch != 0) CheckStepLength();
  // Compared in hours, also for a module switched off. A shift of 24 hours passes with 1440
  // minutes (24 is not above 24.00001) but is refused with 60 (24 is above 1.00001). The small
  // margin absorbs rounding in the division.
  if (head.minToIntEndHours > interval / 60 + 1e-5)
    Fatal(*log, error_code::kIntervalTooShort, "\n-------- error --------\n\nthe time step ",
          interval, " minutes as given in the section for the module ", name,
          " \nis shorter than the parameter min_to_int_end with ", minToIntEnd,
          " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour "
          "entry of meteo-data to the time step end\nthis parameter (the 4-th in the section "
          "[program_output])\nshould be set to 0 if the hour markes the end of the time "
          "step\ne.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\nand "
          "it should set to the variable $time, if the hour marks the time step start\ne.g. "
          "like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or "
          "$time\n\n",
          // A line left out above the interval shifts the next line's value
          // into its place: the place tells the user which value was taken.
          "the time step was read at ",
          ControlFileValuePlace({controlFilePath, head.intervalLine, 0}, "[" + name + "]"),
          ": the section's second line, after the module's switch; a line left out above it "
          "shifts the next line's value into its place\n\n-------- error --------");
  // 60 minutes give 24 steps. An interval of 0, which a module switched off may still carry, gives
  // 0 instead of a division by zero.
  timing_.stepsPerDay = interval > 0 ? 1440 / interval : 0;
}

// Drops the fraction, so 59.9 gives 59. The range is tested before the cast because casting a
// double outside int is undefined; such a value, or NaN, which fails both comparisons, gives 0.
int teilmodellklasse::GetTimeInterval() const {
  const double minutes = std::trunc(timeInterval);
  return minutes >= INT_MIN && minutes <= INT_MAX ? static_cast<int>(minutes) : 0;
}

void teilmodellklasse::CheckStepLength() const {
  RequireValue(
      *log, head.intervalMinutes, kStepMinutesCheck,
      [&] {
        // The interval is the first word of its line.
        return ControlFileValuePlace({controlFilePath, head.intervalLine, 0}, "[" + name + "]");
      },
      "time interval for");
  RequireSubStepCount(*log, head.subSteps, head.intervalMinutes, name,
                      {controlFilePath, head.subStepsLine});
}

void teilmodellklasse::SwitchOff() {
  active_ = 0;
  controlFile.Close();
}

void teilmodellklasse::RefuseUnavailableModule(std::string_view missingPart) {
  controlFile.Close();
  const std::string missing = missingPart.empty() ? "" : std::string(missingPart) + "; ";
  Fatal(*log, kModuleNotAvailable, "module ", name,
        " is not yet available in this version of Kalmo: ", missing, "set its ",
        "flow control parameter in [", name, "] to 0 to run without it");
}

// With offers true only a provided grid of that name matches; with offers false a declaration of
// any other use does. No match is fatal.
void teilmodellklasse::CheckPortDeclared(std::string_view portName, bool offers) const {
  for (const GridDeclaration& d : Declarations())
    if ((d.use == GridDeclaration::kProvides) == offers && d.name == portName) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, offers ? " offers " : " takes ",
        portName, ", which it does not declare ", offers ? "provided" : "required or used");
}

// Stricter than CheckPortDeclared: the grid must be taken from elsewhere and also be declared as
// written.
void teilmodellklasse::CheckPortWritable(std::string_view portName) const {
  for (const GridDeclaration& d : Declarations())
    if (d.use != GridDeclaration::kProvides && d.Writes() && d.name == portName) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " takes ", portName,
        " writable, which it does not declare filled or rewritten");
}

void teilmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year) {
  if (active == 0) return;
  SetCurrentDate(ModelDate{hour, day, month, year});
  AnnounceStep(name.c_str(), hour, day, month, year);
}

void teilmodellklasse::AnnounceStep(const char* label, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year) const {
  // An announce interval of 0 or less asks for no announce lines.
  if (logInterval <= 0) return;
  // The shift loses its fraction in the cast. With hour 5, a shift of 1 and an interval of 6 the
  // step ends at 6 and is announced; hour 6 ends at 7 and is not.
  const std::int64_t stepEnd = hour + static_cast<std::int64_t>(minToIntEndHours);
  if (logInterval != 1 && stepEnd % logInterval != 0) return;
  log->SetWidth(20);
  *log << label << " " << day << "." << month << "." << year << " " << hour << ". h "
       << "(time of meteo data)"
       << "[end-entry]";
}

void teilmodellklasse::WatchFloatingPointErrors() {
  // Taking the present count as the baseline, before watching begins, keeps earlier signals from
  // being reported here.
  fpeSeenCount.store(FloatingPointErrorCount(), std::memory_order_relaxed);
  watchesFpe = true;
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1,
                                                double a2, double a3, double a4, double a5) {
  // The handler only counts signals; every watching sub-model raises its
  // own flag once for each count it has not taken yet.
  if (watchesFpe) {
    const int count = FloatingPointErrorCount();
    int seen = fpeSeenCount.load(std::memory_order_relaxed);
    // The exchange lets one thread take a new count. If 3 were seen and the count is now 5, both
    // signals lead to a single report.
    if (seen != count && fpeSeenCount.compare_exchange_strong(seen, count)) fpeFlag.store(1);
  }
  int flag = fpeFlag.load(std::memory_order_relaxed);
  if (flag == 0) return;
  // The flag runs from 0 (nothing) to 1 (pending) to 2 (reported). Only the thread that moves it
  // from 1 to 2 writes the entry, with the indices and values of its own call.
  if (flag == 1 && fpeFlag.compare_exchange_strong(flag, 2)) {
    DiagnosticsLog::EntryGuard guard(*log);
    *log << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
         << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
         << " "
         << "[end-entry]";
    // Reported: the handler may count the next signal.
    ClearFloatingPointErrorPending();
    return;
  }
  // A failed exchange has overwritten the local flag, so 2 is set again. Only a reported state is
  // then cleared to 0, and a new pending 1 survives.
  flag = 2;
  fpeFlag.compare_exchange_strong(flag, 0);
}

// Day and month come from the current date, so RunStep must have set it, while the hour is the
// caller's. The full result stays in daylight_ and only its night flag is returned.
int teilmodellklasse::DaylightFraction(double hour) {
  SolarStep step;
  step.hour = hour;
  step.day = static_cast<int>(currentDate.day);
  step.month = static_cast<int>(currentDate.month);
  step.intervalMinutes = timeInterval;
  step.minToIntEndHours = minToIntEndHours;
  step.latitude = latitude;
  step.longitude = longitude;
  daylight_ = solar_.DaylightFraction(step);
  return daylight.nightFlag;
}
