#pragma once
// One routing description: the channels that carry the outflow of upstream
// subbasins and of inflows to the outlet of its TG subbasin. Channels are
// numbered 1.. in the order OL, SUMTRIB, ZL; channel 0 is the TG subbasin.

#include <cstdio>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/time_series_table.h"
#include "routing/abstraction.h"
#include "routing/channel_table.h"
#include "routing/observed_discharge.h"
#include "routing/reservoir.h"

class ControlFile;
class DiagnosticsLog;
struct AreaShares;
struct FlowArrays;
struct RiverflowEntry;
struct TracerRecord;
struct ZoneRecord;

// Numbers of the elements of one description, or of all of them.
struct DescriptionCounts {
  int ol = 0, sumtrib = 0, ampersand = 0, zl = 0, al = 0, sp = 0;
  int Channels() const { return ol + sumtrib + zl; }
};

// The model-wide values every description is built with.
struct RoutingContext {
  DiagnosticsLog* log = nullptr;
  int nsub = 0;
  const std::vector<int>* zoneCodeMap = nullptr;
  double timeStep = 0;  // minutes
  int tracerCount = 0;
  TableSettings table;
  int useObserved = 0;
  ModelDate start;
  AreaShares* shares = nullptr;
  // Tracers 1..tracerCount (entry 0 unused); null without tracers.
  const std::vector<TracerRecord>* tracers = nullptr;
  // Prefix of relative result-file names.
  const std::string* outputDirectory = nullptr;
  // The control file that holds the descriptions, for refusals.
  const std::string* controlFile = nullptr;
  // What every reservoir shares: the lake switch and the lake grids.
  ReservoirContext reservoir;
};

// Per tracer and subbasin slot, what irrigation may draw (mm per step).
using IrrigationArray = std::vector<std::vector<double>>;

enum class InflowMode { kConstant = 1, kIntern = 3, kExtern = 4 };

class routingclass {
 public:
  routingclass(const RoutingContext& context, const DescriptionCounts& counts, int tgCode,
               double tgArea, double tgFactor);

  // Stores one channel's values and builds its table; returns its number of
  // storage elements. tributaries: the further codes of a SUMTRIB channel.
  int SetChannelParams(int element, int sourceCode, const std::vector<int>& tributaries,
                       const ChannelLine& line);
  // Sets up one ZL inflow; its channel follows through SetChannelParams.
  void SetInflowParams(int element, int number, InflowMode mode, const std::string& fileName,
                       int firstRow, double value, int column);
  // Sets up one AL entry from its own text.
  void SetAblaufModus(int element, const std::string& entry, int line = 0);
  // The rule sections of the abstractions, once all descriptions exist.
  void ReadAbstractionRules(ControlFile& file);
  // Sets up one SP entry from its own text: entry, table and result file.
  void SetSpeicherParams(int element, const std::string& entry, int line = 0);
  // The reservoirs' rule sections, once all descriptions exist.
  void InitReservoirs(ControlFile& file);
  // The lakes' first ponding: stored, or their start volume as one level.
  void StartLakes();
  void RestoreLakeLevels();
  // Each reservoir's first outflow, at most its storage over one step.
  void FirstOutflows();
  // Normalises the shares of the channels to the TG factor and makes the
  // TG slot of the shares the share of the whole catchment at this outlet.
  void SetSubbasinAreas();
  // One file per channel in the working directory.
  void WriteWQTables() const;
  int MaxStorageElements(int a) const;
  int GetTableRow(int channel, double q) const;

