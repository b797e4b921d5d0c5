/*
 * Scans the control file from its start by the first word of each line, and keeps one process-wide
 * list of the searches made while a watch runs. FindSection adds each completed search to it,
 * found or not. A SectionWatch empties the list when it starts and ends, and Finish condenses it
 * for one path. Every access to the list holds its mutex.
 */
#include "framework/section_search.h"

#include <algorithm>
#include <mutex>

#include "framework/fatal_error.h"
#include "framework/label_watch.h"

namespace {

struct Note {
  std::string path;
  std::string section;
  bool found;
};

// The searches of the running watch. Set-up runs on one thread, but the
// record is shared by every object of the process.
struct Notes {
  std::mutex lock;
  bool watching = false;
  std::vector<Note> notes;
};

Notes& Record() {
  static Notes record;
  return record;
}

void NoteSearch(const std::string& path, std::string_view section, bool found) {
  Notes& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  // Outside a watch nothing is kept, so the list does not grow with searches that nobody collects.
  if (r.watching) r.notes.push_back({path, std::string(section), found});
}

}  // namespace

bool FindSection(DiagnosticsLog& log, ControlFile& file, std::string_view section) {
  file.Rewind();
  std::size_t after = 0;
  bool found = false;
  std::string token;
  while (file.ReadToken(token)) {
    file.ReadRestOfLine();
    if (token != section) continue;
    if (found)
      Fatal(log, error_code::kControlFile, "error in control file, ", section,
            " is given twice; only one section may give its values");
    found = true;
    // Kept because the scan runs on to the end of the file to catch a second head; Seek then
    // returns here.
    after = file.Tell();
  }
  NoteSearch(file.Path(), section, found);
  if (!found) return false;
  NoteSectionFound(section);
  file.Seek(after);
  return true;
}

std::vector<std::string> SectionHeads(ControlFile& file) {
  file.Rewind();
  std::vector<std::string> heads;
  std::string token;
  while (file.ReadToken(token)) {
    file.ReadRestOfLine();
    if (token.starts_with('[') && std::find(heads.begin(), heads.end(), token) == heads.end())
      heads.push_back(token);
  }
  return heads;
}

SectionWatch::SectionWatch() {
  Notes& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = true;
  r.notes.clear();
}

SectionWatch::~SectionWatch() {
  Notes& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  r.notes.clear();
}

std::vector<SoughtSection> SectionWatch::Finish(const std::string& path) {
  Notes& r = Record();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.watching = false;
  std::vector<SoughtSection> sought;
  for (const Note& n : r.notes) {
    if (n.path != path) continue;
    const auto same = [&n](const SoughtSection& s) { return s.name == n.section; };
    // A section first missed and later found stays one entry, with found true.
    if (const auto at = std::find_if(sought.begin(), sought.end(), same); at != sought.end())
      at->found = at->found || n.found;
    else
      sought.push_back({n.section, n.found});
  }
  // Drops the notes of other paths too, so a second Finish returns an empty list.
  r.notes.clear();
  return sought;
}
