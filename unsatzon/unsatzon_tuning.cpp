#include "unsatzon/unsatzon_tuning.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/error_codes.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/step_limits.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr std::string_view kSection = "unsatzon_tuning";
constexpr std::string_view kKeys[] = {"max_error", "max_iterations"};

// The value's first word as a number, whole: "1,5e-3" is none.
std::optional<double> Number(modelobject& reader, const KeyedEntry& e) {
  const std::string_view word = SingleValueWord(
      *reader.log, ControlFileValuePlace({reader.controlFile.Path(), e.line}, "[unsatzon_tuning]"),
      e.key, e.value);
  double value = 0;
  if (!number_word::ParseDecimal(word, value)) return std::nullopt;
  return value;
}

// A number whose value is whole ("50", "1e9").
std::optional<double> WholeNumber(modelobject& reader, const KeyedEntry& e) {
  const std::optional<double> value = Number(reader, e);
  if (!value || *value != std::trunc(*value)) return std::nullopt;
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
    const std::optional<double> v = Number(reader, *e);
    if (!v || !(*v > 0))
      RefuseControlValue(reader, "max_error", kSection, e->line, "[unsatzon_tuning], max_error",
                         e->value, "a number > 0");
    t.maxError = *v;
  } else {
    NoteDefaultTaken("max_error", t.maxError);
  }
  if (const KeyedEntry* e = lines.LastEntry("max_iterations")) {
    const std::optional<double> v = WholeNumber(reader, *e);
    // The passes are counted in an int.
    if (!v || !(*v >= 1 && *v <= kMostSubSteps))
      RefuseControlValue(reader, "max_iterations", kSection, e->line,
                         "[unsatzon_tuning], max_iterations", e->value,
                         "a whole number from 1 to " + std::to_string(kMostSubSteps));
    t.maxIterations = *v;
  } else {
    NoteDefaultTaken("max_iterations", t.maxIterations);
  }
  return t;
}
