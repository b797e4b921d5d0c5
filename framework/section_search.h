#pragma once
// The search for a section of the control file, and the record of what the
// searches of one run sought: a head typed otherwise than its readers seek
// it ([LayeredSnowmodel]) is passed over by every search, and its values
// with it, so the set-up names the sections nothing read.

#include <string>
#include <string_view>
#include <vector>

#include "framework/control_file.h"

class DiagnosticsLog;

// Positions the file at the start of the line after the line whose first
// word is the section's name (brackets included); false, at the end of the
// file, when no line is. A section that stands twice stops with 17: the
// first one would be read and the other passed over without a word.
bool FindSection(DiagnosticsLog& log, ControlFile& file, std::string_view section);

// The first word of every line that begins with '[', in file order, each
// once: the heads the searches compare, as the file gives them.
std::vector<std::string> SectionHeads(ControlFile& file);

struct SoughtSection {
  std::string name;
  bool found = false;
};

// Notes every search of every file while it lives (one at a time); Finish
// hands over the searches of one file, each section once. The readers of a
// run open the control file many times, in objects of their own, so the
// searches are noted where they are made.
class SectionWatch {
 public:
  SectionWatch();
  ~SectionWatch();
  SectionWatch(const SectionWatch&) = delete;
  SectionWatch& operator=(const SectionWatch&) = delete;

  // The sections sought in the file at path; ends the watch.
  std::vector<SoughtSection> Finish(const std::string& path);
};
