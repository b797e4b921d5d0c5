#pragma once
// A reservoir or lake element of a routing description: it stores what
// leaves the description's outlet, releases it by its rule table in
// sub-steps, lets the reservoir abstractions take from the same storage and
// writes a balance line per step. With the lake modelling on it is a lake
// whose water lies as ponding on its cells at one common level.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "routing/level_volume_table.h"
#include "routing/rule_table.h"

class AL_class;
class ControlFile;
class DescriptionText;
class DiagnosticsLog;
struct FlowArrays;
struct TracerRecord;

struct ReservoirContext {
  DiagnosticsLog* log = nullptr;
  const std::vector<TracerRecord>* tracers = nullptr;  // 1..tracerCount
  int tracerCount = 0;
  int routingCode = 0;
  int routingSlot = 0;   // the slot of the routing description's own subbasin
  double timeStep = 60;  // minutes
  const std::string* outputDirectory = nullptr;
  // The control file that holds the routing description, for refusals.
  const std::string* controlFile = nullptr;
  bool lake = false;
  int readGrids = 0;
  // Lakes: the set-up grids of the table and the grids of the exchange.
  LakeCellGrids cells;
  // A lake's level stands in its cells' ponding.
  Grid ponding = nullptr;
  ConstGrid transpiration = nullptr;
  // The step's water from the ground below the cells' soil columns
  // (positive upwards) and the silting-up water their surface took in, mm.
  ConstGrid fromGround = nullptr, surfaceWater = nullptr;
  Grid precOnLakes = nullptr;
  // Level 0 of the tracer storage at the lake cells, whole on process 0.
  std::vector<Grid> tracerLevel0;  // 1..tracerCount
};

// The step's balance terms in m³ (and the lake's area in m²).
struct ReservoirTerms {
  double W = 0, A = 0, V = 0;
  double Qin = 0, Qout = 0, Irrig = 0, QGW = 0, ETR = 0, PREC = 0, dV = 0, Abstr = 0, Err = 0;
};

class SP_class {
 public:
  void SetContext(const ReservoirContext& context);
  // Parses the element's entry, its own text from "SP" to the next element
  // keyword, on line of the control file's copy (0 unknown): "file", "V0",
  // "C0" with nine numbers and an optional "dTmin"; words after a value are
  // refused (RequireValueAlone).
  void ReadReservoirParams(int number, const std::string& entry, int line = 0);
  void BuildLevelVolumeTable();
  void OpenResultFile();
  // The first ponding exchange: the stored lake, or the lake at V0.
  void StartLake();
  // The lake cells take the level of the volume a state block restored.
  void RestoreLakeLevel() { WriteLevelToPonding(state[0]); }
  void ReadRuleSection(ControlFile& file);

  // The mean release of a step in m³/s; sets the rate of every reservoir
  // abstraction (its values[0], m³/s).
  double ComputeOutflow(FlowArrays& flows, std::vector<AL_class>& abstractions, int year, int month,
                        int day, int hour, double inflow, double dt);
  // One step: inflow in m³/s in values[0]; irrigation and abstraction in m³.
  // BeginStep and then FinishStep.
  void ComputeBalance(FlowArrays& flows, const std::vector<double>& values,
                      std::vector<AL_class>& abstractions, double dt, double irrigation,
                      double abstraction, int year, int month, int day, int hour);
  // The step's start: a lake takes the water its cells' ponds hold now,
  // after the other modules' gains and losses; then irrigation draws its
  // water (m³), which it gave its cells at the step's start. What the
  // storage cannot give now stays owed, drawn with the next steps' water.
  void BeginStep(double irrigation);
  // The rest of the step: the abstractions take their water (m³, at most
  // what is stored), the inflow arrives and the rules release.
  void FinishStep(FlowArrays& flows, const std::vector<double>& values,
                  std::vector<AL_class>& abstractions, double dt, double abstraction, int year,
                  int month, int day, int hour);
  void AppendResultLine(int year, int month, int day, int hour);
  void FlushIfBuffered(int flag);

  double VolumeToLevel(double volume) const;
  double LevelToVolume(double level) const;
  void ReadPondingContent(std::vector<double>& content) const;
  void WriteLevelToPonding(double volume);
  void VolumeFromPonding();

  static double MixConcentrations(double c1, double c2, double V1, double V2);

  int Number() const { return number; }
  double Dtmin() const { return dTmin; }
  const std::string& ResultFileName() const { return resultFileName; }
  std::int64_t LineCapacity() const { return lineCapacity; }
  const ReservoirTerms& Terms() const { return terms; }
  const LevelVolumeTable& Table() const { return table; }
  RuleTable& MutableRules() { return rules; }
  bool IsLake() const { return context.lake; }
  // Irrigation water (m³) given to the cells that the storage still owes;
  // a warm start carries it over.
  double OwedIrrigation() const { return owedIrrigation; }
  void SetOwedIrrigation(double volume) { owedIrrigation = volume; }

  // Entry 0 the storage V (m³), entries 1..n the concentrations.
  std::vector<double> state;
  double outflow = 0;  // m³/s

 private:
  void RequireRoomForStartVolume() const;
  void SpillAboveTop(double& V, double m);
  [[noreturn]] void MissingKey(const DescriptionText& d, const char* key) const;
  // The ninth C0 value just read stands alone: a tenth number or a word
  // after it is refused (35).
  void RequireNineValues(const DescriptionText& d, const std::string& where) const;
  double RuleRate(const RuleColumn& c, double F, double inflow, bool window) const;
  template <typename Visit>
  void ForEachLakeCell(Visit visit) const;
  void LakeTerms();
  void FlushResultFile();

  ReservoirContext context;
  int number = 0;
  int entryLine = 0;
  double dTmin = 60;
  std::string resultFileName;
  RuleTable rules;
  LevelVolumeTable table;
  std::vector<double> previous, pondingState;
  ReservoirTerms terms;
  std::vector<double> buffer;
  std::int64_t lineCapacity = 0, lines = 0;
  ModelDate date{0, 0, 0, 0};
  // A lake more than 0.5 m above this level releases at least its inflow.
  double spillLevel = 0;
  double owedIrrigation = 0;
};
