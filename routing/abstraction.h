#pragma once
// An abstraction element of a routing description: once per step it takes
// water from the description's outlet and hands it to an internal inflow of
// a later description or lets it leave the basin, recorded in a result file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "routing/rule_table.h"

class ControlFile;
class DescriptionText;
class DiagnosticsLog;
class TimeSeriesTable;
struct FlowArrays;
struct TracerRecord;

enum class AbstractionMode {
  kNone = 0,
  kIntern = 3,
  kExtern = 4,
  kFromFile = 5,
  kInternWithRule = 6,
  kExternWithRule = 7,
  kFromReservoir = 8
};

struct AbstractionContext {
  DiagnosticsLog* log = nullptr;
  const std::vector<TracerRecord>* tracers = nullptr;  // 1..tracerCount
  int tracerCount = 0;
  int routingCode = 0;
  double tgArea = 0, tgFactor = 1;
  double timeStep = 60;  // minutes
  const std::string* outputDirectory = nullptr;
  // The control file that holds the routing description, for refusals.
  const std::string* controlFile = nullptr;
};

class AL_class {
 public:
  AL_class();
  ~AL_class();
  AL_class(AL_class&&) noexcept;
  AL_class& operator=(AL_class&&) noexcept;

  void SetContext(const AbstractionContext& context);
  // Parses the element's entry, its own text from "AL" up to the next
  // element keyword, which stands on line of the control file's copy (0
  // unknown); opens the input of "from_file" at the start date and creates
  // the result file. Words after a value are refused (RequireValueAlone).
  void ReadAbstractionParams(int number, const std::string& entry, const ModelDate& start,
                             int line = 0);
  // "from_file": the input back at the row of the start date, for a spin-up
  // pass; nothing in the other modes.
  void RewindInput(const ModelDate& start);
  // The rule section of the rule modes; nothing in the others.
  void ReadRuleSection(ControlFile& file);
  void ConnectInflow(int position, int sourceSlot, double area, double factor,
                     double conversionArea);
  // The TG area replaced by the zone-grid area: threshold and maximum keep
  // their rate in m³/s.
  void SetArea(double area);

  // This step's abstraction in mm over the element's area, added to
  // abstracted; availability in mm likewise.
  double ComputeAbstraction(FlowArrays& flows, double& abstracted, double availability, int year,
                            int month, int day, int hour);
  // The rule rate for a flow in m³/s, in mm per step.
  double LookupRuleTable(FlowArrays& flows, int year, int month, int day, int hour, double flow);
  // The rule rate for a storage volume in m³, in m³/s; 0 outside the window.
  double EvaluateRule(FlowArrays& flows, int year, int month, int day, int hour, double volume);
  // values: the abstraction in m³/s, then the tracer concentrations.
  void AppendResultLine(int year, int month, int day, int hour, const std::vector<double>& values);
  void FlushIfBuffered(int flag);

  double FlowToMM(double Q) const { return Q * context.timeStep * 0.06 / Area(); }
  double MMToFlow(double q) const { return q * Area() * 16.6666667 / context.timeStep; }

  int Number() const { return number; }
  AbstractionMode Mode() const { return mode; }
  bool IsInternal() const {
    return mode == AbstractionMode::kIntern || mode == AbstractionMode::kInternWithRule ||
           mode == AbstractionMode::kFromReservoir;
  }
  bool KeepsResultFile() const {
    return mode == AbstractionMode::kExtern || mode == AbstractionMode::kFromFile ||
           mode == AbstractionMode::kExternWithRule;
  }
  int TargetPosition() const { return targetPosition; }
  double Threshold() const { return threshold; }
  double Fraction() const { return fraction; }
  double Maximum() const { return maximum; }
  const std::string& ResultFileName() const { return resultFileName; }
  std::int64_t LineCapacity() const { return lineCapacity; }
  std::int64_t Lines() const { return lines; }
  const RuleTable& Rules() const { return rules; }
  RuleTable& MutableRules() { return rules; }

  // Entry 0: the rate of the last reservoir sub-step (m³/s) for mode 8.
  std::vector<double> values;

 private:
  double Area() const { return context.tgArea / context.tgFactor; }
  [[noreturn]] void MissingKey(const DescriptionText& d, const char* key) const;
  // "control file basin.ctl, line 12, section [routing_model], routing
  // description of TG 1, AL 2 line".
  std::string Where() const;
  // The word just read ends the entry (a ")" in it) or stands alone.
  void RequireWordAlone(const DescriptionText& d, std::string_view key,
                        const std::string& word) const;
  void ParseMode(DescriptionText& d);
  void ParseShareValues(DescriptionText& d);
  void OpenInput(const ModelDate& start);
  // The input's cursor on the row of the start date, searched from its first
  // row on.
  void SeekStart(const ModelDate& start);
  // "abstraction 2 of the routing description of TG 1", for the refusals of its input.
  std::string Owner() const;
  void CreateResultFile();
  double FileValue(int year, int month, int day, int hour);
  double CarriedByTarget(FlowArrays& flows, bool fromQueue) const;
  void FlushResultFile();
  int Weekday(int year, int month, int day);

  AbstractionContext context;
  AbstractionMode mode = AbstractionMode::kNone;
  int number = 0;
  int entryLine = 0;
  double threshold = 0, fraction = 0, maximum = 0;  // mm per step
  std::string resultFileName, inputFileName;
  int column = 0;
  std::unique_ptr<TimeSeriesTable> reader;
  RuleTable rules;
  // The result lines, date and values each, lineCapacity of them.
  std::vector<double> buffer;
  std::int64_t lineCapacity = 0, lines = 0, valuesPerLine = 0;
  ModelDate date{0, 0, 0, 0};
  int targetPosition = -1, targetSourceSlot = 0;
  double targetArea = -1, targetFactor = 1.0, targetConversionArea = 0;
  // The weekday of the last date asked, computed once per date.
  std::int64_t weekdayKey = -1;
  int weekday = 0;
};
