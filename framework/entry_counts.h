#pragma once
// How often a key of the control file is given and how many values its list
// holds, against what its reader takes: a key given more than once, where
// only one of its entries can count, and values beyond a list's count are
// told, so that no value the user wrote is lost without a word; a list that
// runs short is refused, naming the key and the count.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/unknown_keyword.h"

class ControlFile;
class DiagnosticsLog;

// Which entry of a key given more than once counts.
enum class RepeatedKey {
  kRefused,      // none: the user must say which value is meant
  kFirstCounts,  // the first; the later ones are passed over
  kLastCounts,   // the last; the earlier ones are passed over
};

// A key given at lines (of the copy its reader reads, in file order; 0 where
// the line is unknown) more than once: refused with code, naming the lines,
// or named in a WARNING with the lines and the one the rule takes. Nothing
// for fewer than two lines. kind names what the key is ("identifier").
void CheckRepeatedKey(DiagnosticsLog& log, int code, const KeySource& source, std::string_view key,
                      std::span<const int> lines, RepeatedKey rule, std::string_view kind = "key");

// "basin.ctl, [landuse_table], land use 3", or with the line (of the copy,
// 0 for none) "basin.ctl, line 12, [landuse_table], land use 3".
std::string EntryPlace(const KeySource& source, int line = 0);

// Logs a WARNING that the values of key (at line of the copy, 0 unknown)
// after the expected ones ("4 values read (one per fixpoint)") are passed
// over, quoting them.
void WarnValuesPassedOver(DiagnosticsLog& log, const KeySource& source, int line,
                          std::string_view key, int expected, std::string_view eachFor,
                          std::string_view passedOver);

// Logs "FATAL: too few values in <file>, line <n>, <where>, <key>: "<values>"
// read, expected <expected> numbers (<eachFor>)" and throws code.
[[noreturn]] void RefuseTooFewValues(DiagnosticsLog& log, int code, const KeySource& source,
                                     int line, std::string_view key, int expected,
                                     std::string_view eachFor, std::string_view values);

// Logs "FATAL: too many values in <file>, line <n>, <where>, <key>: "<values>"
// read, expected at most <most> numbers (<eachFor>)" and throws code: a list
// whose count is not fixed by another value, where a value beyond the last
// place would be lost.
[[noreturn]] void RefuseTooManyValues(DiagnosticsLog& log, int code, const KeySource& source,
                                      int line, std::string_view key, int most,
                                      std::string_view eachFor, std::string_view values);

// Whether a line of the control file opens a section: its first word begins
// with '['. A table whose count asks for more entries than it holds reads the
// next section's head as its next entry.
bool OpensSection(std::string_view line);

// Logs "FATAL: <file>, [section]: the count of <entries> (line <n>) is
// <count>, but the table holds <found>: line <m> reads "<text>", the head of
// the next section" (text empty: "the file ends after line <m>") and throws
// code. Lines are those of the copy its reader reads.
struct TableCount {
  int count = 0;
  int line = 0;              // where the count stands
  std::string_view entries;  // "soil types"
};
[[noreturn]] void RefuseShortTable(DiagnosticsLog& log, int code, const KeySource& source,
                                   const TableCount& counted, int found, int line,
                                   std::string_view text);

// The facts of a table's count refused, for its reader's own message:
// "control file basin.ctl, line 12, section [soil_table], number of soil
// types: "-1" read, expected a whole number, 0 or more". countAt: where the
// count's word stands.
std::string CountFacts(const ControlFile& file, std::size_t countAt, std::string_view section,
                       std::string_view key);

// Logs "FATAL: <file>, line <n>, <where>: the entry ended at line <m> before
// its closing '}': line <m> reads "<text>", the head of the next section"
// (text empty: "the file ends after line <m>") and throws code. A block
// whose '}' is missing would take the next sections' lines as its keys.
// Lines are those of the copy its reader reads.
[[noreturn]] void RefuseUnclosedBlock(DiagnosticsLog& log, int code, const KeySource& source,
                                      int firstLine, int line, std::string_view text);

// Logs a WARNING that the table holds more entries than its count: "<file>,
// [section]: the count of <entries> (line <n>) is <count>, but line <m> after
// the counted ones holds another, "<text>", which is passed over" (others:
// how many more lines after it look like entries).
void WarnEntriesPassedOver(DiagnosticsLog& log, const KeySource& source, const TableCount& counted,
                           int line, std::string_view text, int others);

// The codes of a table's entries as they are read (land uses, soil types,
// irrigation rules, ...). The code grids are renumbered to the position of
// their code in the table, so a code given to two entries left its cells to
// the later one without a word. A code given again is refused, naming both
// lines, unless the two entries are word for word alike: a copy changes
// nothing and is named in a WARNING.
class EntryCodes {
 public:
  // file: the control file as its reader holds it; table: "[soil_table]";
  // kind: what an entry is ("soil type"); code: the table's error code.
  EntryCodes(DiagnosticsLog& log, int code, std::string_view file, std::string_view table,
             std::string_view kind);
  // An entry's code, the line (of the copy) where the entry begins and its
  // text, whose words are compared.
  void Add(int entryCode, int line, std::string_view text);

 private:
  struct Seen {
    int line = 0;
    std::string words;
  };
  DiagnosticsLog& log_;
  int code_;
  std::string file_, table_, kind_;
  std::unordered_map<int, Seen> seen_;
};
