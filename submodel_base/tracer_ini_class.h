#pragma once
// The substances of [substance_transport] whose transport the sub-models follow.

#include <string>
#include <vector>

#include "framework/control_file_place.h"
#include "framework/modelobject.h"

struct TracerRecord {
  std::string id;  // three characters, '_'-padded, lower case
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = 0;  // days; -9999 when not radioactive
  double gwini = 0;
  double soilini = 0;
  double decayFactor = 0;             // per module step, set by each sub-model
  double subIntervalDecayFactor = 0;  // per routing sub-interval
  std::string path;
  std::string statext;
  std::string gridext;
  int statcode = 0;
  int gridcode = 0;
};
// Positions 1..count; position 0 unused.
using TracerTable = std::vector<TracerRecord>;

class tracer_ini_class : public modelobject {
 public:
  static constexpr int kMaxTracers = 9;

  // On success the count and the table are stored into the outputs; errors
  // go to errorWord and leave the outputs untouched.
  tracer_ini_class(int& errorWord, const ModelObjectArgs& args, int& tracerCount,
                   TracerTable& table);
  void Cleanup() override;

 private:
  void ReadSection();
  // The keywords of tracer i's line, read at at, into r, whose id is already set.
  void ReadTracer(int i, const std::string& line, const ControlFileLine& at, int count,
                  TracerRecord& r);

  int tracerCount = 0;
  TracerTable tracers;
};
