#pragma once
// The per-subbasin table of a soil model's section: a line of subbasin codes
// in ascending order up to the largest, then one line per parameter with a
// value for each subbasin that has a column of its own; a subbasin not
// listed takes the values of the subbasin before it. Every refusal is code
// 10 and ends with the text on groups of subbasins.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/model_types.h"
#include "framework/value_check.h"

class modelobject;

// The zones the table refers to.
struct SubbasinIndex {
  int count = 0;
  int largestCode = 0;
  const ZoneRecord* zones = nullptr;          // 1..count, ascending codes
  const std::vector<int>* codeMap = nullptr;  // code -> 1..count, 0 none
};

// The codes of zones 1..count for a message, "1, 2, 3"; a long list shows
// its ends ("1, 2, 3, 4, 5, 6, ..., 97, 98, 99, 100").
std::string ZoneCodeList(const ZoneRecord* zones, int count);

// A codes line that begins above the smallest code.
enum class SmallestCode {
  kListedFirst,  // is refused: the values of each line would go to other subbasins
  kOwnColumn,    // gives the smallest code a column of its own all the same
};

class SubbasinTable {
 public:
  // Reads the codes line from the reader's control file; section names the
  // table in the messages.
  SubbasinTable(modelobject& reader, const SubbasinIndex& subbasins, std::string_view section,
                SmallestCode rule);

  // One parameter line, index 1..count (0 holds 0): each value read must
  // pass check and is stored as stored(value, code) returns it, which may
  // refuse it. Its values stand on one line. A read error is "error reading
  // <name>[<code>] for <section><after>", ended with one line end more when
  // extraLineEnd, and names what the row's values are (expected). A number
  // after the row's last value is named in a WARNING: the comment after the
  // values begins with what looks like one value too many.
  std::vector<double> ReadRow(std::string_view name, const ValueCheck& check,
                              const std::function<double(double value, int code)>& stored,
                              bool extraLineEnd = false, std::string_view after = {},
                              std::string_view expected = "a number");
  // Where the value last handed to stored() stands and the word read there,
  // for stored's own refusals: "\n<file>, line <n>, [section]: "0" read".
  std::string StoredValueFacts() const;
  // Refuses, as ReadRow refuses a value outside its range, the value of the
  // row name read for the subbasin of index 1..count that check does not
  // accept: a range that depends on rows read after it. key names the value
  // in the entry ("SUZini[3] with Rrueck 0.5").
  void RequireReadValue(std::string_view name, int index, double value, const ValueCheck& check,
                        std::string_view key) const;
  // The subbasin codes, index 1..count.
  std::vector<double> Codes() const;
  // Whether the subbasin of index 1..count has values of its own; one
  // without copies those of the subbasin before it.
  bool OwnColumn(int index) const { return ownColumn_[static_cast<std::size_t>(index)]; }

 private:
  void ReadCodes(SmallestCode rule);
  std::string Place(std::size_t position) const;
  int SubbasinOf(int code) const;
  [[noreturn]] void RefuseCodesLine(std::size_t lineStart, std::string_view why) const;
  std::string ExpectedCodes() const;
  std::string CodesLineFacts(std::size_t lineStart, std::size_t end) const;
  std::string WordFacts(std::string_view expected) const;
  std::string ShortRowFacts(std::string_view name, std::size_t rowStart, int read) const;
  [[noreturn]] void RefuseRange(std::string_view key, std::size_t from, std::size_t to,
                                const ValueCheck& check) const;
  void WarnValuesAfterRow(std::string_view name, std::size_t rowStart, int read,
                          std::string_view rest) const;

  modelobject& reader_;
  SubbasinIndex subbasins_;
  std::string_view section_;
  std::string where_;
  std::vector<bool> ownColumn_;                // per subbasin 0..count
  std::size_t storedFrom_ = 0, storedTo_ = 0;  // the value last handed to stored()
  // Where each row's value of each subbasin stands (a subbasin that copies
  // the one before it, where that one's stands), for RequireReadValue.
  using Span = std::pair<std::size_t, std::size_t>;
  std::map<std::string, std::vector<Span>, std::less<>> valueSpans_;
};
