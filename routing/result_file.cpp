/*
 * Appends buffered result lines to a text file and stops the run at a value that is not finite.
 * Each line takes perLine doubles of the buffer: year, month, day and hour, then the values,
 * written tab-separated. Ctrl-C is ignored from before the file opens until it is closed.
 */
#include "routing/result_file.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/model_types.h"
#include "framework/non_finite_output.h"
#include "framework/output_file.h"

namespace {

// The first of the values that is not finite; count when all are.
std::int64_t FirstNonFinite(const double* values, std::int64_t count) {
  std::int64_t v = 0;
  while (v < count && std::isfinite(values[v])) ++v;
  return v;
}

}  // namespace

void AppendResultLines(DiagnosticsLog& log, const std::string& fileName,
                       const std::vector<double>& buffer, std::int64_t lines, std::size_t perLine,
                       std::int64_t values) {
  IgnoreInterrupt();
  log << "flushing to disk: " << fileName << " (" << kResultBufferBytes << " buffersize)"
      << "[end-entry]";
  OutputFile out(log, fileName, "a+");
  if (!out.IsOpen()) {
    // Fatal ends the run, so the interrupt handler is armed again first.
    ArmInterruptHandler();
    Fatal(log, error_code::kResultFileAppend, "error opening reservoir file ", fileName);
  }
  std::FILE* file = out.Stream();
  for (std::int64_t l = 0; l < lines; ++l) {
    const double* line = buffer.data() + static_cast<std::size_t>(l) * perLine;
    // The check skips the four date numbers, so bad counts from 0 among the values: bad = 2 is
    // reported as value 3 and read from line[6].
    const std::int64_t bad = FirstNonFinite(line + 4, values);
    if (bad < values) {
      // The lines before it are the file's; the run stops at this one.
      out.Close();
      ArmInterruptHandler();
      // ModelDate begins with the hour while the buffered line ends with it, so the entries are
      // taken backwards.
      const ModelDate date{static_cast<std::int64_t>(line[3]), static_cast<std::int64_t>(line[2]),
                           static_cast<std::int64_t>(line[1]), static_cast<std::int64_t>(line[0])};
      StopAtNonFiniteOutput(log, "result file " + fileName,
                            "value " + std::to_string(bad + 1) + " of its line",
                            calendar::Text(date), line[4 + bad]);
    }
    std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", line[0], line[1], line[2], line[3]);
    for (std::int64_t v = 0; v < values; ++v) std::fprintf(file, "\t%lg", line[4 + v]);
    std::fputc('\n', file);
  }
  out.Close();
  ArmInterruptHandler();
}
