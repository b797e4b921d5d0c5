/*
 * Keeps one record for the whole process of what the control file's readers look for, filled only
 * while a LabelWatch lives. The Note functions pass through WhileWatching, which drops the call
 * when no watch runs and otherwise holds the lock while the record changes. Key notes carry no
 * section of their own: they take the one last given to NoteSectionFound, which therefore has to
 * be called before them. Finish stops the recording and moves the reads out, while the defaults
 * stay until the watch is destroyed or a new one starts.
 */
#include "framework/label_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// The reads of the running watch. Set-up runs on one thread, but the record
// is shared by every object of the process.
struct Reads {
  // Atomic because LabelWatchAlive reads it without the lock; the other members are touched only
  // under it.
  std::atomic<bool> watching{false};
  mutable std::mutex lock;
  std::string lastFound;
  std::vector<LabelledRead> reads;
  std::vector<DefaultTaken> defaults;
};

Reads& Record() {
  static Reads record;
  return record;
}

bool SameName(const LabelledRead& r, std::string_view section, std::string_view label) {
  return r.section == section && r.label == label;
}

// Under the lock, with the watch alive. A read noted before its value was
// scanned takes the value's place when it is noted again with it; a read
// without place is noted once.
void Note(Reads& r, LabelledRead read) {
  const bool placed = read.valueEnd > read.valueStart;
  for (auto it = r.reads.rbegin(); it != r.reads.rend(); ++it) {
    if (!SameName(*it, read.section, read.label)) continue;
    const bool open = it->valueEnd == it->valueStart;
    // Only the newest read can be filled in: (s, a) without place followed at once by (s, a) at 40
    // to 43 leaves one read with that place. If another read came between, the placed one is added
    // at the end.
    if (placed && open && it == r.reads.rbegin()) {
      *it = std::move(read);
      return;
    }
    if (!placed && open) return;
    // Equality compares names and place only, so a repeat that differs just in its check adds
    // nothing.
    if (placed && *it == read) return;
  }
  r.reads.push_back(std::move(read));
}

template <typename Action>
void WhileWatching(Action action) {
  // The first test spares the lock and the building of strings when no watch runs. The flag is
  // tested again under the lock, since the watch may end in between. The action runs with the lock
  // held, so it must not call a Note function that locks again.
  if (!LabelWatchAlive()) return;
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  if (r.watching) action(r);
}

}  // namespace

LabelWatch::LabelWatch() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  // Starting a watch empties the shared record, so a second one begun while the first lives would
  // drop the first one's reads.
  r.reads.clear();
  r.defaults.clear();
  r.lastFound.clear();
  r.watching = true;
}

LabelWatch::~LabelWatch() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  r.reads.clear();
  r.defaults.clear();
}

std::vector<LabelledRead> LabelWatch::Finish() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  return std::move(r.reads);
}

std::vector<DefaultTaken> LabelWatch::Defaults() const {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  return r.defaults;
}

bool LabelWatchAlive() { return Record().watching.load(std::memory_order_relaxed); }

void NoteLabelledRead(std::string_view section, std::string_view label) {
  NoteLabelledReads(section, std::span<const std::string_view>(&label, 1));
}

void NoteLabelledValue(std::string_view section, std::string_view label, std::size_t valueStart,
                       std::size_t valueEnd, const ValueCheck* check) {
  WhileWatching([&](Reads& r) {
    LabelledRead read{std::string(section), std::string(label), valueStart, valueEnd, {}};
    if (check) read.check = *check;
    Note(r, std::move(read));
  });
}

void NoteLabelledReads(std::string_view section, std::span<const std::string_view> labels) {
  WhileWatching([&](Reads& r) {
    // The whole list is noted under one hold of the lock, so reads from another thread cannot fall
    // between its labels.
    for (const std::string_view label : labels)
      Note(r, {std::string(section), std::string(label), 0, 0, {}});
  });
}

void NoteSectionFound(std::string_view section) {
  WhileWatching([&](Reads& r) { r.lastFound = section; });
}

void NoteKeyRead(std::string_view key) {
  WhileWatching([&](Reads& r) { Note(r, {r.lastFound, std::string(key), 0, 0, {}, true}); });
}

void NoteKeyValue(std::string_view key, std::size_t valueStart, std::size_t valueEnd) {
  WhileWatching([&](Reads& r) {
    Note(r, {r.lastFound, std::string(key), valueStart, valueEnd, {}, true});
  });
}

void NoteKeyCheck(std::string_view key, const ValueCheck& check) {
  WhileWatching([&](Reads& r) {
    // The check goes to the earliest read of that key in the section. If the key has not been
    // noted yet, a read without place is added to carry it.
    for (LabelledRead& e : r.reads)
      if (SameName(e, r.lastFound, key)) {
        e.check = check;
        return;
      }
    r.reads.push_back({r.lastFound, std::string(key), 0, 0, check, true});
  });
}

void NoteDefaultTaken(std::string_view label, std::span<const double> values) {
  WhileWatching([&](Reads& r) {
    // Defaults are not compared with earlier ones: a default taken twice is listed twice. The
    // values are copied, so the caller's span need only last for the call.
    r.defaults.push_back(
        {r.lastFound, std::string(label), std::vector<double>(values.begin(), values.end())});
  });
}

void NoteDefaultTaken(std::string_view label, double value) {
  NoteDefaultTaken(label, std::span<const double>(&value, 1));
}
