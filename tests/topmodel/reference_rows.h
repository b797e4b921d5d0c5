#pragma once
// The rows of the users' reference of the control file (docs/reference/*.md)
// and the facts their columns state in the canonical forms the entry page
// (docs/control-file.md, "The columns of the reference") gives: the range or
// choices a value must keep, the default a value left out takes, and the
// code a value outside the range, or a value left out, is refused with.

#include <optional>
#include <string>
#include <vector>

namespace kalmo_test {

// One row of a table "| line or key | type | unit | range or choices |
// default | meaning | refused with |".
struct ReferenceRow {
  std::string page;       // "run.md"
  int line = 0;           // of the page
  std::string section;    // the entry, "[snow_model]"
  std::string label;      // the name the row gives, as the readers name it
  bool labelled = false;  // the first cell names a line or key in backticks
  // A row of a table of a one-line entry names a value by its place on the
  // entry's line; one of a block's table a key; the others either.
  enum Form { kAny, kOneLine, kBlock } form = kAny;
  std::string type, unit, range, deflt, meaning, refused;

  std::string Where() const {
    return page + ":" + std::to_string(line) + " " + section + " `" + label + "`";
  }
};

// Every row of every page; a table that stands before a page's first entry
// gives rows every entry of the page shares (the two head lines of its
// modules, say), repeated here for each entry.
std::vector<ReferenceRow> ReadReferenceRows();

// A label as the reference names it: without blanks around it, and without
// a trailing " for" or ':'.
std::string NormalisedLabel(std::string label);

// The names a row's first cell gives: "`name`", names separated by commas,
// and numbered ranges "`SU_PAR00` to `SU_PAR10`".
std::vector<std::string> RowNames(const std::string& cell);

struct Bound {
  double value = 0;
  bool open = false;  // the bound itself lies outside ("above 0", "below 2")
};

// The "range or choices" column.
struct RangeFacts {
  enum Kind {
    kNone,       // "–"
    kInterval,   // "0 to 1", "above 0", "1 or more", "at most 3", "above 0, at most 1" ...
    kChoices,    // "0 off, 1 on", "1, 2, 11, 12", "0 off, any other on"
    kWords,      // "`conserving`, `nonconserving`, `other`"
    kWriteCode,  // "a write code"
    kStatCode,   // "a statistics code"
    kNot,        // "not 0": every number but one
    kLength,     // "at most 200 characters": a word

    kProse,  // anything else: held by a test of its own
  } kind = kNone;
  std::optional<Bound> low, high;
  std::vector<double> choices;
  bool othersAccepted = false;  // "any other ...": every number is a choice
  std::vector<std::string> words;
  double excluded = 0;     // kNot
  std::size_t length = 0;  // kLength
};

// The "default" column: "–" (the value must be given) or the value taken
// when it is left out, a number, numbers, or words ("none", "the file
// name"), with a note in parentheses after the numbers.
struct DefaultFacts {
  bool required = true;
  std::vector<double> values;  // empty where the default is told in words
};

// The "refused with" column: clauses separated by "; ", the first one
// naming the code a value outside the range gets (and one left out, when
// the row has no default), "–" for a value never refused, or "WARNING ..."
// for one named in the log and taken; the codes of the later clauses are
// those of other refusals (a word where a number stands, say).
struct RefusalFacts {
  enum Kind { kNever, kWarning, kCode } kind = kNever;
  int code = 0;            // of the first clause
  std::vector<int> codes;  // of every clause that begins with one
  bool warns = false;      // a clause is a WARNING
  // The entry the first clause names: "17, impossible" the entry
  // "impossible value in ...", "17, unreadable" "unreadable value in ..."
  // or "error in control file ..."; none where it names neither.
  enum Entry { kAnyEntry, kImpossible, kUnreadable } entry = kAnyEntry;
};

struct RowFacts {
  RangeFacts range;
  DefaultFacts deflt;
  RefusalFacts refusal;
  bool integer = false;  // the type is a whole number
};

// The facts of a row; a column that keeps none of the canonical forms is
// named in error.
RowFacts ParseRowFacts(const ReferenceRow& row, std::string& error);

// A number as the edge cases write it: as short as names the double.
std::string NumberText(double value);

}  // namespace kalmo_test
