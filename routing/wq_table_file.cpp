/*
 * Writes one channel's water-level and discharge table as a fixed-width text report.
 * WriteWqTableFile opens the file and hands its stream first to the parameter block and then to
 * the row writer, so the layout follows the order of these calls. The channel and the table are
 * only read; a few parameters are turned back from their stored form into the values a user knows.
 * FormatText stands apart and builds strings from printf formats.
 */
#include "routing/wq_table_file.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/output_file.h"

namespace {

// The storage constant behind a retention factor.
double StorageConstant(double factor) {
  // The logarithm of 1 is 0 and would be divided by below. A factor of 0.9 gives -1 / ln 0.9,
  // about 9.49 h.
  if (factor == 1) return 0;
  // Written as a negation so that NaN ends here together with 0 and negative factors, for which
  // the logarithm gives no usable number.
  if (!(factor > 0)) return -9999;
  return -1 / std::log(factor);
}

void WriteParameters(std::FILE* f, const ChannelParameters& c, const WqTable& t) {
  std::fprintf(f, "input parameters from the control file:\n");
  std::fprintf(f, "------------------------------------------\n");
  std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", StorageConstant(c.kmFactor));
  std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", StorageConstant(c.kfFactor));
  std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", c.Bm);
  std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", c.Bf);
  std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", c.Tm);
  std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.Mm);
  std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.Mf);
  // The channel holds the root of the slope, so it is squared for the reader: 0.1 prints as
  // 0.0100.
  std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", c.sqrtSlope * c.sqrtSlope);
  std::fprintf(f, "channel length         [m]        : %7.1f\n", c.L);
  std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", c.Ac);
  std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmin);
  std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmax);
  std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", c.intervals + 1);
  std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", c.N);
  std::fprintf(f, "number of sub-channels            : %7.0f\n", t.subChannels);
  std::fprintf(f, "total number of storage elements  : %7d  \n", c.N + t.storageElements);
}

void WriteRows(std::FILE* f, const ChannelParameters& c, const WqTable& t) {
  const std::string rule(79, '-');
  std::fprintf(f, "%s\n", rule.c_str());
  std::fprintf(f,
               "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
  std::fprintf(f,
               "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
  std::fprintf(f, "%s\n", rule.c_str());
  for (int r = 1; r <= c.Rows(); ++r)
    std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                 r, t.dischargeDepth[r], t.specificDischarge[r], t.discharge[r], t.mainDepth[r],
                 t.floodDepth[r], t.velocity[r], t.mainVelocity[r], t.floodVelocity[r],
                 t.travelTime[r], t.delay[r], t.floodShare[r]);
}

}  // namespace

std::string FormatText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  // The first pass only measures. It uses up its argument list, so it works on a copy and leaves
  // args for the second pass.
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One character more than the text, for the terminating null that vsnprintf writes and pop_back
  // removes. A negative size, a format error, counts as 0.
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.pop_back();
  return text;
}

void WriteWqTableFile(DiagnosticsLog& log, const std::string& fileName, const std::string& title,
                      const ChannelParameters& channel, const WqTable& table) {
  OutputFile file(log, fileName, "w");
  if (!file.IsOpen()) {
    log << "FATAL: error opening file " << fileName << " (check user rights or disk space)"
        << "[end-entry]";
    return;
  }
  // fputs adds no line break, so the title has to bring its own.
  std::fputs(title.c_str(), file.Stream());
  WriteParameters(file.Stream(), channel, table);
  WriteRows(file.Stream(), channel, table);
  file.Close();
}
