#include "submodel_base/teilmod.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/parallel.h"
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
  base.grids = nullptr;
  return base;
}

}  // namespace

teilmodellklasse::teilmodellklasse(const SubModelArgs& args)
    : modelobject(BaseArgsOf(args)),
      timing_{.subStepCount = args.subStepCount},
      missingGrids_(args.missingGrids) {
  name = args.moduleName;
  // Without zones there is nothing to compute on: the module stays off.
  if (!zoneCodeMap) return;
  TakeSettings(args);
  *log << "DEBUG: initializing module " << name << "[end-entry]";
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  head.subSteps = args.subStepCount;
  head.subStepsLine = args.subStepCountLine;
  if (!ReadSectionHead(args.sectionRequired)) return;
  CheckInterval();
  active_ = head.moduleSwitch;
  timing_.timeInterval = head.intervalMinutes;
  if (active == 0) controlFile.Close();
}

void teilmodellklasse::TakeSettings(const SubModelArgs& args) {
  std::vector<int> listed = args.listedZones;
  if (listed.empty()) listed.resize(1);
  listed[0] = args.listedZoneCount;
  SetListedZones(args.listedZoneCount, std::move(listed));
  SetMinToIntEnd(args.minToIntEnd);
  SetLogInterval(args.announceInterval);
  zoneGrid = ZoneGridHandle().Data();
  SetEndDate(args.end.year, args.end.month, args.end.day, args.end.hour);
  site_ = {args.latitude, args.longitude, args.referenceMeridian, args.timeShift};
  tables_ = {args.landuseTable, args.soilTypeTable, args.multilayerLanduseTable};
  if (const GridHandle weights = FindRegistered("RelCellArea")) SetRelCellArea(weights.Data());
  solar_ = SolarGeometry(referenceMeridian, daysPerMonth);
}

bool teilmodellklasse::ReadSectionHead(bool sectionRequired) {
  try {
    SeekSection("[" + name + "]", true);
  } catch (int code) {
    if (sectionRequired || code != 17) throw;
    SwitchOff();
    return false;
  }
  ReadParameterLine(controlFile, head.moduleSwitch, "flow control parameter for ");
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
          "$time\n\n-------- error --------");
  timing_.stepsPerDay = interval > 0 ? 1440 / interval : 0;
}

int teilmodellklasse::GetTimeInterval() const {
  const double minutes = std::trunc(timeInterval);
  return minutes >= INT_MIN && minutes <= INT_MAX ? static_cast<int>(minutes) : 0;
}

void teilmodellklasse::CheckStepLength() const {
  RequireValue(
      *log, head.intervalMinutes, kStepMinutesCheck,
      [&] {
        return ControlFileValuePlace({controlFilePath, head.intervalLine}, "[" + name + "]");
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

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // The last '*' seen and the text position it was tried at: on a mismatch
  // it takes one more character (no recursion, linear in practice).
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> CouplingAlternatives(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t bar = name.find('|', at);
    parts.push_back(name.substr(at, bar == std::string_view::npos ? bar : bar - at));
    if (bar == std::string_view::npos) return parts;
    at = bar + 1;
  }
}

bool GridDeclaration::Covers(std::string_view internalName) const {
  return std::ranges::any_of(CouplingAlternatives(name), [internalName](std::string_view a) {
    return GlobMatches(a, internalName);
  });
}

void teilmodellklasse::CheckDeclared(std::string_view internalName) const {
  for (const GridDeclaration& d : DeclaredGrids())
    if (d.Covers(internalName)) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " looks up the grid ",
        internalName, ", which it does not declare");
}

void teilmodellklasse::CheckPortDeclared(std::string_view portName, bool offers) const {
  for (const GridDeclaration& d : DeclaredGrids())
    if ((d.use == GridDeclaration::kProvides) == offers && d.name == portName) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, offers ? " offers " : " takes ",
        portName, ", which it does not declare ", offers ? "provided" : "required or used");
}

void teilmodellklasse::CheckPortWritable(std::string_view portName) const {
  for (const GridDeclaration& d : DeclaredGrids())
    if (d.use != GridDeclaration::kProvides && d.Writes() && d.name == portName) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " takes ", portName,
        " writable, which it does not declare filled or rewritten");
}

