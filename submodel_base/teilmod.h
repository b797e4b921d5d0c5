#pragma once
// Base of every sub-model: the head of its control-file section (switch and
// time interval), the announce line of its steps, floating-point-error
// reports, the tracers it carries, the solar geometry and three small
// arithmetic helpers. What of the grid registry it reaches is its base's
// (SubModelGrids).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error_codes.h"
#include "framework/modelobject.h"
#include "framework/read_only.h"
#include "framework/registry_handle.h"
#include "framework/zonalstatistic.h"
#include "submodel_base/dump_options.h"
#include "submodel_base/hand_over_ports.h"
#include "submodel_base/solar_geometry.h"
#include "submodel_base/sub_model_grids.h"
#include "submodel_base/tracer_ini_class.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse_record.h"
#include "tables/soil_type_record.h"

// The model-wide settings every sub-model is constructed from.
struct SubModelArgs {
  // The log, the expanded control file, output formats, directories, the
  // domain and HRUs. A domain without zone-code map keeps the sub-model
  // switched off without reading its section.
  ModelObjectArgs base;
  // The section name without brackets; also the object's name.
  std::string moduleName;
  // The output interval of [output_interval]: steps whose hour is a multiple
  // of it are announced in the log.
  int announceInterval = 1;
  double latitude = 0, longitude = 0, referenceMeridian = 0;
  StepEndShift minToIntEnd;
  // The codes of [output_list] at positions 1..listedZoneCount.
  int listedZoneCount = 0;
  std::vector<int> listedZones;
  ModelDate end;
  double timeShift = 0;  // data time to local time, hours
  const LanduseTable* landuseTable = nullptr;
  const SoilTypeTable* soilTypeTable = nullptr;
  const MultilayerLanduseTable* multilayerLanduseTable = nullptr;
  int subStepCount = 1;
  int subStepCountLine = 0;  // of the control file's copy, for the refusal of the count
  // Off only for the special output: a missing section then switches the
  // module off instead of stopping the run.
  bool sectionRequired = true;
  // The run's record of missing required grids; without one (a module
  // built alone) a missing grid stops with its own message at once.
  MissingGrids* missingGrids = nullptr;
  // The dump settings of the command line, for the modules that dump the
  // cells whose computation fails; all off in a program that takes none.
  DumpOptions dump;

  // The run's registry, set by whoever holds it (the driver, a test). Only
  // the sub-model base takes it: a sub-model's constructor cannot read it,
  // keep it or build another model object on it, and reaches its grids
  // through its declarations alone.
  void SetRegistry(GridEntry* table) { registry_ = table; }

 private:
  friend class teilmodellklasse;
  GridEntry* registry_ = nullptr;
};

// How a sub-model steps: its interval from the section head, the sub-steps
// from the run's settings.
struct StepTiming {
  double timeInterval = 0;  // minutes
  double stepsPerDay = 0;
  int subStepCount = 0;
};

// The module's place, its reference meridian and the shift from data time
// to local time (hours).
struct SubModelSite {
  double latitude = 0, longitude = 0, referenceMeridian = 0;
  double timeShift = 0;
};

// The run's tables, shared by every module and read-only to it.
struct SubModelTables {
  const LanduseTable* landuseTable = nullptr;
  const SoilTypeTable* soilTypeTable = nullptr;
  const MultilayerLanduseTable* multilayerLanduseTable = nullptr;
};

// The head every sub-model section begins with, read once by the base
// constructor: what the control file says, before a module switches itself
// off (on other processes, with response units).
struct SectionHead {
  int moduleSwitch = 0;  // 0 off
  double intervalMinutes = 0;
  int intervalLine = 0;  // of the control file's copy, for the refusal of the interval
  int subSteps = 1;
  int subStepsLine = 0;
  double minToIntEndHours = 0;
};

struct StepContext {
  ModelDate date;
  int subStep = 0;  // 1.. in the sub-step phases, else 0
};

class teilmodellklasse : public SubModelGrids {
 public:
  static constexpr double kPi = SolarGeometry::kPi;
  static constexpr double kDegreesPerRadian = SolarGeometry::kDegreesPerRadian;
  // The code of a switched-on module whose computation this version lacks.
  static constexpr int kModuleNotAvailable = error_code::kModuleNotAvailable;

  // Takes over the settings, reads the section head and leaves the control
  // file open after it while the module is on. Errors are thrown as int.
  explicit teilmodellklasse(const SubModelArgs& args);
  // Finalising goes through Cleanup and FreeTracers: by the time a
  // sub-model is deleted its registry may be gone.
  ~teilmodellklasse() override {}
  teilmodellklasse(const teilmodellklasse&) = delete;
  teilmodellklasse& operator=(const teilmodellklasse&) = delete;

