#include "framework/label_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// The reads of the running watch. Set-up runs on one thread, but the record
// is shared by every object of the process.
struct Reads {
  std::atomic<bool> watching{false};
  std::mutex lock;
  std::string lastFound;
  std::vector<LabelledRead> reads;
};

Reads& Record() {
  static Reads record;
  return record;
}

// Under the lock, with the watch alive.
void Note(Reads& r, std::string_view section, std::string_view label) {
  const LabelledRead read{std::string(section), std::string(label)};
  if (std::find(r.reads.begin(), r.reads.end(), read) == r.reads.end()) r.reads.push_back(read);
}

}  // namespace

LabelWatch::LabelWatch() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.reads.clear();
  r.lastFound.clear();
  r.watching = true;
}

LabelWatch::~LabelWatch() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  r.reads.clear();
}

std::vector<LabelledRead> LabelWatch::Finish() {
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  return std::move(r.reads);
}

bool LabelWatchAlive() { return Record().watching.load(std::memory_order_relaxed); }

void NoteLabelledRead(std::string_view section, std::string_view label) {
  NoteLabelledReads(section, std::span<const std::string_view>(&label, 1));
}

void NoteLabelledReads(std::string_view section, std::span<const std::string_view> labels) {
  if (!LabelWatchAlive()) return;
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  if (!r.watching) return;
  for (const std::string_view label : labels) Note(r, section, label);
}

void NoteSectionFound(std::string_view section) {
  if (!LabelWatchAlive()) return;
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.lastFound = section;
}

void NoteKeyRead(std::string_view key) {
  if (!LabelWatchAlive()) return;
  Reads& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  if (r.watching) Note(r, r.lastFound, key);
}