void teilmodellklasse::CheckWritable(std::string_view internalName) const {
  for (const GridDeclaration& d : DeclaredGrids())
    if (d.Writes() && d.Covers(internalName)) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " writes into the grid ",
        internalName, ", which it does not declare provided, filled or rewritten");
}

GridView teilmodellklasse::FindDeclared(std::string_view internalName) const {
  CheckDeclared(internalName);
  return FindRegistered(internalName);
}

StackView teilmodellklasse::FindDeclaredStack(std::string_view internalName) const {
  CheckDeclared(internalName);
  return FindRegisteredStack(internalName);
}

WritableGrid teilmodellklasse::FindWritable(std::string_view internalName) const {
  CheckWritable(internalName);
  return FindRegistered(internalName);
}

WritableGrid teilmodellklasse::RequireWritable(std::string_view internalName) const {
  CheckWritable(internalName);
  return RequireFirstOf({internalName}, [&] { return RequireRegistered(internalName); });
}

WritableGrid teilmodellklasse::RequireOneOfWritable(std::string_view x, std::string_view y) const {
  for (std::string_view n : {x, y}) CheckWritable(n);
  return RequireFirstOf({x, y}, [&] { return RequireOneOfRegistered(x, y, "ungueltiger_Name"); });
}

WritableGrid teilmodellklasse::RequireOneOfWritable(std::string_view x, std::string_view y,
                                                    std::string_view z) const {
  for (std::string_view n : {x, y, z}) CheckWritable(n);
  return RequireFirstOf({x, y, z}, [&] { return RequireOneOfRegistered(x, y, z); });
}

WritableStack teilmodellklasse::FindWritableStack(std::string_view internalName) const {
  CheckWritable(internalName);
  return FindRegisteredStack(internalName);
}

WritableGrid teilmodellklasse::OwnGrid(int entry) const {
  const GridHandle h = RegisteredAt(entry);
  if (h && h.Entry().registeredBy != this)
    Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " takes entry ", entry, " (",
          h.Entry().internalName, ") as its own, which it did not register");
  return h;
}

WritableStack teilmodellklasse::OwnStack(int entry) const {
  OwnGrid(entry);
  return RegisteredStackAt(entry);
}

void teilmodellklasse::KeepOwnEntryRows(int entry, RowRange keep) {
  OwnGrid(entry);
  KeepEntryRows(RegisteredAt(entry).MutableEntry(), keep);
}

void teilmodellklasse::SampleAtPoints(const RegistryView& entry) const {
  if (entry) RegisteredAt(entry.Index()).MutableEntry().sampledAtPoints = true;
}

template <typename Classic>
GridHandle teilmodellklasse::RequireFirstOf(std::initializer_list<std::string_view> names,
                                            Classic classic) const {
  if (!missingGrids_ || !missingGrids_->Recording()) return classic();
  if (const GridHandle h = FirstRequiredOf(names)) return h;
  missingGrids_->Add(name, names);
  if (gathering_ > 0) return GridHandle();
  throw error_code::kRequiredGridMissing;
}

GridView teilmodellklasse::RequireDeclared(std::string_view internalName) const {
  CheckDeclared(internalName);
  return RequireFirstOf({internalName}, [&] { return RequireRegistered(internalName); });
}

GridView teilmodellklasse::RequireOneOfDeclared(std::string_view x, std::string_view y) const {
  for (std::string_view n : {x, y}) CheckDeclared(n);
  // The look-up of two names has always been that of three with a name no
  // grid carries, and its message still shows it.
  return RequireFirstOf({x, y}, [&] { return RequireOneOfRegistered(x, y, "ungueltiger_Name"); });
}

GridView teilmodellklasse::RequireOneOfDeclared(std::string_view x, std::string_view y,
                                                std::string_view z) const {
  for (std::string_view n : {x, y, z}) CheckDeclared(n);
  return RequireFirstOf({x, y, z}, [&] { return RequireOneOfRegistered(x, y, z); });
}

