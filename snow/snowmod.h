#pragma once
// Snow: the rain/snow split, the snow pack of every cell and its melt by
// one of fourteen methods, the snow statistics tables and grids. Whether on
// or off, the module keeps what the unsaturated zone tells it (heat
// transfer, the layered snow pack and its stacks, the dump options) and
// reads the lake switch of [lake_model]. The slide methods move snow down
// steep slopes at the end of the step (snow_slide_step.h); the layered
// snow pack is reached through its stacks (snow_layer_stacks.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/hru_copy.h"
#include "snow/snow_glaciers.h"
#include "snow/snow_layer_stacks.h"
#include "snow/snow_pack_update.h"
#include "snow/snow_settings.h"
#include "snow/snow_state_block.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"
#include "tables/soil_type_record.h"

struct GlacierState;
struct PermafrostState;
class SnowDumper;
struct SnowDumpSources;
class SnowSlideStep;

// What the snow model receives beside the settings of every sub-model.
struct SnowModelArgs {
  SubModelArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
};

// One of the model's zone statistics tables.
// The grids of a snow pack's energy balance: those of the cell's pack or
// those of its glacierized part.
struct SnowPackGrids {
  Grid snowTemperature = nullptr, surfaceTemperature = nullptr;
  Grid evaporation = nullptr, energyBalance = nullptr;
};

struct SnowTable {
  std::vector<ZoneRecord> zones;
  std::unique_ptr<zonalstatistic> table;
  Grid source = nullptr;  // the grid it sums, null for the storage table
};

class schneemodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "snow_model";
  // args.moduleName and one sub-step are set here. Errors after the section
  // head go to errorWord.
  schneemodellklasse(int& errorWord, const SnowModelArgs& args);
  ~schneemodellklasse() override;

  // Only an active module keeps the radiation correction and the runoff
  // array, has a method and a solid snow storage, and takes an input grid.
  void SetRadiationCorrectionGrid(ConstGrid grid) {
    if (active != 0) radiationCorrection = grid;
  }
  Grid GetSolidSnowStorageGrid() const { return active != 0 ? solid : nullptr; }
  int GetActiveMethod() const { return active > 0 ? settings.method : 0; }
  // The grid whose value is the precipitation of the step: the lowest
  // interception layer's throughfall when interception runs first. The
  // first call decides.
  void SelectPrecipitationGrid(bool interceptionFirst);
  void SetTotalRunoffArray(ConstGrid runoff) {
    if (active == 0) return;
    totalRunoff = runoff;
    SetInitialised(1);
  }

  // Reads the lake switch from the section when a grid "lake_codes" exists
  // and, with lakes on, links the lake grid and the set-up's ponding; the
  // constructor reads [lake_model]. Errors are thrown.
  void ReadLakeSection(const std::string& section);
  // The soil's ponding, which its hand-over gives once the soil is built,
  // in place of the set-up's: with lakes on and neither, the lake FATAL
  // entry (28).
  void TakeSoilPonding(ConstGrid ponding);
  void SetHeatTransferActive(int flag) { heatTransferActive = flag; }
  int IsHeatTransferActive() const { return heatTransferActive; }
  // With the layered snow pack on, keeps the snow-type table and the
  // offset of the new-snow temperature and links the snow-layer stacks
  // (code 33 for a missing one).
  void AttachSnowLayerStacks(int layeredSnow, const SoilTypeTable* snowTypes,
                             double freshSnowTemperatureOffset);
  int IsLayeredSnowActive() const { return snowLayers.Active(); }
  const SnowLayerStacks& SnowLayers() const { return snowLayers; }
  // New snow (amount > 0) into the cell's snow layers, or melt and
  // evaporation (amount < 0) out of them, weight x |amount| mm; nothing for
  // the glacier part of a cell.
  void AddSnowToLayers(int row, int column, bool glacierPart, double weight, double amount,
                       double airTemperature);
  // The cell's layers follow a change of its pack by ice and liquid (mm),
  // new ice at the temperature of the pack's middle layer (the air's, at
  // most 0, without one).
  void FollowSlideInLayers(int row, int column, double ice, double liquid) {
    snowLayers.FollowSlide(row, column, ice, liquid, temperature[row][column]);
  }
  // The layer temperature at level (N + upper index) / 2, truncated, with
  // heat transfer and snow in the layers; else fallback.
  double MidPackSnowTemperature(int row, int column, double fallback) const {
    return snowLayers.MidPackTemperature(row, column, fallback);
  }
  void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                      std::int64_t maximumDumpFiles);
  // Keeps the state-file name for the [snow_model] block at the end of the
  // run, except with read modes 2 and 4. Only glaciers read the block back
  // (snow_state.cpp): a missing file or block is a cold start with two
  // WARNING entries, a block that does not match stops with 71.
  void ReadSnowState(const std::string& fileName, int readMode);

  // The input concentration flux of every tracer: "irrigation", else "input".
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override {
    if (active == 0) return;
    tracerStates.Free();
    teilmodellklasse::FreeTracers();
  }
  void FlushStatistics();
  void FlushBuffers() override { FlushStatistics(); }
  void RunSnowStep(const ModelDate& date);
  void FinishSnowStep(const ModelDate& date);
  void RunPhase(StepPhase phase, const StepContext& step) override {
    if (phase == StepPhase::kSnow) RunSnowStep(step.date);
    if (phase == StepPhase::kEndStep) FinishSnowStep(step.date);
  }
  void Cleanup() override;
  // The [snow_model] block, last in the file, for a set-up that completed
  // and kept a name: zeros without glaciers. 18 when it cannot be written.
  bool WriteState(bool append) override;
  bool WriteSnowState(bool append);
  // What every own cell carries from step to step with permafrost or the
  // glacier part's energy balance (snow_step_state.cpp): a warm start
  // continues it.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kSnow; }
  std::span<const GridDeclaration> DeclaredGrids() const override;

  // The seasonal melt factor of a day (365-day year).
  double SeasonalMeltFactor(int day, int month) const {
    return snow_physics::SeasonalFactor(meltFactorMean, meltFactorAmplitude, day, month);
  }

  // The glacier outflow of every subbasin of the last step, mm over the
  // subbasin (index 1..n; 0 without a reservoir); null without glaciers.
  // With an array set, the step writes it there as well.
  const double* GetGlacierOutflow() const { return glacierPart.Outflow(); }
  void SetGlacierOutflowArray(double* outflow) { glacierPart.SetOutflowTarget(outflow); }

  // --- what neighbours and tests read -------------------------------------
  int LakeSwitch() const { return lakeSwitch; }
  ConstGrid LakeCodes() const { return lakeCodes; }
  ConstGrid PondingGrid() const { return pondingGrid; }
  const std::string& StateFileName() const { return stateFileName; }
  // The grids of the cell's pack and of the step; the cells are the
  // model's, the matrices stay where set-up put them.
  Grid Solid() const { return solid; }
  Grid Liquid() const { return liquid; }
  Grid Total() const { return total; }
  Grid Outflow() const { return outflow; }
  Grid Albedo() const { return albedo; }
  Grid SnowTemperature() const { return snowTemperature; }
  Grid SurfaceTemperature() const { return surfaceTemperature; }
  Grid EnergyBalance() const { return energyBalance; }
  Grid SnowFraction() const { return snowFraction; }
  Grid RainFraction() const { return rainFraction; }
  Grid InputMass() const { return inputMass; }
  Grid MobileMass() const { return mobileMass; }
  Grid Deposition() const { return deposition; }
  // Null until the first step in dump mode makes it.
  const SnowDumper* Dumper() const { return snowDumper.get(); }
  // Null without slides.
  const SnowSlideStep* Slides() const { return slides.get(); }

  // The glaciers (snow_glaciers.h), which tests read.
  const SnowGlaciers& Glaciers() const { return glacierPart; }
  // Reservoirs of zeros over the subbasins for a model whose set-up made
  // none, so that a state block can be read back into them and written.
  GlacierReservoirs& StartGlacierReservoirs(int subbasins) {
    return glacierPart.StartReservoirs(subbasins);
  }

 private:
  // The glacier part's window on the cell's own pack (snow_glacier_host.h).
  friend class SnowGlacierHost;

  SnowSettings settings;
  double meltFactorMean = 0, meltFactorAmplitude = 0;
  double meltFactor = 0;  // of the current step

  int heatTransferActive = 0;
  // The layered snow pack's switch and snow types as the soil model hands
  // them, until its new-snow offset completes them.
  int handedLayeredSnow_ = 0;
  const SoilTypeTable* handedSnowTypes_ = nullptr;

  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  std::uint64_t maximumDumpFiles = 0;
  // Dump mode over a layered pack of two or more layers, made by the first
  // step (snow_dump.h); null otherwise.
  std::unique_ptr<SnowDumper> snowDumper;

  // [lake_model]: 0 off.
  int lakeSwitch = 0;
  ConstGrid lakeCodes = nullptr;
  ConstGrid pondingGrid = nullptr;

  // Empty until ReadSnowState keeps a name.
  std::string stateFileName;
  // Permafrost (permafrost.cpp); null without its two grids.
  std::unique_ptr<PermafrostState> permafrost;
  // Slides (snow_slide_step.h); null without a slide method or with
  // response units.
  std::unique_ptr<SnowSlideStep> slides;

  // Wiring.
  ConstGrid radiationCorrection = nullptr;
  ConstGrid totalRunoff = nullptr;
  // Snow adds the deposition of its slides to the precipitation.
  Grid precipitation = nullptr;
  bool interceptionFirst = false;

  // Looked up.
  ConstGrid elevation = nullptr;
  // The energy-balance methods write the pack's evaporation there.
  Grid snowEvaporation = nullptr;
  // The albedo of snow-covered cells.
  Grid albedo = nullptr;
  std::vector<ConstGrid> landuse;  // 1..layers
  ConstGrid temperature = nullptr, nightTemperature = nullptr, wind = nullptr, vapour = nullptr;
  ConstGrid humidity = nullptr, cloudiness = nullptr, radiation = nullptr,
            measuredSurface = nullptr;
  ConstGrid depositionIndex = nullptr;

  // Registered (or linked).
  Grid solid = nullptr, liquid = nullptr, total = nullptr, snowDays = nullptr, snowAge = nullptr;
  Grid snowTemperature = nullptr, surfaceTemperature = nullptr, energyBalance = nullptr;
  Grid snowFraction = nullptr, rainFraction = nullptr, outflow = nullptr, meltOnly = nullptr;
  // The slide methods' grids of the step: what started to slide, what
  // reached a cell and stayed, what was deposited.
  Grid inputMass = nullptr, mobileMass = nullptr, deposition = nullptr;

  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  std::vector<ConstGrid> tracerInputFlux;  // 1..tracerCount
  // The tracers' grids and statistics, 1..tracerCount.
  TracerStores tracerStates{*this};

  // A grid the model registered (entry 0: unregistered), to be freed at the
  // clean-up.
  struct OwnedGrid {
    int entry;
    Grid grid;
    int firstRow, lastRow;
    // Made here, not read: each row holds its stored columns alone.
    bool cellGrid;
  };
  enum TableIndex {
    kOutflowTable,
    kMeltOnlyTable,
    kStorageTable,
    kDaysTable,
    kAgeTable,
    kSnowTable,
    kRainTable,
    kAlbedoTable,
    kSnowTemperatureTable,
    kSurfaceTemperatureTable,
    kInputMassTable,
    kMobileMassTable,
    kDepositionTable,
    kTableCount
  };
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp();
  void LookUpGrids();
  // The grids the end of a step writes, in their order: those the run holds
  // once the set-up is done.
  void FindStepOutputs();
  void RegisterGrids();
  void ReadStoredAlbedo();
  // A grid of the pack: linked when registered, read from its file with the
  // read-grid switch 1 (holes filled from their neighbours, or as they stand
  // without fillHoles), else made with start.
  Grid StateGrid(const char* internalName, const SnowGridName& g, bool fillHoles, double start);
  // A grid read from its file, registered and owned; with wholeRows every
  // column of the own rows (nodata outside the stored ones).
  Grid ReadOwnedGrid(const char* internalName, const SnowGridName& g, int fillCode, bool strict,
                     bool wholeRows = false);
  // The read grid, or its own rows whole where it holds stored columns alone
  // (freed); rows becomes the own rows then.
  Grid WithWholeRows(Grid read, RowRange& rows);
  Grid StepGrid(const char* internalName, const SnowGridName& g, double start);
  // Over the own rows: each row holds its stored columns alone, or the whole
  // row where whole rows are read (the glacier list).
  Grid NewGrid(const std::string& fileName, const char* internalName, int writeCode, double start,
               bool wholeRows = false);
  int NextEntry();
  void CreateTables();
  void CreateTable(TableIndex index, const SnowTableName& name, const char* label, int decimals,
                   Grid source);
  void CreateZoneTable(SnowTable& t, const SnowTableName& name, const char* label, int decimals);
  // The tables in the order of a step's beginning and end.
  std::vector<SnowTable*> StepOrder();
  bool Computed(int row, int column) const;
  // The cells the step computes: own, valid and, with response units, the
  // master cells.
  bool InCellLoop(int row, int column) const {
    return Computed(row, column) &&
           (hruSwitch == 0 || !masterHruGrid || masterHruGrid[row][column] != nodata);
  }
  // The dumper of the step in dump mode, made on the first call; null
  // without dump mode or without a layered pack of two or more layers.
  SnowDumper* StepDumper();
  // What a dump file holds beside the layers.
  SnowDumpSources DumpSources() const;
  // After the cell loop: the dumps of the rows the loop marked, in row
  // order.
  void DumpDisorderedSnowLayers(const ModelDate& date);
  // The layered snow pack in a cell's step (snow_layers.cpp): level 0 of
  // the liquid stack cleared and the snow evaporation taken out; the
  // snowfall and melt of a glacier cell's ice-free part under the glacier's
  // index formulas.
  void StartLayeredCell(int row, int column, double airTemperature);
  void HandGlacierCellToLayers(int row, int column, double solidBefore, double airTemperature);
  // Under the layers the cell passes on the ice they gave and the rain.
  void PassLayerRelease(int row, int column);
  double LanduseAlbedo(int row, int column, const ModelDate& date) const;
  void CellStep(int row, int column, const SnowPackUpdate& update, const ModelDate& date);
  // The cell's inputs of a snow-pack call.
  SnowCellInput CellInput(int row, int column) const;
  // One call, or the night and the day call of a long step; returns M.
  double UpdatePack(const SnowPackUpdate& update, SnowCellInput in, int row, int column,
                    SnowCellState& st, SnowCallFluxes& fluxes) const;
  // The call (or calls) of the pack with the cell's precipitation P: the
  // shares of snow and rain, the precipitation with the deposition and the
  // energy-balance values written back; returns M.
  double UpdateCellPack(const SnowPackUpdate& update, const SnowCellInput& in,
                        const SnowPackGrids& pack, int row, int c, double P, SnowCellState& st);
  // The cell's own pack (a glacier cell's ice-free part) through the snow
  // method with the layers linked: melted, written back and its outflow set;
  // returns the pack after the step.
  SnowCellState StepOwnPack(const SnowPackUpdate& update, SnowCellInput in, int row, int c);
  SnowPackGrids CellPackGrids() const {
    return {snowTemperature, surfaceTemperature, snowEvaporation, energyBalance};
  }
  // The energy-balance methods' values of a pack into the call's state and
  // back; nothing for the other methods.
  void LoadBalance(const SnowPackGrids& g, int row, int column, SnowCellState& st) const;
  void StoreBalance(const SnowPackGrids& g, int row, int column, const SnowCellState& st);
  // Days, age and albedo of the snow and the total storage after a cell's
  // update.
  void FinishCell(int row, int column, const ModelDate& date);
  // Tracers of a cell: decay and the precipitation's input before the
  // update (P and SWE before it), what leaves with the outflow after it.
  void CarryTracersIn(int row, int column, double P, double swe);
  void CarryTracersOut(int row, int column, double volume);
  void AddStatistics();
  void AddTracerStatistics(int row, int column, int zone);
  // A grid over the own rows, unregistered, freed at the clean-up.
  Grid OwnedMatrix(double start);
  void FillOwnRows(Grid g, double start, bool wholeRows) const;
  void SetUpPermafrost();
  // The grids of StepState, in their order.
  std::vector<Grid> StepStateGrids() const;
  // Slides: the object over the registered grids.
  void SetUpSlides();
  void PermafrostCell(int row, int column);

  // The layered snow pack of the unsaturated zone (snow_layer_stacks.h).
  SnowLayerStacks snowLayers;
  // The glaciers (snow_glaciers.h).
  SnowGlaciers glacierPart;
  std::vector<OwnedGrid> ownedGrids;
  std::vector<WritableGrid> stepOutputs;
  std::vector<SnowTable> tables;
  HruCopy hruCopy;
  bool setUpDone = false;
};
