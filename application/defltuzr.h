#pragma once
// The model-wide control-file reader and set-up object of one model run.
// Its operations live in files named for their concern; this header groups
// its members by the same concerns.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/control_file_symbols.h"
#include "application/coupling_settings.h"
#include "application/model_domain.h"
#include "application/model_settings.h"
#include "application/standard_grids.h"
#include "framework/registry_holder.h"
#include "tables/landuse_parameter_grids.h"
#include "tables/parameter_tables.h"

struct StatisticsEntry;

class defaultini : public RegistryHolder {
 public:
  // Soil-model variants: 1 TOPMODEL, 2 Richards.
  static constexpr int kTopmodelVariant = 1;
  static constexpr int kRichardsVariant = 2;

  defaultini(int& errorWord, DiagnosticsLog* log, const std::string& controlFilePath,
             StatisticsEntry* statisticsRegistry, int statisticsCapacity, int soilModelVariant,
             GridEntry* gridRegistry);

  // The set-up object owns the domain: it reads the geometry, ranks the
  // zones and divides the cells, and writes them here; and the formats and
  // directories of the [output] section.
  using RegistryHolder::DomainUnderSetUp;
  using RegistryHolder::FilesUnderSetUp;

  // --- set-up state --------------------------------------------------------
  int setupStep = 0;
  int setupDone = 0;
  int soilModelVariant = kRichardsVariant;
  int subStepCount = 1;
  int subStepCountLine = 0;  // of the control file's copy; 0 without the section
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  // One set-up step a call, from the symbol compile (step 0) to the coupling
  // parameters (step 22); the call after the last step closes the control
  // file and sets done. Errors are thrown as int after their FATAL entry.
  int InitStep(bool& done);
  // Once, after set-up: the model-wide values; the compiled name is handed
  // over and released here.
  int GetModelSettings(ModelSettings& settings);
  // [soil_surface_groundwater_substeps]; 1 when the section is absent.
  int ReadSubSteps();
  // Frees the tables, the reader's registry entries and the coupling, and
  // writes the "<name>_End" stack of the vegetation start times.
  void Cleanup() override;
  // What the daily update of the vegetation and the periodic standard grids
  // carry from step to step.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  // The step of InitStep that follows, and each step's work.
  void RunSetUpStep(int step);
  void OpenCompiledControlFile();
  void CloseControlFile();
  void ReadZoneGridOnProcessZero();
  void DistributeZoneGrid();
  void WriteEndOfRunStack();

  // The zones, regions and division of the cells, once set up.
  const ModelDomain& Domain() const { return domain_; }

  // --- control-file symbols and expanded copy ------------------------------
  // Set-up step 0 before the output settings: process 0 compiles the control
  // file into its expanded copy; then every process names the copy in
  // controlFilePath and meets the others at a barrier.
  void CompileControlFile();
  // Writes the expanded copy "<path>.$$$" of the control file and gives its
  // name in compiled.
  virtual void CompileSymbols(const std::string& path, std::string& compiled) {
    compiled = symbols_.Compile(path);
  }
  virtual std::string& ExpandLine(std::string& line, int lineNumber,
                                  const std::vector<std::string>& names,
                                  const std::vector<std::string>& values, int count) {
    return symbols_.ExpandLine(line, lineNumber, names, values, count);
  }
  // The expanded copy the set-up reads; released by GetModelSettings.
  const std::string& CompiledName() const { return symbols_.CompiledName(); }
  void UseCompiledCopy(const std::string& name) { symbols_.UseCompiledCopy(name); }

  // --- model time, output settings and inputs list -------------------------
  // Reads [output_interval] with its keyword lines, [output_list],
  // [coordinates], [meteo_data_count] and [meteo_names] from the file. The
  // format flags, the directories and the listed zones go to the model-object
  // fields; the directory pointers point into this reader.
  virtual void ReadOutputSettings(const std::string& path);
  // Reads [model_time] through the open control file.
  virtual void ReadModelTime();
  const OutputSettings& Output() const { return output_; }
  const ModelTimeSettings& ModelTime() const { return modelTime_; }
  // Settings made elsewhere in place of the control file's.
  void UseOutputSettings(OutputSettings settings) { output_ = std::move(settings); }
  void UseModelTime(const ModelTimeSettings& settings) { modelTime_ = settings; }
  static constexpr std::size_t kMaxMeteoName = 200;

