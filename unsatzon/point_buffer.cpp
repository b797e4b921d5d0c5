/*
 * Collects dated records in two flat arrays and appends them to a text file in one go. Record k
 * takes four entries of dates_ and slots_ entries of values_, and count_ is shared by both. The
 * caller checks Full() and flushes before appending further, because Append itself never writes.
 */
#include "unsatzon/point_buffer.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/output_file.h"

PointBuffer::PointBuffer(std::string fileName, int slots, int first, int last,
                         std::uint64_t logBytes)
    : fileName_(std::move(fileName)),
      slots_(static_cast<std::size_t>(std::max(slots, 1))),
      first_(first),
      last_(last),
      logBytes_(logBytes),
      capacity_(Capacity(slots)) {}

std::uint64_t PointBuffer::Capacity(int slots) {
  // With 10 slots a record takes 112 bytes, so 18724 records fit.
  const std::uint64_t record = kRecordBytes + 8 * static_cast<std::uint64_t>(std::max(slots, 0));
  return std::max<std::uint64_t>(1, kBufferBytes / record);
}

void PointBuffer::Grow() {
  constexpr std::uint64_t kFirstRecords = 16;
  const std::uint64_t held = dates_.size() / 4;
  // Room goes 16, 32, 64 and so on up to capacity_; beyond that nothing grows.
  const std::uint64_t grown = std::min(capacity_, std::max(kFirstRecords, 2 * held));
  dates_.resize(grown * 4);
  values_.resize(grown * slots_);
}

// The returned pointer holds only until a later Append grows the arrays.
double* PointBuffer::Append(const ModelDate& date) {
  if (count_ == dates_.size() / 4) Grow();
  const std::size_t k = count_++;
  std::int64_t* d = &dates_[k * 4];
  d[0] = date.year;
  d[1] = date.month;
  d[2] = date.day;
  d[3] = date.hour;
  double* v = &values_[k * slots_];
  std::fill(v, v + slots_, 0.0);
  return v;
}

void PointBuffer::Flush(DiagnosticsLog& log) {
  if (count_ == 0) return;
  IgnoreInterrupt();
  DiagnosticsLog::EntryGuard hold(log);
  log << "write " << fileName_ << "[end-entry]";
  OutputFile out(log, fileName_, "a+");
  if (!out.IsOpen()) {
    // Interrupts are ignored from the start of the flush, so the handler has to be armed again on
    // this way out too.
    ArmInterruptHandler();
    Fatal(log, error_code::kControlPointAppend, "\nerror opening file ", fileName_);
  }
  std::FILE* f = out.Stream();
  for (std::size_t k = 0; k < count_; ++k) {
    const std::int64_t* d = &dates_[k * 4];
    std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                 static_cast<long>(d[2]), static_cast<long>(d[3]));
    const double* v = &values_[k * slots_];
    for (int i = first_; i <= last_; ++i) std::fprintf(f, "\t%g", v[i]);
    std::fputs("\n", f);
  }
  out.Close();
  log << "(" << static_cast<std::int64_t>(logBytes_ * count_) << " of "
      << static_cast<std::int64_t>(kBufferBytes) << " buffer-bytes)"
      << "[end-entry]";
  // Only the count is reset; the arrays keep their size for the next records.
  count_ = 0;
  ArmInterruptHandler();
}
