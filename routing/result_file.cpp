#include "routing/result_file.h"

#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/output_file.h"

void AppendResultLines(DiagnosticsLog& log, const std::string& fileName,
                       const std::vector<double>& buffer, std::int64_t lines, std::size_t perLine,
                       std::int64_t values) {
  IgnoreInterrupt();
  log << "flushing to disk: " << fileName << " (" << kResultBufferBytes << " buffersize)"
      << "[end-entry]";
  OutputFile out(log, fileName, "a+");
  if (!out.IsOpen()) {
    ArmInterruptHandler();
    Fatal(log, error_code::kResultFileAppend, "error opening reservoir file ", fileName);
  }
  std::FILE* file = out.Stream();
  for (std::int64_t l = 0; l < lines; ++l) {
    const double* line = buffer.data() + static_cast<std::size_t>(l) * perLine;
    std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", line[0], line[1], line[2], line[3]);
    for (std::int64_t v = 0; v < values; ++v) std::fprintf(file, "\t%lg", line[4 + v]);
    std::fputc('\n', file);
  }
  out.Close();
  ArmInterruptHandler();
}