  // --- standard and variable grids, zones ----------------------------------
  // The zone grid, the elevation model, the standard and the variable grids,
  // with their periodic reads and zone statistics.
  const StandardGrids& Standard() const { return standardGrids_; }
  void ReadStandardGrids() { standardGrids_.Read(); }
  void ReadMasterGridHeader(int& gridColumns, int& gridRows, double& xll, double& yll, double& cell,
                            double& nodataValue) const {
    standardGrids_.ReadMasterGridHeader(gridColumns, gridRows, xll, yll, cell, nodataValue);
  }
  void LoadStandardGrids() { standardGrids_.Load(); }
  void ReadVariableGrids() { standardGrids_.ReadVariableGrids(CompiledName()); }
  // A coupled run reads its exchanged grids whole again, in any step.
  void HoldOwnRowsOfCellInputs() {
    if (coupling_.couplingMode == 0) standardGrids_.HoldOwnRowsOfCellInputs();
  }
  void HoldOwnRowsOfZoneRankingGrids() {
    if (coupling_.couplingMode == 0) standardGrids_.HoldOwnRowsOfZoneRankingGrids();
  }
  void OutputStandardGrids(std::int64_t hour, std::int64_t day, std::int64_t month,
                           std::int64_t year) {
    SetCurrentDate(ModelDate{hour, day, month, year});
    standardGrids_.OutputStandardGrids();
  }
  void OutputVariableGrids(std::int64_t hour, std::int64_t day, std::int64_t month,
                           std::int64_t year) {
    SetCurrentDate(ModelDate{hour, day, month, year});
    standardGrids_.OutputVariableGrids();
  }
  void NeighbourMean(int row, int col, Grid grid, double& mean, double& count) const {
    standardGrids_.NeighbourMean(row, col, grid, mean, count);
  }
  void NeighbourDirectionMean(int row, int col, Grid grid, double& mean, double& count) const {
    standardGrids_.NeighbourDirectionMean(row, col, grid, mean, count);
  }
  double GridMaximum(int entry) const { return standardGrids_.GridMaximum(entry); }
  double GetMaxElevation() const { return standardGrids_.MaxElevation(); }
  // Grids registered beside the reader's (by hand, in tests) that the
  // periodic reads and the statistics visit like the reader's own.
  void AddReaderGrids(int count) { standardGrids_.AddReaderGrids(count); }
  // Ranks the zones of the zone grid, which process 0 holds whole.
  void RankZones(const GridHandle& zoneGrid, ConstGrid weightGrid, int gridColumns, int gridRows,
                 double nodataValue);

  // --- periodic grids and standard-grid statistics ---------------------------
  // Every step: standard grids with a "periodicity" are read again from
  // their dated files when due; non-persistent ones return to their set-up
  // values after their duration. Collective.
  virtual void UpdatePeriodicGrids(std::int64_t hour, std::int64_t day, std::int64_t month,
                                   std::int64_t year, int /*minutes*/) {
    standardGrids_.UpdatePeriodicGrids(hour, day, month, year);
  }
  // The zone statistics tables of the standard grids with a "statfile":
  // created once after set-up, fed every step, flushed on request.
  void CreateGridStatistics() {
    standardGrids_.CreateStatistics(statisticsRegistry, statisticsCapacity);
  }
  void ResetGridStatistics() { standardGrids_.ResetStatistics(); }
  void AccumulateGridStatistics() { standardGrids_.AccumulateStatistics(); }
  void WriteGridStatistics(std::int64_t hour, std::int64_t day, std::int64_t month,
                           std::int64_t year) {
    standardGrids_.WriteStatistics(ModelDate{hour, day, month, year});
  }
  void FlushGridStatistics() { standardGrids_.FlushStatistics(); }

  // --- spin-up settings and hydrologic response units ------------------------
  // [SpinUp]; with the switch on, the HRU grids "HydrologicResponseUnits"
  // and "MasterHydrologicResponseUnits" and the list of HRUs (element 0 a
  // record of number 0), from classes of grids or from a standard grid.
  void CreateHRUs(int& spinUpSwitch, int& temperaturePreSpinUp, int& repeatCount,
                  std::vector<HRURecord>& hruList);

  // --- MPI domain decomposition ----------------------------------------------
  // The grid of halo marks goes to the domain; "MPIRegions" is the model
  // object's exchange grid.
  // Set-up step 6: the division into the domain, lent to the model object.
  void DivideCells();
  // Set-up step 6, once the cells are divided: every process's own cells
  // times what the modules switched on hold for a cell, at least, against
  // the room its tightest memory limit leaves it. A process that cannot fit
  // them stops every process with 1, naming both figures and the heaviest
  // modules. Collective.
  void CheckSetUpMemory();
  // The division of the cells in row order (a row may be split between
  // processes): the cell counts, the halo lists and, with several processes,
  // the strips of the gathers and scatters. A given benchmarkTime stands in
  // for the measured one of a process without speed file, so that a test's
  // division does not depend on the load.
  void MakeMPIRegions(CellDivision& division, int& firstRow, int& lastRow,
                      std::optional<double> benchmarkTime = std::nullopt);

