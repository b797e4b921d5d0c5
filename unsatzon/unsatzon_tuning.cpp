#include "unsatzon/unsatzon_tuning.h"

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/modelobject.h"
#include "framework/step_limits.h"

namespace {

constexpr std::string_view kSection = "unsatzon_tuning";

// The text after the first '=' as a stream reads a double.
std::optional<double> ValueAfterEquals(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  std::istringstream in(line.substr(equals + 1));
  double value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The next line without its leading blanks and tabs; none at the end of the
// file, at an empty line or at a last line without line end.
std::optional<std::string> NextLine(ControlFile& file) {
  const std::size_t start = file.Tell();
  std::string line;
  if (!file.ReadLine(line)) return std::nullopt;
  const bool ended = file.Tell() > start + line.size();
  line.erase(0, line.find_first_not_of(" \t") == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(" \t"));
  if (line.empty() || !ended) return std::nullopt;
  return line;
}

}  // namespace

UnsatzonTuning ReadUnsatzonTuning(modelobject& reader) {
  UnsatzonTuning t;
  if (!reader.SeekSection("[unsatzon_tuning]", false)) return t;
  while (const std::optional<std::string> line = NextLine(reader.controlFile)) {
    if (line->find("max_error") != std::string::npos) {
      const std::optional<double> v = ValueAfterEquals(*line);
      if (!v || !(*v > 0)) reader.ThrowControlFileError("max_error", kSection);
      t.maxError = *v;
    } else if (line->find("max_iterations") != std::string::npos) {
      const std::optional<double> v = ValueAfterEquals(*line);
      // The passes are counted in an int.
      if (!v || !(*v >= 1 && *v <= kMostSubSteps))
        reader.ThrowControlFileError("max_iterations", kSection);
      t.maxIterations = *v;
    }
  }
  return t;
}