GridView teilmodellklasse::RequireOneOfDeclared(std::string_view w, std::string_view x,
                                                std::string_view y, std::string_view z) const {
  for (std::string_view n : {w, x, y, z}) CheckDeclared(n);
  return RequireFirstOf({w, x, y, z}, [&] { return RequireOneOfRegistered(w, x, y, z); });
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
  const std::int64_t stepEnd = hour + static_cast<std::int64_t>(minToIntEndHours);
  if (logInterval != 1 && stepEnd % logInterval != 0) return;
  log->SetWidth(20);
  *log << label << " " << day << "." << month << "." << year << " " << hour << ". h "
       << "(time of meteo data)"
       << "[end-entry]";
}

void teilmodellklasse::WatchFloatingPointErrors() {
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
    if (seen != count && fpeSeenCount.compare_exchange_strong(seen, count)) fpeFlag.store(1);
  }
  int flag = fpeFlag.load(std::memory_order_relaxed);
  if (flag == 0) return;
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
  flag = 2;
  fpeFlag.compare_exchange_strong(flag, 0);
}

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

// --- tracers ------------------------------------------------------------------

namespace {
// "<path><id, 3><module, 5>.<extension, 3>"
std::string TracerFileName(const TracerRecord& r, const std::string& module,
                           const std::string& extension) {
  return r.path + r.id.substr(0, 3) + module.substr(0, 5) + "." + extension.substr(0, 3);
}
}  // namespace

void teilmodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                   StatisticsEntry* registry, int capacity) {
  CatchIntoErrorWord(*this, errorWord, [&] {
    tracerCount = std::max(count, 0);
    if (tracerCount == 0) return;
    tracerTable_ = table;
    tracerStates.clear();
    tracerStates.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int i = 1; i <= tracerCount; ++i)
      InitTracer(i, (*table)[static_cast<std::size_t>(i)], registry, capacity);
  });
}

void teilmodellklasse::InitTracer(int i, TracerRecord& r, StatisticsEntry* registry, int capacity) {
  TracerState& s = tracerStates[static_cast<std::size_t>(i)];
  // Written into the shared record: the last module to set up wins.
  if (r.radioactive)
    r.decayFactor = std::exp(-(timeInterval / 60 / 24) / (r.half_time * 1.442695041111));
  s.zones.assign(static_cast<std::size_t>(nzones) + 1, ZoneRecord{});
  for (int z = 0; z <= nzones; ++z) {
    s.zones[static_cast<std::size_t>(z)].zonenwert = zoneTable[z].zonenwert;
    s.zones[static_cast<std::size_t>(z)].rel = zoneTable[z].rel;
  }
  s.statisticsFileName = TracerFileName(r, name, r.statext);
  int failure = 0;
  s.statistic = std::make_unique<zonalstatistic>(
      failure, log, registry, capacity, relCellArea, nrows, ncols, s.zones.data(), nzones,
      r.statcode, zonalstatistic::kGeneralFormatDecimals, s.statisticsFileName, outputDirectory,
      listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  const std::string label =
      "tracer concentration for tracer " + std::to_string(i) + " (" + r.id + ") ";
  s.statistic->WriteHeader(label, name, registry, capacity);

  MakeStorageGrid(i, r, s);
  // The flux grid takes the next free entry, normally the one after the
  // storage grid's; an entry in use is never overwritten.
  s.fluxEntry = FreeTracerEntry();
  s.fluxRows = RowRange{OwnFirstRow(), OwnLastRow()};
  s.flux = NewCellGrid(s.fluxRows);
  RegisterGrid(s.fluxEntry, s.gridFileName, s.flux, nullptr, 1,
               "concflux_tracer_" + std::to_string(i) + "_" + name, 0, s.fluxRows.first,
               s.fluxRows.last);
}

void teilmodellklasse::MakeStorageGrid(int i, const TracerRecord& r, TracerState& s) {
  s.storageEntry = FreeTracerEntry();
  s.gridFileName = TracerFileName(r, name, r.gridext);
  const std::string internal = "concstor_tracer_" + std::to_string(i) + "_" + name;
  // Every process holds its own rows, each row its stored columns: the
  // tracer moves only within a cell, and files are written from each
  // process's own cells. The registry's release at the run's end frees
  // either shape by its recorded one.
  if (readStorage_ == 1) {
    const RowRange rows =
        ReadGrid(s.gridFileName, s.storage, 1, true, true, 0.0, false, false, false, false);
    s.storageFirstRow = rows.first;
    s.storageLastRow = rows.last;
  } else {
    s.storageFirstRow = OwnFirstRow();
    s.storageLastRow = OwnLastRow();
    s.storage = NewCellGrid({s.storageFirstRow, s.storageLastRow});
    for (int row = OwnFirstRow(); row <= OwnLastRow(); ++row) {
      const RowRange columns = StoredColumnsOf(row);
      for (int c = columns.first; c <= columns.last; ++c)
        s.storage[row][c] = zoneGrid[row][c] == nodata ? nodata : 0.0;
    }
  }
  RegisterGrid(s.storageEntry, s.gridFileName, s.storage, nullptr, 1, internal, r.gridcode,
               s.storageFirstRow, s.storageLastRow);
  // A stored concentration that is no number would spread through every
  // balance the tracer enters.
  if (readStorage_ == 1)
    RequireGridValues(s.storageEntry, ValueCheck::Finite().WithCode(error_code::kGridRead));
}

int teilmodellklasse::FreeTracerEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry,
        "no free grid left. Please contact the author to set the number of available "
        "grids to a larger value ",
        1000);
}