  // --- land-use and soil tables ----------------------------------------------
  void ReadMultilayerLanduse(int variant);
  void ReadLanduseTable(int variant);
  void ReadSoilTable(int variant);
  void ReadIrrigationTablesIfNeeded(int variant);
  void ReadIrrigationTables();
  const ParameterTables& Tables() const { return tables_; }
  ParameterTables& Tables() { return tables_; }

  // --- land-use layers and vegetation parameter grids ------------------------
  // The per-layer parameter grids of the start date, with the phenology state.
  void generateMultiLayerParameterGrids(int layerCount);
  // Every step: the temperature sum; on the last step of a day the phenology
  // and the parameters of the new day; the vegetation-period counters.
  void UpdateLanduseParameters(std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year, int stepMinutes);
  // The same for the TOPMODEL build, which also moves soil water between the
  // active and inactive stores of the four soil-model grids (in this order:
  // old storage, saturated partition, inactive capacity, inactive moisture)
  // where the root depth changes.
  void UpdateLanduseParametersTopmodel(std::int64_t hour, std::int64_t day, std::int64_t month,
                                       std::int64_t year, int stepMinutes, Grid oldStorage,
                                       Grid saturatedPartition, Grid inactiveCapacity,
                                       Grid inactiveMoisture);
  // The same with the four grids the soil model registers ("soil_storage_old",
  // "saturated_soil_partition", "inaktive_field_capacity",
  // "inaktive_soil_moisture"), each null when not registered.
  void UpdateLanduseParametersTopmodel(std::int64_t hour, std::int64_t day, std::int64_t month,
                                       std::int64_t year, int stepMinutes);
  // The TOPMODEL soil's usable field capacity ("available_soil_moisture")
  // where the update adapts it to the root depth (the four grids above
  // registered): state, which a warm start carries; else null.
  Grid AdaptedFieldCapacity() const;
  // The dynamic phenology of one day.
  void AccumulateForcingUnits(int julianDay, int layerCount);
  const LanduseParameterGrids& LanduseGrids() const { return landuseGrids_; }
  LanduseParameterGrids& LanduseGrids() { return landuseGrids_; }

  // --- derived grids and regions ---------------------------------------------
  int radiationCorrectionSwitch = 0;
  // Code grids: process 0 checks the codes of a grid against its table and
  // replaces them by 1-based table positions; every process then receives
  // its cells. An index of 0 (grid absent) does nothing.
  Grid soilTypeGrid = nullptr;  // process 0, from check_SOIL_Codes on
  virtual void CheckLanduseCodes(int index);
  virtual void CheckLanduseGrid(int index);
  virtual void MakeLanduseLayerGrids();
  // The land-use layer list after the land-use check: the layer grids of the
  // multilayer table, or the land-use grid as its only layer "landuse1".
  void SetUpLanduseLayers();
  virtual void check_irrig_Codes(int index);
  virtual void CheckIrrigationGrid(int index);
  virtual void check_SOIL_Codes(int index);
  // Derived grids: a grid the control file gave is used as given, a missing
  // one is made, registered under its fixed name and written once.
  virtual void ReadRadiationCorrection();
  virtual void MakeCellSizeGrids();
  virtual void MakeCoordinateGrids();
  virtual void make_nFK_kWert_and_Na();
  virtual void make_Slope_and_Aspect();
  virtual void check_ice_firn_grid();
  // Regression regions (codes 1..32767, at most 30) and their blending
  // weights; the tables are handed to the interpolation.
  static constexpr int kMaxRegions = 30;
  static constexpr int kMaxRegionCode = 32767;
  double transitionDistance = 0;  // metres
  int regionGridEntry = 0;
  Grid regionGrid = nullptr;
  // Index 1..3: "regression_weights1..3", "regression_regions2..3" (0: none).
  int regionWeightEntries[4] = {};
  int regionCodeEntries[4] = {};
  virtual void MakeRegionWeightGrids();
  virtual void RankRegions(int regionEntry);
  virtual void ComputeRegionWeights();
  // Shared by the operations above. Rows of the set-up grids: all on
  // process 0, the extended rows elsewhere.
  void SetUpGridRows(int& first, int& last) const;
  // Registers a new zeroed grid in the first free entry (none: the message
  // and error 12) and counts it among the reader's grids.
  int RegisterDerivedGrid(const std::string& fileName, const std::string& internalName, int first,
                          int last, const char* noFreeEntryMessage);
  // Writes the entry's grid once through the output by write code.
  void WriteGridOnce(int index);
  // The name of a file without its folder.
  static std::string OwnFileName(const std::string& path);
  // The file's own name (without its folder) up to its last '.' followed by
  // withDot, or the whole of it followed by withoutDot when it has none:
  // the name, in the output folder, of a grid made from that file.
  static std::string DerivedFileName(const std::string& base, const std::string& withDot,
                                     const std::string& withoutDot);
  // Collective: every other process receives its rows (the own rows, or the
  // extended rows) of a grid that process 0 holds over all of them.
  void SendRowsFromProcessZero(Grid whole, Grid local, bool extendedRows);