  // --- the step -------------------------------------------------------------
  static double FlowToMM(double Q, double A, double dt) { return Q * dt * 0.06 / A; }
  static double MMToFlow(double q, double A, double dt) { return q * A * 16.6666667 / dt; }
  static double MixConcentrations(double c1, double c2, double Q1, double Q2);
  // Largest of entries 1..N.
  double MaxOverSubIntervals(const std::vector<double>& values) const;
  // Links the module's arrays, puts the inflows into them and fills the
  // queues of every carried slot.
  void SetFlowArrays(FlowArrays& arrays);
  void InitChannelStorages();
  // Routes one step; a month of 0 or less is a pass without a date.
  void RouteTimeStep(int year, int month, int day, int hour);
  // The dated inputs (extern inflows, abstractions from files) back at the
  // start date: a spin-up pass repeats the period.
  void RewindInputs();
  void SetSurfaceWaterDemandTable(const ZoneRecord* table) { demand = table; }
  // With the routing switch 2 the channels route these observations.
  void SetObserved(const ObservedDischarge* window, const std::vector<int>* columns) {
    observed = window;
    observedColumns = columns;
  }
  // owed: per subbasin the river water (mm over the subbasin) irrigation
  // has given that the river did not carry when it was taken.
  void SetMaxIrrigationArrays(IrrigationArray* rivers, IrrigationArray* reservoirs,
                              std::vector<double>* owed) {
    maxirrig = rivers;
    fromReservoirs = reservoirs;
    owedIrrigation = owed;
  }

  // Irrigation water (m³) given to the cells that the outlet's reservoir
  // still owes; 0 without reservoirs.
  double OwedReservoirIrrigation() const;
  void SetOwedReservoirIrrigation(double volume);

  // --- riverflow table and extern inflows ----------------------------------
  void RegisterRiverflowTable(RiverflowEntry* table, int tgIndex);
  void UpdateRiverflowTable();
  void ReadExternalInflows(int year, int month, int day, int hour);

  // --- state lines and end of run --------------------------------------------
  void WriteState(std::FILE* file) const;
  // Writes the buffered result lines of the elements.
  void FlushOutputs();
  void ReadState(std::FILE* file, const std::string& fileName);
  void Cleanup();

  // Slot of the source a channel carries (an inflow's own slot for ZL).
  int SourceSlot(int channel) const;
  bool IsInternInflow(int channel) const {
    return IsInflow(channel) && Mode(channel - counts.ol - counts.sumtrib) == InflowMode::kIntern;
  }
  // Truncated hours of the slowest first-row travel time of the channels.
  double LongestFirstTravelTime() const;

  int TgCode() const { return tgCode; }
  double TgArea() const { return tgArea; }
  double TgFactor() const { return tgFactor; }
  // Abstraction k = 1..Counts().al.
  AL_class& Abstraction(int k) { return abstractions[static_cast<std::size_t>(k)]; }
  const AL_class& Abstraction(int k) const { return abstractions[static_cast<std::size_t>(k)]; }
  SP_class& Reservoir(int k) { return reservoirs[static_cast<std::size_t>(k)]; }
  const SP_class& Reservoir(int k) const { return reservoirs[static_cast<std::size_t>(k)]; }
  // What the abstractions took in the last step, mm over the outlet.
  double AbstractedVolume() const { return abstractedVolume; }
  const DescriptionCounts& Counts() const { return counts; }
  int SourceCode(int channel) const { return sourceCode[static_cast<std::size_t>(channel)]; }
  const std::vector<int>& Tributaries(int channel) const {
    return tributaries[static_cast<std::size_t>(channel)];
  }
  double AreaShare(int channel) const { return areaShare[static_cast<std::size_t>(channel)]; }
  const ChannelParameters& Channel(int channel) const {
    return channels[static_cast<std::size_t>(channel)];
  }
  const WqTable& Table(int channel) const { return tables[static_cast<std::size_t>(channel)]; }
  int InflowNumber(int k) const { return inflowNumber[static_cast<std::size_t>(k)]; }
  InflowMode Mode(int k) const { return inflowMode[static_cast<std::size_t>(k)]; }
  // Water (tracer 0) or tracer value of inflow k.
  double InflowValue(int tracer, int k) const {
    return inflowValues[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(k)];
  }

