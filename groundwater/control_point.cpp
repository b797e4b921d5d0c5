/*
 * Collects records of a control cell and writes them to a tab-separated text file in blocks. Begin
 * stores a date and counts the record, and exactly six Value calls per layer must follow it,
 * because Append finds each record by its index alone. Append does nothing on an empty buffer and
 * otherwise empties it after writing.
 */
#include "groundwater/control_point.h"

#include <cstdio>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/output_file.h"

ControlPointBuffer::ControlPointBuffer(std::string fileName, int layers)
    : fileName_(std::move(fileName)), layers_(layers), capacity_(Capacity(layers)) {
  dates_.reserve(static_cast<std::size_t>(capacity_) * 4);
  values_.reserve(static_cast<std::size_t>(capacity_ * 6 * layers));
}

std::int64_t ControlPointBuffer::Capacity(int layers) {
  // Six doubles per layer make the 48 bytes: two layers give 2097152 / 136 = 15420 records. The
  // lower bound of 1 keeps the buffer usable with very many layers.
  return std::max<std::int64_t>(1, kBufferBytes / (48 * static_cast<std::int64_t>(layers) + 40));
}

void ControlPointBuffer::CreateFile(DiagnosticsLog& log, int row, int column) const {
  std::string head = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(row) + "][" +
                     std::to_string(column) + "]";
  for (int l = 1; l <= layers_; ++l) {
    const std::string layer = "[lr: " + std::to_string(l) + ", ";
    for (const char* flux : {"1", "2", "3", "4", "up", "down"}) head += layer + flux + "]\t";
  }
  CreateOutputFile(log, fileName_, head + "\n",
                   {error_code::kPointFileOpen, "error opening file for gw-fluxes (single point) ",
                    " \n-> check disk space or user rights\n"},
                   "the control point file of [groundwater_flow]");
}

void ControlPointBuffer::Begin(const ModelDate& date) {
  dates_.insert(dates_.end(), {date.year, date.month, date.day, date.hour});
  ++count_;
}

void ControlPointBuffer::Append(DiagnosticsLog& log) {
  if (count_ == 0) return;
  // Interrupts stay ignored until the buffer is cleared, so that a stop cannot fall between
  // writing and clearing; the failing path arms the handler again before Fatal.
  IgnoreInterrupt();
  DiagnosticsLog::EntryGuard hold(log);
  log << "write " << fileName_;
  OutputFile out(log, fileName_, "a+");
  if (!out.IsOpen()) {
    log << "[end-entry]";
    ArmInterruptHandler();
    Fatal(log, error_code::kControlPointAppend, "error opening file ", fileName_);
  }
  std::FILE* f = out.Stream();
  const std::size_t perRecord = 6 * static_cast<std::size_t>(layers_);
  for (std::int64_t k = 0; k < count_; ++k) {
    // With two layers, record 3 has its date from index 12 and its values from index 36.
    const std::int64_t* d = &dates_[static_cast<std::size_t>(k) * 4];
    std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                 static_cast<long>(d[2]), static_cast<long>(d[3]));
    const double* v = &values_[static_cast<std::size_t>(k) * perRecord];
    for (std::size_t i = 0; i < perRecord; ++i) std::fprintf(f, "\t%g", v[i]);
    std::fprintf(f, "\n");
  }
  out.Close();
  log << "(" << (48 * static_cast<std::int64_t>(layers_) + 40) * count_ << " of " << kBufferBytes
      << " buffer-bytes)"
      << "[end-entry]";
  count_ = 0;
  dates_.clear();
  values_.clear();
  ArmInterruptHandler();
}