void teilmodellklasse::FreeTracers() {
  for (int i = 1; i <= tracerCount && i < static_cast<int>(tracerStates.size()); ++i) {
    TracerState& s = tracerStates[static_cast<std::size_t>(i)];
    FreeMatrix(s.storage, s.storageFirstRow, s.storageLastRow, 1, ncols, nrows);
    if (s.storageEntry > 0) ReleaseGrid(s.storageEntry);
    FreeMatrix(s.flux, s.fluxRows.first, s.fluxRows.last, 1, ncols, nrows);
    if (s.fluxEntry > 0) ReleaseGrid(s.fluxEntry);
    if (s.statistic) s.statistic->Finish();
  }
  // Freed once: a second call finds nothing left.
  tracerStates.clear();
  tracerCount = 0;
}

// --- zones of the soil models ---------------------------------------------------

void teilmodellklasse::RankSoilModelZones(ConstGrid& zoneGridOut, std::vector<ZoneRecord>& zones,
                                          std::vector<int>& codeMap, int& zoneCount,
                                          int& largestCode) {
  zoneGridOut = nullptr;
  zones.clear();
  codeMap.clear();
  zoneCount = 0;
  largestCode = 0;
  const GridHandle soilZones = RequireRegistered("zonegrid_soilmodel");
  zoneGridOut = soilZones.Data();
  int status = 0;
  if (processNumber == 0) {
    try {
      try {
        RankZonesOfGrid(zoneGridOut, soilZones.Entry().fileName, zones, codeMap, zoneCount,
                        largestCode);
      } catch (const std::bad_alloc&) {
        ThrowAllocError(1);
      }
    } catch (int code) {
      if (processCount == 1) throw;
      status = code;
    }
  }
  if (processCount > 1) ShareZoneRanking(status, zones, codeMap, zoneCount, largestCode);
}

void teilmodellklasse::ShareZoneRanking(int status, std::vector<ZoneRecord>& zones,
                                        std::vector<int>& codeMap, int& zoneCount,
                                        int& largestCode) {
  // The error of process 0 travels with the sizes, so that no process waits
  // for records that never come.
  int head[3] = {status, zoneCount, largestCode};
  Parallel::Broadcast(head, sizeof head, 0);
  if (head[0] != 0) throw head[0];
  zoneCount = head[1];
  largestCode = head[2];
  codeMap.resize(static_cast<std::size_t>(largestCode) + 1);
  zones.resize(static_cast<std::size_t>(zoneCount) + 1);
  Parallel::Broadcast(codeMap.data(), codeMap.size() * sizeof(int), 0);
  Parallel::Broadcast(zones.data(), zones.size() * sizeof(ZoneRecord), 0);
}