 private:
  int Slot(int code) const { return (*context.zoneCodeMap)[static_cast<std::size_t>(code)]; }
  bool IsSumtrib(int channel) const {
    return channel > counts.ol && channel <= counts.ol + counts.sumtrib;
  }
  bool IsInflow(int channel) const { return channel > counts.ol + counts.sumtrib; }
  std::string TableTitle(int channel) const;
  void OpenExternInflow(int k, const std::string& fileName, int firstRow, int column);
  // Puts the reader of inflow k on its row of the start date, searching from
  // its first row on; the reader stands at the first data row.
  void SeekInflowStart(int k);
  // "ZL 2 of the routing description of TG 4": inflow k, for the refusals of its file.
  std::string InflowOwner(int k) const;
  // The slots a carried channel enters: its further tributaries, then its
  // source.
  template <typename Body>
  void ForEachCarriedSlot(int channel, Body body) const {
    for (int code : tributaries[static_cast<std::size_t>(channel)]) body(Slot(code));
    body(SourceSlot(channel));
  }
  void TakeIrrigationBeforeRouting();
  void TakeRiverExchange(int channel);
  void MixSumTributaries(int channel);
  void RouteSubChannel(int channel, int source, int i);
  void AddToOutlet(int channel);
  void FinishOutlet();
  void TakeIrrigationAtOutlet();
  void TakeAbstractions(int year, int month, int day, int hour);
  void RequireOneReservoirFor(const AL_class& e) const;
  // The step's observation of a subbasin slot when the channels route
  // observed discharge and the slot has an observed column.
  bool ObservedAt(int slot, double& value) const;
  void BeginReservoirSteps(int month);
  void PassReservoirs(int year, int month, int day, int hour);
  void FeedInflow(const AL_class& e, const std::vector<double>& concentrations);
  // Water irrigation draws from the last reservoir this step, m³.
  double IrrigationVolume(int month) const;
  // The area of the outlet's own subbasin, km², over which irrigation
  // counts its water; the whole catchment's without a demand table.
  double IrrigatedArea() const;
  double OutletArea() const { return tgArea / tgFactor; }
  void CreateOutletBuffer();
  void WriteEntry(int channel, int slot, bool withPosition, int tgIndex);
  void WriteQueueLines(std::FILE* file, int channel, int slot, const char* label) const;
  void WriteSubChannelLines(std::FILE* file, int channel, int label) const;
  bool HasDemand(int month) const { return month > 0 && demand != nullptr && maxirrig != nullptr; }

  RoutingContext context;
  DescriptionCounts counts;
  int tgCode = 0;
  double tgArea = 0, tgFactor = 0;

  std::vector<int> sourceCode;                    // 0..channels
  std::vector<std::vector<int>> tributaries;      // 0..channels
  std::vector<double> areaShare;                  // 0..channels + ampersands
  std::vector<ChannelParameters> channels;        // 0..channels
  std::vector<WqTable> tables;                    // 0..channels
  std::vector<int> inflowNumber;                  // 0..nZL
  std::vector<InflowMode> inflowMode;             // 0..nZL
  std::vector<TimeSeriesTable> inflowReaders;     // 0..nZL
  std::vector<std::vector<double>> inflowValues;  // [tracer][0..nZL]
  std::vector<int> inflowColumn;                  // 0..nZL, 1-based with the date
  std::vector<std::string> inflowFile;            // 0..nZL
  // The line of the file where the search for the start date begins, and
  // the header lines before the first data row.
  std::vector<int> inflowFirstRow, inflowHeaders;  // 0..nZL
  std::vector<AL_class> abstractions;              // 0..nAL
  std::vector<SP_class> reservoirs;                // 0..nSP
  std::vector<AL_class> noAbstractions;
  // What a step hands to its elements: a flow in m³/s, then tracer values.
  std::vector<double> elementValues;
  double abstractedVolume = 0;
  // [tracer][sub-interval 0..N]
  std::vector<std::vector<double>> outletBuffer, channelInput;

  // Links to the module's arrays and the other sub-models' tables.
  FlowArrays* flows = nullptr;
  RiverflowEntry* riverflow = nullptr;
  const ZoneRecord* demand = nullptr;
  IrrigationArray* maxirrig = nullptr;
  IrrigationArray* fromReservoirs = nullptr;
  std::vector<double>* owedIrrigation = nullptr;
  const ObservedDischarge* observed = nullptr;
  const std::vector<int>* observedColumns = nullptr;
  // Per tracer 1/(half-life in steps x 1/ln 2) per delay position, 0 when
  // the tracer does not decay; scratch of the decay factors of a step.
  std::vector<double> decayRate, decay;
  // Sum of the SUMTRIB weights of the channel being routed.
  double weightSum = 0;
  int N = 1;
};
