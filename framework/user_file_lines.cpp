/*
 * Reads a control file into lines once, noting in the same pass which lines reach the expanded
 * copy and which define symbols, so that a line number of the copy can be traced back.
 * UserFileLinesOf hands out the result through a process-wide store guarded by one mutex. The
 * store is filled only while at least one KeptUserFileLines lives and is emptied when the last one
 * goes.
 */
#include "framework/user_file_lines.h"

#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "framework/input_file.h"
#include "framework/memory_room.h"
#include "framework/symbol_words.h"
#include "framework/text_file.h"

UserFileLines::UserFileLines(const std::string& path) {
  // Only a regular file: a FIFO would hold the message that names a place.
  if (!input_file::OtherKind(path).empty()) return;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; text_file::ReadLine(in, line) == text_file::LineRead::kLine;) {
    // A '$' after the mark still begins a definition.
    if (lines_.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // Taken before the push_back below, so k is the index this line will have; the tests must also
    // come before the line is moved from.
    const std::size_t k = lines_.size();
    if (!symbol_words::LeftOutOfCopy(line)) copied_.push_back(k);
    if (symbol_words::IsDefinition(line)) definitions_.push_back(k);
    lines_.push_back(std::move(line));
  }
}

int UserFileLines::LineOfCopyLine(int copyLine) const {
  if (copyLine < 1 || static_cast<std::size_t>(copyLine) > copied_.size()) return 0;
  return static_cast<int>(copied_[static_cast<std::size_t>(copyLine) - 1]) + 1;
}

namespace {

struct Kept {
  std::mutex lock;
  int keepers = 0;
  std::map<std::string, std::shared_ptr<const UserFileLines>> files;
  std::size_t reads = 0;
};

Kept& TheKept() {
  static Kept kept;
  return kept;
}

}  // namespace

std::shared_ptr<const UserFileLines> UserFileLinesOf(const std::string& path) {
  Kept& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  if (kept.keepers > 0)
    if (const auto at = kept.files.find(path); at != kept.files.end()) return at->second;
  ++kept.reads;
  // The lock is held during the read, so a second thread asking for the same path waits and then
  // finds the kept lines.
  auto lines = NamingMemoryUse("the control file " + path,
                               [&] { return std::make_shared<const UserFileLines>(path); });
  if (kept.keepers > 0) kept.files.emplace(path, lines);
  return lines;
}

KeptUserFileLines::KeptUserFileLines() {
  Kept& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  ++kept.keepers;
}

KeptUserFileLines::~KeptUserFileLines() {
  Kept& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  // Keepers may overlap, so only the last one clears. Lines already handed out live on through
  // their shared_ptr.
  if (--kept.keepers == 0) kept.files.clear();
}

std::size_t UserFileReads() {
  Kept& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  return kept.reads;
}
