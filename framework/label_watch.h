#pragma once
// The record of what the readers of one run read from the control file: each
// line read by a labelled reader and each key or keyword a key reader looks
// for, with the section it belongs to. The control-file reference of the
// users names every one of them, and a test holds it to that.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct LabelledRead {
  std::string section;  // "[model_time]", as the reader sought it
  std::string label;    // as the reader names the line or key
  bool operator==(const LabelledRead&) const = default;
};

// Notes every labelled read of the process while it lives (one at a time);
// Finish hands over the reads, each (section, label) once, in the order
// first read. Set-up reads the control file in many objects of their own,
// so reads are noted where they are made.
class LabelWatch {
 public:
  LabelWatch();
  ~LabelWatch();
  LabelWatch(const LabelWatch&) = delete;
  LabelWatch& operator=(const LabelWatch&) = delete;

  // Ends the watch.
  std::vector<LabelledRead> Finish();
};

// Whether a watch is alive: without one a note costs a single load, so the
// readers of a step may note too.
bool LabelWatchAlive();
// A line or key read in the section; nothing without a watch.
void NoteLabelledRead(std::string_view section, std::string_view label);
// The keywords a keyword reader of the section knows, read or not: a line
// may give any of them.
void NoteLabelledReads(std::string_view section, std::span<const std::string_view> labels);
// The section a search found last: the key readers read the blocks of the
// section they were handed, which is the one found last.
void NoteSectionFound(std::string_view section);
// A key looked for in the section found last.
void NoteKeyRead(std::string_view key);
