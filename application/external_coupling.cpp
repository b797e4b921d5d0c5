/*
 * Exchanges data with another model at period boundaries, using files as signals. The start of a
 * step waits for the partner's file, records the date and reads the grids; the end of a step
 * compares the next date with that recorded one and either accumulates or writes the output
 * followed by the semaphore file. The recorded date links the two, so the start must run before
 * the end. Waiting is a polling loop that also watches for Ctrl-C.
 */
#include "application/external_coupling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"

namespace {

// The lower bound keeps the polling loop from spinning when the wait interval is zero.
constexpr long kMinimumSleepNanoseconds = 1000000;  // 1 ms
// Ctrl-C is looked for at least this often while sleeping.
constexpr long kSleepSliceNanoseconds = 50000000;  // 50 ms
constexpr int kCancelReply = 2;

const char* const kTemporaryName = "Kalmo_RVT_temporary_semaphore.XXXXXX";

// Keeps the slash: "out/ready.txt" gives "out/", a bare name gives "". The temporary so lands in
// the target's own directory, as rename cannot cross file systems.
std::string DirectoryPart(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Sleeps up to the given time; false when a signal cut the sleep short.
bool SleepFor(long nanoseconds) {
  timespec wanted{nanoseconds / 1000000000L, nanoseconds % 1000000000L};
  return nanosleep(&wanted, nullptr) == 0;
}

}  // namespace

ExternalCoupling::ExternalCoupling(DiagnosticsLog* diagnostics, std::istream* input)
    : log(diagnostics), replies(input ? input : &std::cin) {}

std::int64_t ExternalCoupling::Delay(std::int64_t ticks) {
  // With 1000000 clocks per second, 250000 ticks are 0.25 s, slept as five slices of 50 ms.
  const double seconds = static_cast<double>(ticks) / CLOCKS_PER_SEC;
  // Longer waits than a day are no wait for a partner model.
  const double wanted =
      std::clamp(seconds * 1e9, static_cast<double>(kMinimumSleepNanoseconds), 86400e9);
  auto remaining = static_cast<long long>(wanted);
  while (remaining > 0 && InterruptRequest() == 0) {
    const long slice = static_cast<long>(std::min<long long>(remaining, kSleepSliceNanoseconds));
    // Any signal that cuts a slice short ends the whole wait, so the caller looks at its file and
    // the request again.
    if (!SleepFor(slice)) break;
    remaining -= slice;
  }
  return static_cast<std::int64_t>(std::clock());
}

int ExternalCoupling::WaitForFile(const std::string& path, std::int64_t ticks) {
  try {
    *log << "waiting for external synchronisation file " << path << "..."
         << "[end-entry]";
    ArmInterruptHandler();
    bool replyKept = false;
    for (;;) {
      // Only its being there counts: opened, a FIFO would hold the wait
      // where no Ctrl-C reaches it.
      if (struct stat about{}; stat(path.c_str(), &about) == 0) {
        *log << "found it! "
             << "[end-entry]";
        return 1;
      }
      // A reply kept for the time loop is not asked again: the handler
      // takes no new Ctrl-C until the loop has answered it.
      if (InterruptRequest() != 0 && !replyKept) {
        // Cancelling leaves by an exception from here; the handler is armed again only when the
        // run goes on.
        replyKept = AskAfterInterrupt(path);
        ArmInterruptHandler();
      }
      Delay(ticks);
      ArmInterruptHandler();
    }
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::WaitForFile() caught!"
         << "[end-entry]";
    throw;
  }
}

bool ExternalCoupling::AskAfterInterrupt(const std::string& path) {
  // The request is taken before asking, so that afterwards only the reply decides whether one is
  // pending.
  ClearInterruptRequest();
  *log << "SKIP: \n\nCtrl-C pressed while waiting for " << path
       << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
          "choose one of the above options: "
       << "[end-entry]";
  char reply = '0';
  // At end of input nobody can answer, which counts as 0 and goes on waiting; clearing the stream
  // state lets a later prompt try to read again.
  if (!(*replies >> reply)) {
    replies->clear();
    reply = '0';
  }
  // Only one character counts: '3' gives 3, while 'x' and '7' both give 0.
  int value = std::isdigit(static_cast<unsigned char>(reply)) ? reply - '0' : 0;
  if (value > 3) value = 0;
  if (value == kCancelReply) throw error_code::kKilledByMenu;
  // A 0 leaves no request pending; 1 or 3 stays set for the time loop to find.
  SetInterruptRequest(value);
  return value != 0;
}

void ExternalCoupling::WriteSemaphoreFile(const std::string& name, const std::string& content) {
  std::string temporary = DirectoryPart(name) + kTemporaryName;
  // mkstemp overwrites the X's of its template, so it needs a writable, null-terminated buffer.
  std::vector<char> path(temporary.begin(), temporary.end());
  path.push_back('\0');
  // From here every way out, success or failure, must arm the handler again.
  IgnoreInterrupt();
  bool created = false;
  // The error number is passed in because close and unlink may change errno. The steps after a
  // call rely on this never returning.
  auto fail = [&](const char* step, int error) {
    if (created) unlink(path.data());
    ArmInterruptHandler();
    FatalWrite(*log, error_code::kWrite, "semaphore file ", name, " (", step, ": ",
               std::strerror(error), ")");
  };
  const int fd = mkstemp(path.data());
  if (fd < 0) fail("creating a temporary file beside it", errno);
  created = true;
  // The permissions of a file created plainly, which the other model may
  // rely on to read it; mkstemp leaves only the owner's.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the second call restores it at once. A mask of 022
  // gives permissions 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    const int error = errno;
    close(fd);
    fail("setting its permissions", error);
  }
  const char* data = content.data();
  std::size_t left = content.size();
  // A write may take only part of the data, so the loop advances by what was accepted; one that
  // takes nothing is reported as EIO rather than repeated forever.
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      close(fd);
      fail("writing", error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (close(fd) != 0) fail("closing", errno);
  // The rename comes after a successful close, since close can still report a failed write.
  if (std::rename(path.data(), name.c_str()) != 0) fail("renaming the temporary file to it", errno);
  ArmInterruptHandler();
}

bool ExternalCoupling::FieldDiffers(const ModelDate& date) const {
  switch (couplingPeriod) {
    case 'H':
      return date.hour != lastExchangeDate.hour;
    case 'D':
      return date.day != lastExchangeDate.day;
    case 'M':
      return date.month != lastExchangeDate.month;
    case 'Y':
      return date.year != lastExchangeDate.year;
    default:
      // Other letters, 'I' among them, count as a new period at every step.
      return true;
  }
}

bool ExternalCoupling::StartOfStep(defaultini& reader, const ModelDate& step) {
  if (!reader.IsCouplingActive()) return false;
  couplingPeriod = reader.GetCouplingPeriod();
  // The recorded date starts with -1 in its fields, so the first step exchanges whatever the
  // period.
  if (couplingPeriod != 'I' && !FieldDiffers(step)) return false;
  WaitForFile(reader.GetSynchronisationFileName(), reader.GetWaitInterval());
  lastExchangeDate = step;
  reader.ReadExternalGrids(step.year, step.month, step.day, step.hour);
  return true;
}

void ExternalCoupling::EndOfStep(defaultini& reader, const ModelDate& next, bool endOfRun) {
  if (!reader.IsCouplingActive()) return;
  couplingPeriod = reader.GetCouplingPeriod();
  // With period 'D' and an exchange on day 14, a next step still on day 14 accumulates and one on
  // day 15 writes. The end of the run writes even an unfinished period.
  if (couplingPeriod != 'I' && !endOfRun && !FieldDiffers(next)) {
    reader.AccumulateExternalOutput();
    return;
  }
  const ModelDate& last = lastExchangeDate;
  // The output carries the date of the period's exchange, not the next step's; the three flags
  // tell whether a day, month or year ends with it.
  reader.WriteExternalOutput(static_cast<int>(last.day), static_cast<int>(last.month),
                             static_cast<int>(last.year), endOfRun || next.day != last.day,
                             endOfRun || next.month != last.month,
                             endOfRun || next.year != last.year);
  // Comes last, since its appearance tells the partner that the output is complete.
  WriteSemaphoreFile(reader.GetSemaphoreFileName(), reader.GetSemaphoreContent());
}