void teilmodellklasse::RankZonesOfGrid(ConstGrid grid, const std::string& fileName,
                                       std::vector<ZoneRecord>& zones, std::vector<int>& codeMap,
                                       int& zoneCount, int& largestCode) {
  *log << "ranking zones from " << fileName << " for " << name << "[end-entry]";
  std::vector<ZoneRecord> work(1);
  work[0] = ZoneRecord{0, 0, 1, 1, 0};
  std::vector<int> map(kMaxRankedZoneCode + 1, 0);
  for (int r = 1; r <= nrows; ++r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      const double v = grid[r][c];
      if (v == nodata) continue;
      const double code = std::floor(v + 0.5);
      if (!(code >= 0 && code <= kMaxRankedZoneCode)) {
        Fatal(*log, error_code::kInvalidZoneCode, "wrong zone index in ", fileName,
              "!\n Zones have to range from 0 to ", kMaxRankedZoneCode, "!");
      }
      int& k = map[static_cast<std::size_t>(code)];
      if (k != 0) continue;
      if (zoneCount + 1 > kMaxRankedZones) {
        Fatal(*log, error_code::kTooManyZones, "too much zones in ", fileName, ", (max. ",
              kMaxRankedZones, "!)");
      }
      k = ++zoneCount;
      work.push_back(ZoneRecord{0, 0, v, 0, 0});
      largestCode = std::max(largestCode, static_cast<int>(code));
    }
  }
  // Ascending by value; equal values keep the order in which they were met.
  std::vector<int> order(static_cast<std::size_t>(zoneCount));
  for (int k = 1; k <= zoneCount; ++k) order[static_cast<std::size_t>(k - 1)] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return work[static_cast<std::size_t>(a)].zonenwert <
           work[static_cast<std::size_t>(b)].zonenwert;
  });
  std::vector<int> rank(static_cast<std::size_t>(zoneCount) + 1, 0);
  zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
  zones[0] = work[0];
  for (int k = 1; k <= zoneCount; ++k) {
    const int old = order[static_cast<std::size_t>(k - 1)];
    rank[static_cast<std::size_t>(old)] = k;
    zones[static_cast<std::size_t>(k)] = work[static_cast<std::size_t>(old)];
  }
  codeMap.assign(static_cast<std::size_t>(largestCode) + 1, 0);
  for (int code = 0; code <= largestCode; ++code)
    codeMap[static_cast<std::size_t>(code)] =
        rank[static_cast<std::size_t>(map[static_cast<std::size_t>(code)])];

  CountZoneCells(grid, zones, codeMap);
  // A sum of doubles: fractional cell weights must add up to whole shares.
  double total = 0;
  for (int k = 1; k <= zoneCount; ++k) total += zones[static_cast<std::size_t>(k)].n;
  if (zoneCount == 0 || total == 0) {
    Fatal(*log, error_code::kAllZonesNodata, "all cells in ", fileName, " are NODATA!");
  }
  for (int k = 1; k <= zoneCount; ++k)
    zones[static_cast<std::size_t>(k)].rel = zones[static_cast<std::size_t>(k)].n / total;
  zones[0].rel = total * cellsize * cellsize / 1000000;
  if (zoneCount > kMaxSoilModelZones) {
    Fatal(*log, error_code::kTooManyZones, "too much subbasins (", zoneCount, ") in ", name,
          " (max. ", kMaxSoilModelZones, "). Ende!");
  }
}

void teilmodellklasse::CountZoneCells(ConstGrid grid, std::vector<ZoneRecord>& zones,
                                      const std::vector<int>& codeMap) {
  for (int r = 1; r <= nrows; ++r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      const double v = grid[r][c];
      if (v == nodata) continue;
      const auto code = static_cast<std::size_t>(std::floor(v + 0.5));
      ZoneRecord& z = zones[static_cast<std::size_t>(codeMap[code])];
      const double weight = relCellArea ? relCellArea[r][c] : 1.0;
      z.sx += 1;
      z.n += weight;
      z.RelCellSum += weight;
    }
  }
}