  virtual int IsActive() const { return active; }
  // The interval cut to whole minutes; 0 for one no int holds (a switched-off
  // module's interval is not checked).
  virtual int GetTimeInterval() const;
  virtual int GetSubSteps() const { return subStepCount; }
  // The run's sub-steps, set once by the application's set-up.
  virtual void SetSubSteps(int count) { timing_.subStepCount = count; }

  // A check point of a per-cell loop: the first check point after a SIGFPE
  // logs the caller's indices and values once, the next one clears the
  // flag. Safe inside parallel regions.
  void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                double a4, double a5);
  // From now on a SIGFPE raises this sub-model's flag (the sub-models whose
  // arithmetic the handler is meant to catch call it in their constructor).
  void WatchFloatingPointErrors();
  // 0 none, 1 raised, 2 reported.
  int FloatingPointErrorFlag() const { return fpeFlag.load(std::memory_order_relaxed); }

  // The solar geometry of the module's place and reference meridian.
  double SolarDeclination(int day, int month) const { return solar_.SolarDeclination(day, month); }
  double EquationOfTime(int day, int month) const { return solar_.EquationOfTime(day, month); }
  double SunElevation(int day, int month, std::int64_t year, double lat, double lon,
                      double hour) const {
    return solar_.SunElevation(day, month, year, lat, lon, hour);
  }
  double SunAzimuthElevation(int day, int month, double& azimuth, double& elevation, double lat,
                             double lon, double hour) const {
    return solar_.SunAzimuthElevation(day, month, azimuth, elevation, lat, lon, hour);
  }
  static double SlopeIncidenceCosine(double a1, double z1, double a2, double z2) {
    return SolarGeometry::SlopeIncidenceCosine(a1, z1, a2, z2);
  }
  void SunriseSunset(int day, int month, double& sunrise, double& sunset, double lat,
                     double lon) const {
    solar_.SunriseSunset(day, month, sunrise, sunset, lat, lon);
  }
  // Splits the current step (recorded by RunStep) into day and night and
  // keeps the result in daylight; returns the night flag. Once per step,
  // outside parallel regions.
  int DaylightFraction() { return DaylightFraction(static_cast<double>(currentDate.hour)); }
  // The same for the step's hour given apart from the recorded date (a hour
  // in local time).
  int DaylightFraction(double hour);

  // Takes the run's tracers; errors go to errorWord. A module that carries
  // them sets up its grids and statistics after this.
  virtual void InitTracers(int& errorWord, int count, TracerTable* table,
                           StatisticsEntry* /*registry*/, int /*capacity*/) {
    errorWord = 0;
    SetTracers(std::max(count, 0), table);
  }
  virtual void FreeTracers() { SetTracers(0, tracerTable_); }

  static double Product(double a, double b) { return a * b; }
  static double WeightedMean(double a, double b, double c, double d) {
    return c + d == 0 ? 0.0 : (b * d + a * c) / (c + d);
  }
  static double RatioTerm(double a, double b, double c) { return b == c ? 0.0 : a * b / (b - c); }

  // For a switched-on module whose computation this version lacks: closes
  // the control file, logs that the run cannot go on with it and throws
  // kModuleNotAvailable (into the constructor's ErrorWord). missingPart,
  // when given, names what the module still lacks.
  [[noreturn]] void RefuseUnavailableModule(std::string_view missingPart = {});

  // Records the date and announces the step.
  virtual void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // The step's announce line under label, every logInterval hours.
  void AnnounceStep(const char* label, std::int64_t hour, std::int64_t day, std::int64_t month,
                    std::int64_t year) const;

  // --- what the application calls over its list of sub-models -------------
  // The sub-model's part of one phase of the step; most phases are no
  // sub-model's business.
  virtual void RunPhase(StepPhase /*phase*/, const StepContext& /*step*/) {}
  // A spin-up pass repeats the period of the inputs: the files the
  // sub-model reads by date go back to the start with the model clock.
  virtual void RewindInputs() {}
  // Appends what the sub-model holds in buffers to its files.
  virtual void FlushBuffers() {}
  // Appends the rows its tables and point files hold, as at every day's end
  // of model time; by default all its buffers.
  virtual void FlushTables() { FlushBuffers(); }
  // Writes the sub-model's block of the process's state file at the end of
  // the run: append is false for the first writer, which starts the file.
  // Returns true when a later block has to append (the sub-model keeps a
  // state and is active).
  virtual bool WriteState(bool /*append*/) { return false; }
  // Releases the tracers at the end of the run; the sub-models that need
  // them for their state block free them in Finish.
  virtual void ReleaseTracers() { FreeTracers(); }
  // The last act of a run: final files, then the model-object clean-up.
  virtual void Finish() { Cleanup(); }
  // The ends of its hand-overs, each under a name it declares.
  const HandOverPorts& Ports() const { return ports_; }
  // The phase of the step in which the sub-model reads and writes the
  // registry grids whose declaration names no phase of its own (none: it
  // touches them at set-up only, or outside the phases).
  virtual std::optional<StepPhase> GridPhase() const { return std::nullopt; }
  // The phase of one declaration: its own, else the sub-model's for a grid.
  std::optional<StepPhase> PhaseOf(const GridDeclaration& d) const {
    if (d.phase || d.kind != CouplingKind::kGrid) return d.phase;
    return GridPhase();
  }
  // The section head as the control file gives it.
  const SectionHead& Head() const { return head; }

  // --- fields -------------------------------------------------------------
 private:
  // Switch, timing, place and tables come from the constructor (a
  // sub-model's own set-up may switch it off), the daylight split from each
  // step, the tracers from InitTracers. Declared before the views that
  // refer into them.
  int active_ = 0;
  StepTiming timing_;
  SubModelSite site_;
  SubModelTables tables_;
  DaylightSplit daylight_;
  TracerTable* tracerTable_ = nullptr;

 public:
  // The switch (0 off), the step timing, the place, the zone grid and the
  // shared tables, read-only.
  const int& active = active_;
  const double& timeInterval = timing_.timeInterval;  // minutes
  const double& stepsPerDay = timing_.stepsPerDay;
  const int& subStepCount = timing_.subStepCount;
  const double& latitude = site_.latitude;
  const double& longitude = site_.longitude;
  const double& referenceMeridian = site_.referenceMeridian;
  const double& timeShift = site_.timeShift;
  // Read in cell loops: in place, not through a view.
  ReadOnly<ConstGrid, teilmodellklasse> zoneGrid;
  const LanduseTable* const& landuseTable = tables_.landuseTable;
  const SoilTypeTable* const& soilTypeTable = tables_.soilTypeTable;
  const MultilayerLanduseTable* const& multilayerLanduseTable = tables_.multilayerLanduseTable;
  // The step's day and night parts as DaylightFraction last split them.
  const DaylightSplit& daylight = daylight_;
  // The tracers the module carries.
  ReadOnly<int, teilmodellklasse> tracerCount;
  TracerTable* const& tracerTable = tracerTable_;

 protected:
  // A module is known by its section.
  std::string AllocationOwner() const override { return "[" + name + "]"; }
  // A module that keeps itself off at set-up (on another process, with
  // response units) switches off and closes its control file.
  void SwitchOff();
  // The tracers a module's own InitTracers takes over (and its FreeTracers
  // gives up).
  void SetTracers(int count, TracerTable* table) {
    tracerCount = count;
    tracerTable_ = table;
  }
  // What the module hands over under a name it declares provided, as T
  // (get() returns it), and what it takes under a name it declares required
  // or used, as T (set(value) takes it, once, at set-up). A name the module
  // does not declare stops with 33. Work a setter does at once follows the
  // order of the module's declarations.
  template <typename T, typename Get>
  void Offer(std::string_view name, Get get, PortReadiness readiness = PortReadiness::kAtOnce) {
    CheckPortDeclared(name, true);
    ports_.Offer<T>(name, std::move(get), readiness);
  }
  // What a module takes reaches it read-only: T is const at every pointer
  // level (const double* const*, const RiverflowEntry*) or a value.
  template <typename T, typename Set>
  void Accept(std::string_view name, Set set, PortReadiness readiness = PortReadiness::kAtOnce) {
    static_assert(kReadOnlyHandOver<T>,
                  "a hand-over reaches its taker read-only: take it as ReadOnlyForm<T>, or "
                  "writable through AcceptWritable under a name declared filled or rewritten");
    CheckPortDeclared(name, false);
    ports_.Accept<T>(name, std::move(set), readiness, false);
  }
  // The writable form, for what the module declares it fills or rewrites
  // (else 33): the provider offers it as T.
  template <typename T, typename Set>
  void AcceptWritable(std::string_view name, Set set,
                      PortReadiness readiness = PortReadiness::kAtOnce) {
    static_assert(!kReadOnlyHandOver<T>, "a value or read-only form is taken through Accept");
    CheckPortWritable(name);
    ports_.Accept<T>(name, std::move(set), readiness, true);
  }

 private:
  void TakeSettings(const SubModelArgs& args);
  // Reads switch and interval into head; false when a missing section
  // switched the module off.
  bool ReadSectionHead(bool sectionRequired);
  void CheckInterval();
  // An active module's step lies between a minute and a day, and its
  // sub-steps last a second or more.
  void CheckStepLength() const;
  // Set once by the constructor.
  SectionHead head;
  SolarGeometry solar_;
  // Stops with 33 unless the sub-model declares name as provided (offers)
  // or as required or used, exactly as the port names it.
  void CheckPortDeclared(std::string_view name, bool offers) const;
  // The same for a name it takes writable: declared filled or rewritten.
  void CheckPortWritable(std::string_view name) const;
  HandOverPorts ports_;
  // The floating-point-error flag and the signal count it last took.
  std::atomic<int> fpeFlag{0};
  std::atomic<int> fpeSeenCount{0};
  bool watchesFpe = false;
};
