#pragma once
// The text of one "MultipleHorizons" block: "code name { key = values; ... }".
// Its entries are those between the braces, their keys matched whole and
// case-sensitively (framework/keyed_entries.h). Single values take a key's
// first entry, the per-horizon lists its last. Used for the soil types of
// [soil_table] and the snow types of [LayeredSnowProperties].

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keyed_entries.h"

class ControlFile;
class DiagnosticsLog;

class MultipleHorizonsBlock {
 public:
  // Does the first line of a table entry open a block (rather than being an
  // old one-line entry)?
  static bool IsBlockHead(std::string_view line);
  // The first line of a table entry: the next line that holds more than
  // white space, the line of the file that holds it and where it begins;
  // false at the end.
  static bool ReadEntryLine(ControlFile& file, std::string& line, int& lineNumber, std::size_t& at);
  // The block that begins with firstLine: it and the following lines of the
  // file, joined with their line ends, up to and including the first line
  // that holds '}'. False when the file ends or a section head comes before
  // (a later section's lines are no keys of the block): headLine and head
  // then receive the line that stopped it and its text (empty at the end).
  static bool CollectBlock(ControlFile& file, const std::string& firstLine, std::string& text,
                           int* headLine = nullptr, std::string* head = nullptr);

  // The keys a block may hold.
  static const std::vector<std::string_view>& SoilKeys();

  // body: the block text from its first '{', which stands on line firstLine
  // of the control file's copy (0 unknown); at: where it stands in the
  // control file, for a label watch.
  explicit MultipleHorizonsBlock(std::string_view body, int firstLine = 0,
                                 std::size_t at = KeyedEntries::kNowhere);

  // Whether a value of the block holds a word meant as a number that is no
  // finite number as a whole ("1,8e-5", "0x10", "inf", "1e999"), also where
  // no key reads it (a number beyond the last horizon); key and word receive
  // the first such, as written.
  bool FindUnreadableNumber(std::string& key, std::string& word) const;

  // Refuses a key that is none of SoilKeys(), with code.
  void RequireKnownKeys(DiagnosticsLog& log, int code, const KeySource& source) const;
  // Tells a key given more than once: its single values take the first
  // entry, its per-horizon lists the last.
  void WarnRepeatedKeys(DiagnosticsLog& log, const KeySource& source) const;
  // The line of the copy that holds the key's last entry; 0 unknown.
  int LineOfLast(std::string_view key) const;
  bool Has(std::string_view key) const { return entries_.Has(key); }
  // The text of the key's last entry, for the messages; none when absent.
  std::optional<std::string_view> Value(std::string_view key) const { return entries_.Last(key); }
  // The key's first entry, whose value a single value reads; null when absent.
  const KeyedEntry* FirstEntry(std::string_view key) const { return entries_.FirstEntry(key); }

  // The first word of the key's first entry as a number. An absent key or
  // an empty value leaves value as it is; a word that is no number as a
  // whole, or a number followed by a word that begins like one ("150 000",
  // a blank as a thousands mark), sets 0 and returns false, with those
  // words in word.
  bool ParseScalar(std::string_view key, double& value, std::string* word = nullptr) const;
  // Up to count numbers of "GrainSizeDist" in turn; after the first that
  // cannot be read the rest keep their values. False when a word stands
  // where a number should (it goes to word). passedOver receives what
  // follows the count's numbers.
  bool ParseGrainSizeDist(double* values, int count, std::string* word = nullptr,
                          std::string* passedOver = nullptr) const;

  // The horizon structure of "layers": entry 0 the number of numerical layers,
  // entries 1..H the layers of each horizon. False when the key is missing
  // or its value is no list of layer numbers (a value below 0, or no layer in
  // all).
  bool ParseLayers(std::vector<int>& layersPerHorizon) const;

  enum class ListResult { kAbsent, kEmpty, kRead, kUnreadable };
  // One number per horizon into the layers of that horizon (perLayer holds
  // entries 0..layer count; entry 0 becomes a copy of entry 1). A value text
  // used up early repeats its last number; after a token that is not a number
  // that horizon and all later ones get 0 and the result is kUnreadable, the
  // token in word; numbers beyond the last horizon are ignored, and go to
  // passedOver. kEmpty: the key holds no number at all (nothing written).
  ListResult ParseHorizonList(std::string_view key, const std::vector<int>& layersPerHorizon,
                              std::vector<double>& perLayer, std::string* word = nullptr,
                              std::string* passedOver = nullptr) const;

 private:
  KeyedEntries entries_;
};