  // --- external coupling -------------------------------------------------------
  const CouplingSettings& Coupling() const { return coupling_; }
  // Settings made elsewhere, in place of [ExternalCoupling]; bind them after.
  void AdoptCoupling(CouplingSettings settings) { coupling_ = std::move(settings); }
  virtual bool IsCouplingActive() const { return coupling_.couplingMode == 1; }
  // [ExternalCoupling]; opens the expanded copy and leaves it open.
  virtual void GetCouplingParameters();
  // Reads the grids of the other model, renames or deletes their files and
  // deletes the synchronisation file.
  virtual void ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour);
  virtual const std::string& GetSynchronisationFileName() const {
    return coupling_.synchronisationFile;
  }
  virtual const std::string& GetSemaphoreFileName() const { return coupling_.semaphoreFile; }
  virtual const std::string& GetSemaphoreContent() const { return coupling_.semaphoreContent; }
  virtual std::int64_t GetWaitInterval() const { return coupling_.waitInterval; }
  virtual char GetCouplingPeriod() const { return coupling_.periodLetter; }
  // Binds the read and write grids to registered grids and the statistics to
  // entries of the statistics registry.
  virtual void BindCouplingNames(StatisticsEntry* registry, int capacity);
  // Adds one step of a period that goes on.
  virtual void AccumulateExternalOutput();
  // Writes the grids and statistics of the period that ends with this step.
  virtual void WriteExternalOutput(int day, int month, int year, bool dayEnded, bool monthEnded,
                                   bool yearEnded);
  virtual bool HasExternalGroundwaterTable() const;
  virtual int GetExternalTimeStep() const { return coupling_.externalTimeStep; }
  void ReadCouplingTables();
  void AddStepToAccumulator(ExternalWriteGrid& g);
  void ResetAccumulator(ExternalWriteGrid& g);
  void WriteDatedCopies(const ExternalWriteGrid& g, int day, int month, int year, bool dayEnded,
                        bool monthEnded, bool yearEnded);
  void WriteExternalStatistic(ExternalStatistic& s);
  void ReleaseCoupling();

 protected:
  // Its grids are the set-up's: the zones, the standard and derived grids.
  std::string AllocationOwner() const override { return "the set-up of the model's grids"; }
  // The grids it derives (cell sizes, coordinates, slopes, regions, land-use
  // layers), the division's and the units'; the grid lines of the control
  // file name their own lines.
  GridProvider ProviderOfOwnGrids() const override {
    return {GridSource::kSetUp, "the set-up, which makes that grid itself"};
  }

 private:
  // The first number of a section, 0 when it is missing or unreadable (a
  // module switch, the tracer count); the control file is open.
  int SectionSwitch(std::string_view section);
  // Every process receives the renumbered codes of its own cells and halo.
  void DistributeCodeGrid(int index);
  // What the rest of the set-up holds for each own valid cell at least, by
  // module switched on and for the grids of the control file's lists.
  std::vector<std::pair<std::string, double>> SetUpWeights();
  void ReadOutputInterval(OutputSettings& read);
  // One of the optional values after the output interval: missing, it keeps
  // value; a number mistyped is refused.
  template <typename T>
  void ReadOptionalOutputValue(T& value, std::string_view label);
  void ReadOutputKeywordLines();
  // The first word after a directory keyword's '='.
  void ReadDirectory(const char* keyword, const std::string& value, std::string& directory,
                     const std::string*& field);
  void ReadOutputList();
  void ReadCoordinates(OutputSettings& read);
  void ReadInputNames(OutputSettings& read);

  ControlFileSymbols symbols_;
  OutputSettings output_;
  ModelTimeSettings modelTime_;
  // What the directory pointers of the model object point to.
  std::string initialStateDirectory_;
  std::string defaultOutputDirectory_;
  // The lines of the control file's copy that gave them, for their refusals.
  int initialStateDirectoryLine_ = 0, defaultOutputDirectoryLine_ = 0;
  CouplingSettings coupling_;
  ModelDomain domain_;
  ParameterTables tables_;
  LanduseParameterGrids landuseGrids_{*this, tables_.LanduseForPhenology()};
  StandardGrids standardGrids_{*this, domain_, tables_, landuseGrids_};
  int riverLinksEntry_ = 0;  // 0 without a grid "river_links"
};
