#include "unsatzon/unsatzon_tuning.h"

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/error_codes.h"
#include "framework/keyed_entries.h"
#include "framework/modelobject.h"
#include "framework/step_limits.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr std::string_view kSection = "unsatzon_tuning";
constexpr std::string_view kKeys[] = {"max_error", "max_iterations"};

// The value text as a stream reads a double.
std::optional<double> Number(std::string_view text) {
  std::istringstream in{std::string(text)};
  double value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

UnsatzonTuning ReadUnsatzonTuning(modelobject& reader) {
  UnsatzonTuning t;
  if (!reader.SeekSection("[unsatzon_tuning]", false)) return t;
  const KeyedEntries lines = ReadKeyLines(reader.controlFile);
  // A misspelt key ("max_iteration") was passed over, one holding a known
  // key ("max_error_old") taken for it.
  const KeySource source{reader.controlFile.Path(), "[unsatzon_tuning]"};
  lines.RequireKnown(*reader.log, error_code::kControlFile, source, kKeys);
  // Each line sets its key: the last counts.
  lines.CheckRepeatedKeys(*reader.log, error_code::kControlFile, source, RepeatedKey::kLastCounts);
  if (const KeyedEntry* e = lines.LastEntry("max_error")) {
    const std::optional<double> v = Number(e->value);
    if (!v || !(*v > 0))
      RefuseControlValue(reader, "max_error", kSection, e->line, "[unsatzon_tuning], max_error",
                         e->value, "a number > 0");
    t.maxError = *v;
  }
  if (const KeyedEntry* e = lines.LastEntry("max_iterations")) {
    const std::optional<double> v = Number(e->value);
    // The passes are counted in an int.
    if (!v || !(*v >= 1 && *v <= kMostSubSteps))
      RefuseControlValue(reader, "max_iterations", kSection, e->line,
                         "[unsatzon_tuning], max_iterations", e->value,
                         "a whole number from 1 to " + std::to_string(kMostSubSteps));
    t.maxIterations = *v;
  }
  return t;
}
