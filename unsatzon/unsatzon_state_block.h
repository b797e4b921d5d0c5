#pragma once
// The unsaturated zone's [unsatzon_model] block of the state file: the
// per-subbasin parameters it was written with, and the contents of the
// flow-time zones and linear reservoirs of every tracer and subbasin.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/model_types.h"
#include "unsatzon/subbasin_parameters.h"

// The runoff state the block carries, reached through accessors so that it
// does not depend on how the runoff generation stores it.
struct RunoffZoneState {
  int tracerCount = 0;  // tracers beside the water, t = 0..tracerCount
  // Zones of subbasin i (1..count), for direct runoff or interflow.
  std::function<int(int i)> zoneCount;
  // Zone records 0..zoneCount(i) of tracer t and subbasin i.
  std::function<ZoneRecord*(int t, int i, bool interflow)> zones;
  // The outflow of the direct-runoff (QDd) or interflow (QIi) reservoir.
  std::function<double&(int t, int i, bool interflow)> reservoir;
};

// Writes the block, head to closing empty line; every floating-point number
// with "%.17g".
void WriteUnsatzonBlock(std::FILE* file, const SubbasinParameters& p, const RunoffZoneState& s);

// Reads a block whose head has been passed: every parameter is compared
// with the current one and the zones and reservoirs are read into s. A
// mismatch, an unreadable number or one that is not finite is logged and
// thrown as 71; fileName names the file in the message.
class UnsatzonBlockReader {
 public:
  UnsatzonBlockReader(DiagnosticsLog& log, std::FILE* file, std::string fileName)
      : log_(log), file_(file), fileName_(std::move(fileName)) {}
  void Read(const SubbasinParameters& p, RunoffZoneState& s);
  // The next number of the file against the current value.
  void CheckStoredValue(const double* current, const char* label);
  [[noreturn]] void ReportStoredValueMismatch(const char* label, double current, double stored);

 private:
  int ReadInteger(const char* label);
  double ReadNumber(const char* label);
  // Names a zone record in a message.
  struct ZoneKey {
    const char* kind;
    int tracer, subbasin, zone;
  };
  void ReadZones(ZoneRecord& record, const char* label, const ZoneKey& key);
  [[noreturn]] void ReportUnreadable(const char* label);

  DiagnosticsLog& log_;
  std::FILE* file_;
  std::string fileName_;
};
