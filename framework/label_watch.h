#pragma once
// The record of what the readers of one run read from the control file: each
// line read by a labelled reader and each key or keyword a key reader looks
// for, with the section it belongs to, where the value stood and what the
// reader declared of it (its check, the default it took for a key left
// out). The control-file reference of the users names every one of them,
// and a test holds each row to what the readers do.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/value_check.h"

struct LabelledRead {
  std::string section;  // "[model_time]", as the reader sought it
  std::string label;    // as the reader names the line or key
  // The words of the value in the control file read, [valueStart,
  // valueEnd): empty where the reader reads its value otherwise (keys of a
  // block, a line read whole).
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
  // The check the reader holds the value to, where it declares one.
  std::optional<ValueCheck> check;
  // A key of an entry "key = value", rather than a line read by its place.
  bool keyed = false;
  bool operator==(const LabelledRead& o) const {
    return section == o.section && label == o.label && valueStart == o.valueStart &&
           valueEnd == o.valueEnd;
  }
};

// A default a reader took for a key or line left out.
struct DefaultTaken {
  std::string section;
  std::string label;
  std::vector<double> values;
};

// Notes every labelled read of the process while it lives (one at a time);
// Finish hands over the reads in the order read, each read once: a key
// looked up again, or a line noted again by a helper of its reader, adds
// nothing. Set-up reads the control file in many objects of their own, so
// reads are noted where they are made.
class LabelWatch {
 public:
  LabelWatch();
  ~LabelWatch();
  LabelWatch(const LabelWatch&) = delete;
  LabelWatch& operator=(const LabelWatch&) = delete;

  // Ends the watch.
  std::vector<LabelledRead> Finish();
  // The defaults taken while the watch lived; valid after Finish too.
  std::vector<DefaultTaken> Defaults() const;
};

// Whether a watch is alive: without one a note costs a single load, so the
// readers of a step may note too.
bool LabelWatchAlive();
// A line or key read in the section; nothing without a watch.
void NoteLabelledRead(std::string_view section, std::string_view label);
// The same with where its value stood in the control file and the check
// the reader holds it to (none: any finite number, or a word).
void NoteLabelledValue(std::string_view section, std::string_view label, std::size_t valueStart,
                       std::size_t valueEnd, const ValueCheck* check = nullptr);
// The keywords a keyword reader of the section knows, read or not: a line
// may give any of them.
void NoteLabelledReads(std::string_view section, std::span<const std::string_view> labels);
// The section a search found last: the key readers read the blocks of the
// section they were handed, which is the one found last.
void NoteSectionFound(std::string_view section);
// A key looked for in the section found last.
void NoteKeyRead(std::string_view key);
// The same for a key found, with where its value stood in the control file.
void NoteKeyValue(std::string_view key, std::size_t valueStart, std::size_t valueEnd);
// The check a key reader of the section found last holds the key's value to.
void NoteKeyCheck(std::string_view key, const ValueCheck& check);
// The default a reader of the section found last took for a key or line
// left out.
void NoteDefaultTaken(std::string_view label, std::span<const double> values);
void NoteDefaultTaken(std::string_view label, double value);
