// The spatial inputs of a run: [zone_grid], [elevation_model],
// [standard_grids] and [variable_grids], the zone-grid header that fixes the
// geometry, the loading of the grids at set-up and their per-step output.
#include "application/standard_grids.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "application/defltuzr.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/registry_holder.h"
#include "framework/row_range.h"
#include "framework/text_file.h"
#include "framework/unknown_keyword.h"
#include "framework/value_check.h"

namespace {

constexpr std::size_t kMaxIdentifierLength = 100;
constexpr std::size_t kMaxUnitLength = 99;
// Entries 3 onward hold the standard grids.
constexpr int kMaxStandardGrids = GridRegistry::kLastEntry - 2;

// A grid's sums, means and extremes are written under the name of its
// output: its outname, else the file's own name, into the output folder. A
// grid read from a file of another folder ("../input/", "/data/") would
// replace the user's files there.
void AggregatesUnderOutputName(GridEntry& e) {
  for (std::string* name :
       {&e.sumFileName, &e.minimumFileName, &e.maximumFileName, &e.vegetationFileName})
    if (!name->empty()) *name = e.outputName;
}

// --- keywords of a standard-grid line ----------------------------------------

using Items = std::vector<std::string>;

constexpr std::string_view kGridKeywords[] = {"fillcode",  "readcode",    "defaultValue",
                                              "writecode", "outname",     "statfile",
                                              "statcode",  "periodicity", "persistent"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool SameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

Items WordsOf(const std::string& text) {
  std::istringstream in(text);
  Items items;
  for (std::string item; text_file::ReadWord(in, item);) items.push_back(item);
  return items;
}

// The keywords of a standard-grid line after its names, each written
// "keyword = values" with or without blanks around the '=': the word before
// a '=' is a keyword, and its values run to the next keyword. Keywords are
// known whole; one typed otherwise, given twice or without its '=' is
// refused, since the grid would be read, filled or written otherwise than
// meant (writecode given as "writeCode" wrote nothing, "writecode 3" gave 0).
class GridLineKeywords {
 public:
  GridLineKeywords(DiagnosticsLog& log, const std::string& path, const std::string& where,
                   const std::string& rest)
      : log_(log), path_(path), where_("control file, " + where), keyWhere_(where) {
    std::vector<std::size_t> starts, ends;  // of each keyword, ends after its '='
    for (std::size_t equals = rest.find('='); equals != std::string::npos;
         equals = rest.find('=', equals + 1)) {
      std::size_t end = equals;
      while (end > 0 && IsBlank(rest[end - 1])) --end;
      std::size_t start = end;
      while (start > 0 && !IsBlank(rest[start - 1])) --start;
      Add(rest.substr(start, end - start), rest);
      starts.push_back(start);
      ends.push_back(equals + 1);
    }
    // The words before the first keyword are a comment.
    RequireNoKeyword(WordsOf(rest.substr(0, starts.empty() ? rest.size() : starts[0])));
    for (std::size_t k = 0; k < given_.size(); ++k) {
      const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : rest.size();
      given_[k].second = WordsOf(rest.substr(ends[k], to - ends[k]));
      RequireNoKeyword(given_[k].second);
    }
  }

  // The values of the keyword, none when the line does not give it.
  std::optional<Items> Of(std::string_view keyword) const {
    for (const auto& [name, items] : given_)
      if (name == keyword) return items;
    return std::nullopt;
  }

 private:
  void Add(const std::string& keyword, const std::string& rest) {
    if (keyword.empty() || keyword.find('=') != std::string::npos)
      Fatal(log_, error_code::kControlFile, "error in ", where_,
            ": a '=' without its keyword in \"", rest, "\"");
    if (std::find(std::begin(kGridKeywords), std::end(kGridKeywords), keyword) ==
        std::end(kGridKeywords))
      RefuseUnknownKeyword(log_, error_code::kControlFile, {path_, keyWhere_}, keyword,
                           kGridKeywords);
    if (Of(keyword))
      Fatal(log_, error_code::kControlFile, "error in ", where_, ": ", keyword,
            " is given twice; only one may give its value");
    given_.push_back({keyword, {}});
  }

  // A keyword among the words, with no '=' after it, would give its value
  // to the keyword before it.
  void RequireNoKeyword(const Items& words) const {
    for (const std::string& word : words)
      for (const std::string_view keyword : kGridKeywords)
        if (SameWithoutCase(word, keyword))
          Fatal(log_, error_code::kControlFile, "error in ", where_, ": ", word,
                " stands without its '='; write ", keyword, " = <value>");
  }

  DiagnosticsLog& log_;
  std::string path_;
  std::string where_;
  std::string keyWhere_;
  std::vector<std::pair<std::string, Items>> given_;
};

// Tells a label watch where the first words of a line from start stood,
// one word a label.
void NoteWords(const ControlFile& file, std::size_t start, std::string_view section,
               std::initializer_list<std::string_view> labels) {
  if (!LabelWatchAlive()) return;
  std::size_t at = start;
  for (const std::string_view label : labels) {
    const std::size_t word = file.WordStart(at);
    at = word + file.WordAt(word).size();
    NoteLabelledValue(section, label, word, at);
  }
}

// The fill codes of a grid line: 0 none, 1 from the neighbourhood, 2 the
// default value.
constexpr ValueCheck kFillCodes = ValueCheck::Between(0, 2).Expecting(
    "a fill code: 0 none, 1 from the neighbourhood, 2 the default value");

std::string GridNumbered(const char* before, int g, const char* after) {
  return before + std::to_string(g) + after;
}

struct StandardGridLine {
  RegistryHolder& reader;
  int g;
  GridEntry& entry;
  std::size_t start = 0;

  // A keyword without its value, or with a word for it, gives 0; a word
  // meant as a number that is none ("1,5", "3x", "0x10") is refused, naming
  // the keyword and the word: its head was read.
  int IntItem(const Items& items, std::size_t k, std::string_view keyword) const {
    int value = 0;
    if (k < items.size() && !number_word::ParseInt(items[k], value) &&
        number_word::MeantAsNumber(items[k]))
      Refuse(items[k], keyword, number_word::kWholeNumber);
    return value;
  }
  double DoubleItem(const Items& items, std::size_t k, std::string_view keyword) const {
    double value = 0;
    if (k < items.size() && !number_word::ParseDecimal(items[k], value) &&
        number_word::MeantAsNumber(items[k]))
      Refuse(items[k], keyword, number_word::kNumber);
    return value;
  }
  [[noreturn]] void Refuse(std::string_view word, std::string_view keyword,
                           std::string_view expected) const {
    RefuseWord(*reader.log, error_code::kControlFile,
               ControlFileValuePlace(reader.controlFile, start, "[standard_grids]"),
               std::string(keyword) + " of grid " + std::to_string(g), word, expected);
  }

  // A word item longer than its field is refused, naming the keyword.
  std::optional<std::string> Word(const std::optional<Items>& items, std::size_t k,
                                  std::string_view keyword, std::size_t maxLength) {
    if (!items || k >= items->size()) return std::nullopt;
    const std::string& word = (*items)[k];
    if (word.size() > maxLength)
      reader.ThrowControlFileError("\nerror reading " + std::string(keyword) +
                                       GridNumbered(" for standard grid ", g, " (longer than ") +
                                       std::to_string(maxLength) + " characters) in\n",
                                   reader.controlFile.Path());
    return word;
  }

  void Read() {
    ControlFile& file = reader.controlFile;
    start = file.Tell();
    reader.RefuseKeywordLineAt(file, start, "file name");
    std::string fileName, identifier;
    int fillCode = 0;
    const bool named = file.ReadToken(fileName) && file.ReadToken(identifier);
    const std::size_t third = file.Tell();
    const bool oldForm = named && file.ReadInt(fillCode);
    // A third word meant as the fill code is none of the new form's comment.
    if (named && !oldForm && number_word::MeantAsNumber(file.WordAt(third)))
      Refuse(file.WordAt(third), "fill code", number_word::kWholeNumber);
    if (!oldForm) {
      file.Seek(start);
      if (!file.ReadToken(fileName) || !file.ReadToken(identifier)) fileName.clear();
    }
    // Named at the word refused: the place after it named the next line's.
    const std::size_t nameAt = file.WordStart(start);
    const bool nameRefused = fileName.empty() || fileName.size() > modelobject::kMaxTextLength;
    if (nameRefused || identifier.size() > kMaxIdentifierLength)
      reader.ThrowControlFileErrorAt(
          file, nameRefused ? nameAt : file.WordStart(nameAt + fileName.size()),
          GridNumbered("\nerror reading a grid name or identifier ", g, " in\n"), file.Path());
    NoteWords(file, start, "[standard_grids]", {"file name", "identifier"});
    const GridLineKeywords keywords(
        *reader.log, file.Path(),
        GridNumbered("section [standard_grids], grid ", g, " (") + identifier + ")",
        file.ReadRestOfLine());
    NoteLabelledReads(reader.CurrentSection(), kGridKeywords);

    if (const auto items = keywords.Of("fillcode"))
      fillCode = IntItem(*items, 0, "fillcode");
    else if (!oldForm)
      reader.ThrowControlFileError(
          GridNumbered("\nerror reading the fillcode for standard grid ", g,
                       " (found neither in old nor in new style standard grid definition) in\n"),
          file.Path());
    // Another fill code filled no hole, as 0 does, without a word.
    RequireValue(
        *reader.log, fillCode, kFillCodes,
        [&] { return ControlFileValuePlace(file, start, "[standard_grids]"); }, "fillcode");
    entry.fillCode = fillCode;
    const auto readCode = keywords.Of("readcode");
    entry.readCode = readCode ? IntItem(*readCode, 0, "readcode") : 1;
    if (!readCode) NoteDefaultTaken("readcode", 1.0);
    const auto defaultValue = keywords.Of("defaultValue");
    entry.defaultValue = defaultValue ? DoubleItem(*defaultValue, 0, "defaultValue") : 0;
    if (!defaultValue) NoteDefaultTaken("defaultValue", 0.0);
    // The value fills holes and whole grids: one that is no number spoils
    // every balance the grid feeds.
    if (defaultValue && !defaultValue->empty())
      RequireValue(
          *reader.log, entry.defaultValue, ValueCheck::Finite(),
          [&] { return ControlFileValuePlace(file, start, "[standard_grids]"); }, "defaultValue",
          (*defaultValue)[0]);
    const auto writeCode = keywords.Of("writecode");
    entry.writeCode = writeCode ? IntItem(*writeCode, 0, "writecode") : 0;
    if (!writeCode) NoteDefaultTaken("writecode", 0.0);
    if (writeCode)
      RequireValue(
          *reader.log, entry.writeCode, ValueCheck::WriteCode(),
          [&] { return ControlFileValuePlace(file, start, "[standard_grids]"); }, "writecode",
          writeCode->empty() ? std::string("(no value)") : (*writeCode)[0]);
    // Set before registration, which keeps an output name it finds.
    entry.hasOutputName = true;
    entry.outputNameOwned = 0;
    entry.outputName = Word(keywords.Of("outname"), 0, "outname", modelobject::kMaxTextLength)
                           .value_or(defaultini::OwnFileName(fileName));
    entry.statisticsFileName =
        Word(keywords.Of("statfile"), 0, "statfile", modelobject::kMaxTextLength).value_or("");
    const auto statCode = keywords.Of("statcode");
    entry.statisticsCode = statCode ? IntItem(*statCode, 0, "statcode") : 0;
    if (!statCode) NoteDefaultTaken("statcode", 0.0);
    if (statCode)
      RequireValue(
          *reader.log, entry.statisticsCode, ValueCheck::StatisticsCode(),
          [&] { return ControlFileValuePlace(file, start, "[standard_grids]"); }, "statcode",
          statCode->empty() ? std::string("(no value)") : (*statCode)[0]);
    ReadPeriodicity(keywords);

    entry.hasFileName = true;
    entry.fileName = fileName;
    entry.hasInternalName = true;
    entry.internalName = identifier;
    entry.periodCounter = 0;
    entry.valueOrdinalCounter = 0;
    entry.lastComparedCalendarValue = 9999;
    entry.temporarilyActive = false;
  }

  // A unit without its letter is never counted, and a step M outside the
  // values its field takes in a period never comes: either left the grid
  // as set up for the whole run, reading no dated file.
  void RequireReachableStep(const Items& items) const {
    static constexpr std::string_view kSteps[] = {
        "",
        "1 to 24, the hour of the day counted from 1 at the day's first step (with hourly "
        "steps 1 reads at 0 h, 12 at 11 h)",
        "1 to 31, the day of the month counted from 1 at the month's first step",
        "1 to 12, the month of the year counted from 1 at the year's first step"};
    const auto place = [&] {
      return ControlFileValuePlace(reader.controlFile, start, "[standard_grids]");
    };
    const std::string key = "periodicity of grid " + std::to_string(g);
    const PeriodicField field = PeriodicUnitField(entry.unitText);
    if (field == PeriodicField::kNone)
      RefuseValue(*reader.log, place(), key + ", unit U",
                  entry.unitText.empty() ? std::string("(none)") : entry.unitText,
                  ValueCheck::Finite().Expecting(
                      "a unit of the letter D (days), H (days too), M (months) or Y (years)"));
    RequireValue(*reader.log, entry.periodicityM,
                 ValueCheck::Between(1, PeriodicFieldValues(field))
                     .Expecting(kSteps[static_cast<int>(field)]),
                 place, key + ", step M", items.size() > 2 ? items[2] : std::string("(none)"));
  }

  void ReadPeriodicity(const GridLineKeywords& keywords) {
    const auto periodicity = keywords.Of("periodicity");
    if (!periodicity) {
      entry.periodicityN = -1;
      entry.periodicityM = -1;
      entry.unitText.clear();
      entry.persistent = true;
      return;
    }
    entry.periodicityN = IntItem(*periodicity, 0, "periodicity");
    entry.unitText = Word(periodicity, 1, "periodicity", kMaxUnitLength).value_or("");
    entry.periodicityM = IntItem(*periodicity, 2, "periodicity");
    if (entry.periodicityN > 0) RequireReachableStep(*periodicity);
    if (const auto persistent = keywords.Of("persistent")) {
      entry.persistent = IntItem(*persistent, 0, "persistent") != 0;
      entry.persistentDuration = IntItem(*persistent, 1, "persistent");
    } else {
      NoteDefaultTaken("persistent", 1.0);
    }
  }
};

// A grid of the control file's line that begins at position of the file:
// its provider, for the refusal of another grid of its identifier.
GridProvider LineProvider(GridSource source, const ControlFile& file, std::size_t position,
                          const char* section) {
  return {source, ControlFileValuePlace(file, position, section)};
}

// The file of the grid of [zone_grid] or [elevation_model]; where its line
// begins.
std::size_t ReadSectionGridName(RegistryHolder& reader, const char* section, GridEntry& entry) {
  reader.SeekSection(section, true);
  const std::size_t at = reader.controlFile.Tell();
  std::string fileName;
  reader.ReadParameterLine(reader.controlFile, fileName, " Name for ");
  entry.hasFileName = true;
  entry.fileName = fileName;
  return at;
}

// --- grids at set-up -----------------------------------------------------------

// Process 0 holds every row of a set-up grid, every other process its own
// rows and the row on either side of them.
RowRange SetUpRows(const RegistryHolder& reader, bool whole = true) {
  if ((whole && reader.processNumber == 0) || reader.firstOwnRow < 1) return {1, reader.nrows};
  return {std::max(reader.firstOwnRow - 1, 1), std::min(reader.lastOwnRow + 1, reader.nrows)};
}

// A grid kept whole holds every column for the readers that look around the
// basin; any other only the stored columns.
Grid NewSetUpGrid(RegistryHolder& reader, RowRange rows, bool whole) {
  if (!whole) return reader.NewCellGrid(rows);
  return reader.matrix(rows.first, rows.last, 1, reader.ncols, reader.nrows);
}

// Every cell the grid holds: value inside the basin, nodata outside.
void FillSetUpGrid(const RegistryHolder& reader, Grid grid, RowRange rows, double value) {
  const ConstGrid zones = reader.ZoneGridView().Data();
  const memory_handling::HeldColumns held(grid, reader.ncols);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = held.Of(r);
    for (int c = columns.first; c <= columns.last; ++c)
      grid[r][c] = zones[r][c] > reader.nodata ? value : reader.nodata;
  }
}

// The columns both grids hold; a grid of stored columns holds no others.
void CopyRows(Grid from, Grid to, RowRange rows, int ncols) {
  const memory_handling::HeldColumns source(from, ncols), target(to, ncols);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange a = source.Of(r), b = target.Of(r);
    const int first = std::max(a.first, b.first), last = std::min(a.last, b.last);
    if (from[r] && to[r] && first <= last)
      std::copy(from[r] + first, from[r] + last + 1, to[r] + first);
  }
}

}  // namespace

void StandardGrids::Read() {
  RegistryHolder& h = host_;
  // Known by their sections' names.
  for (const auto& [index, section] : {std::pair{1, "[zone_grid]"}, {2, "[elevation_model]"}}) {
    const std::size_t at = ReadSectionGridName(h, section, h.RegisteredAt(index).MutableEntry());
    h.ClaimGridIdentifier(index, section,
                          LineProvider(GridSource::kSection, h.controlFile, at, section));
  }
  h.SeekSection("[standard_grids]", true);
  const std::size_t countAt = h.controlFile.WordStart(h.controlFile.Tell());
  h.ReadParameterLine(h.controlFile, gridCount_, "couner/number of grids ");
  if (gridCount_ < 0 || gridCount_ > kMaxStandardGrids) {
    Fatal(*h.log, error_code::kNoFreeEntry, "invalid number of standard grids ", gridCount_,
          " (the grid table holds 0 to ", kMaxStandardGrids, " of them)! ",
          ControlFileValuePlace(h.controlFile, countAt, "[standard_grids]"),
          ", couner/number of grids");
  }
  standardGridCount_ = gridCount_;
  for (int g = 1; g <= gridCount_; ++g) {
    const std::size_t at = h.controlFile.Tell();
    GridEntry& entry = h.RegisteredAt(g + 2).MutableEntry();
    StandardGridLine{h, g, entry}.Read();
    h.ClaimGridIdentifier(
        g + 2, entry.internalName,
        LineProvider(GridSource::kStandard, h.controlFile, at, "[standard_grids]"));
  }
}

void StandardGrids::ReadMasterGridHeader(int& gridColumns, int& gridRows, double& xll, double& yll,
                                         double& cell, double& nodataValue) const {
  IgnoreInterrupt();
  // The same file that is read as the zone grid, so joined like it.
  std::string path = host_.ZoneGridHandle().Entry().fileName;
  modelobject::PrefixDirectory(host_.inputDirectory, path);
  // One reader of grid headers for the zone grid and every other grid.
  GridFileReader reader(*host_.log, path);
  reader.Open();
  const GridFileKind kind = reader.Recognise(kNodata);
  // A GIF image has no geometry to give the run.
  if (kind == GridFileKind::Gif)
    Fatal(*host_.log, error_code::kGridRead,
          "could not recognise file format (ascii, double or double) for ", path);
  double h[12] = {};
  reader.ReadHeader(kind, h);
  // The header of the run's geometry is held to the rules of every grid's;
  // its values are read with the grid.
  if (const std::string fault = HeaderFault(AsciiHeaderKind::kGrid, h, reader.AsRead(), path);
      !fault.empty())
    Fatal(*host_.log, error_code::kGridRead, fault);
  gridColumns = static_cast<int>(h[0]);
  gridRows = static_cast<int>(h[1]);
  xll = h[2];
  yll = h[3];
  cell = h[4];
  // A zone grid whose cells of no value hold nan (as GIS programs write it)
  // gives the run the nodata value of its own files: nan equals nothing,
  // not even itself, so no cell could be told by it. Its nan cells read as
  // that value, as every grid's cells of its own nodata value do.
  nodataValue = std::isnan(h[5]) ? AsciiHeader::kDefaultNodata : h[5];
  reader.Close();
  RestoreDefaultInterrupt();
}

void StandardGrids::Load() {
  RegistryHolder& h = host_;
  for (int index = 2; index <= gridCount_ + 2; ++index) {
    GridEntry& entry = h.RegisteredAt(index).MutableEntry();
    // Grids registered before (the MPI grids) and the river links, which
    // come with the zone grid, are in place already.
    if (entry.grid || entry.internalName == "river_links") continue;
    const std::string identifier = entry.internalName;
    const bool whole = HeldWhole(identifier, entry.periodicityN > 0);
    const RowRange rows = SetUpRows(h, whole);
    Grid grid = nullptr;
    if (entry.readCode > 0) {
      const RowRange held = h.ReadGrid(entry.fileName, grid, entry.fillCode, true, true,
                                       entry.defaultValue, true, whole, false, true);
      const std::string fileName = entry.fileName;
      h.RegisterGrid(index, fileName, grid, nullptr, 1, identifier, entry.writeCode, held.first,
                     held.last);
    } else {
      grid = NewSetUpGrid(h, rows, whole);
      FillSetUpGrid(h, grid, rows, entry.defaultValue);
      h.RegisterGrid(index, identifier, grid, nullptr, 1, identifier, entry.writeCode, rows.first,
                     rows.last);
      h.MPIExchangeHaloGrid(index, grid);
    }
    AggregatesUnderOutputName(entry);
    if (!entry.persistent) {
      // Only the valid columns are restored from it.
      entry.backupGrid = NewSetUpGrid(h, rows, false);
      CopyRows(grid, entry.backupGrid, rows, h.ncols);
    }
  }
}

// A tracer's input concentration below 0, or a hole that reads as -9999,
// takes mass out of every store its water reaches: the canopy, the soil and
// the routed rivers showed negative concentrations.
void StandardGrids::RequireTracerInputs() const {
  static constexpr std::string_view kStem = "concflux_tracer_", kTail = "_input";
  for (int index = 3; index <= gridCount_ + 2; ++index) {
    const GridEntry& entry = host_.RegisteredAt(index).Entry();
    const std::string& name = entry.internalName;
    if (!entry.grid || name.size() <= kStem.size() + kTail.size() || !name.starts_with(kStem) ||
        !name.ends_with(kTail))
      continue;
    const std::string tracer = name.substr(kStem.size(), name.size() - kStem.size() - kTail.size());
    host_.RequireNoHole(index, "tracer " + tracer + " needs an input concentration");
    host_.RequireGridValues(index, ValueCheck::AtLeast(0).WithCode(error_code::kGridRead));
  }
}

void StandardGrids::ReadVariableGrids(const std::string& compiledName) {
  RegistryHolder& h = host_;
  ControlFile& file = h.controlFile;
  if (!file.Open(compiledName)) {
    FatalOpen(*h.log, error_code::kControlFileOpen, compiledName);
  }
  h.SeekSection("[variable_grids]", true);
  // A negative count is no "none": a slip for a count of grids the section
  // holds would run without them.
  h.ReadParameterLine(file, variableGridCount_, " number of variable grids ",
                      ValueCheck::AtLeast(0).Expecting("a count of 0 or more"));
  const int firstFree = h.FirstFreeGridEntry();
  lastStandardOutputEntry_ = firstFree > 0 ? firstFree - 1 : GridRegistry::kLastEntry;
  auto noFreeEntry = [&] {
    file.Close();
    Fatal(*h.log, error_code::kNoFreeEntry, "no free grid found in memory (an Position ", 1000,
          ")\n");
  };
  if (variableGridCount_ > 0) {
    firstVariableEntry_ = firstFree;
    if (firstVariableEntry_ == 0) noFreeEntry();
    variableReadCodes_.assign(static_cast<std::size_t>(variableGridCount_) + 1, 0);
    variableGridEntries_.assign(static_cast<std::size_t>(variableGridCount_) + 1, 0);
  }
  for (int g = 1; g <= variableGridCount_; ++g) {
    std::string fileName, identifier;
    int fillCode = 0;
    double defaultValue = 0;
    const std::size_t lineAt = file.WordStart(file.Tell());
    const std::size_t lineStart = file.Tell();
    h.RefuseKeywordLineAt(file, lineAt, "file identifier fillcode defaultValue");
    // A number mistyped ("1,5", "-") is named as the word it is.
    const auto readWhole = [&](int& value, const char* key) {
      const std::size_t at = file.Tell();
      if (file.ReadInt(value)) return true;
      h.RequireNumberWord(file, at, key, true);
      return false;
    };
    const auto real = [&](double& value, const char* key) {
      const std::size_t at = file.Tell();
      if (file.ReadDouble(value)) return true;
      h.RequireNumberWord(file, at, key, false);
      return false;
    };
    const bool read = file.ReadToken(fileName) && file.ReadToken(identifier) &&
                      readWhole(fillCode, "fillcode") && real(defaultValue, "defaultValue");
    const bool nameTooLong = fileName.size() > modelobject::kMaxTextLength;
    if (!read || nameTooLong || identifier.size() > kMaxIdentifierLength)
      // A word too long is named where it stands, not the next line's.
      h.ThrowControlFileErrorAt(
          file,
          !read         ? file.Tell()
          : nameTooLong ? lineAt
                        : file.WordStart(lineAt + fileName.size()),
          GridNumbered("\nfile for vargrid ", g,
                       " or the identifier or the fillcode or the defaultvalue (which is new "
                       "in version 7.7) in "),
          file.Path());
    if (LabelWatchAlive())
      NoteLabelledValue("[variable_grids]", "file identifier fillcode defaultValue", lineAt,
                        file.Tell());
    RequireValue(
        *h.log, fillCode, kFillCodes,
        [&] { return ControlFileValuePlace(file, lineAt, "[variable_grids]"); }, "fillcode");
    file.ReadRestOfLine();
    const int index = h.FirstFreeGridEntry();
    if (index == 0) noFreeEntry();
    h.ClaimGridIdentifier(index, identifier,
                          LineProvider(GridSource::kVariable, file, lineStart, "[variable_grids]"));
    int writeCode = 0;
    h.ReadParameterLine(file, writeCode, "Writegrid for a variable grid ", ValueCheck::WriteCode());
    h.ReadParameterLine(file, variableReadCodes_[g], "Readgrid for a variable grid ");
    const bool whole = HeldWhole(identifier, false);
    RowRange rows = SetUpRows(h, whole);
    Grid grid = nullptr;
    if (variableReadCodes_[g] == 1) {
      // Holes of fill code 2 take the value the line gives.
      rows =
          h.ReadGrid(fileName, grid, fillCode, true, true, defaultValue, true, whole, false, true);
    } else {
      grid = NewSetUpGrid(h, rows, whole);
      FillSetUpGrid(h, grid, rows, defaultValue);
    }
    // Registered with its grid in place: a look-up never meets it empty.
    GridEntry& entry = h.RegisteredAt(index).MutableEntry();
    entry.hasOutputName = true;
    entry.outputNameOwned = 0;
    entry.outputName = defaultini::OwnFileName(fileName);
    h.RegisterGrid(index, fileName, grid, nullptr, 1, identifier, writeCode, rows.first, rows.last);
    AggregatesUnderOutputName(entry);
    variableGridEntries_[g] = index;
    if (identifier == "soil_storage") soilStorageGrid_ = grid;
  }
  file.Close();
  gridCount_ += variableGridCount_;
}

void StandardGrids::TakeElevation() {
  // A cell of the basin without a height would be taken as one of -9999 m by
  // the lapse rates, the radiation and the groundwater's heads, and the run
  // would go on with absurd values there; the grid reader fills no hole of
  // the elevation model.
  host_.RequireNoHole(2, "the elevation model needs a height");
  // Heights feed lapse rates, slopes, radiation and the soil's geodetic heads:
  // a height no basin has stops here rather than as nan far downstream.
  host_.RequireGridValues(2, ValueCheck::Between(-11000, 9000)
                                 .WithCode(error_code::kGridRead)
                                 .Expecting("an elevation in metres from -11000 to 9000"));
  elevationGrid_ = host_.ElevationModelHandle().Data();
  maxElevation_ = GridMaximum(2);
}

void StandardGrids::OutputStandardGrids() {
  EntryOutputs& outputs = host_.StartOutputs();
  for (int index = 2; index <= lastStandardOutputEntry_; ++index) outputs.Grid(index);
  host_.OutputRegistryGrids(outputs.All());
}

void StandardGrids::OutputVariableGrids() {
  EntryOutputs& outputs = host_.StartOutputs();
  for (int g = 1; g <= variableGridCount_; ++g) outputs.Grid(variableGridEntries_[g]);
  host_.OutputRegistryGrids(outputs.All());
}

namespace {

// A cell input's name, or a stem and a tail with digits between them; and
// whether process 0 reads it whole at set-up (it renumbers the codes before
// it hands them on, or derives the coordinates, slopes and region ranks from
// them): such a grid is trimmed once set up; the others are read with the
// own rows alone.
struct CellInput {
  std::string_view stem, tail;
  bool numbered;
  bool readWholeAtSetUp;
  bool Matches(std::string_view name) const {
    if (!numbered) return name == stem;
    if (name.size() <= stem.size() + tail.size() || !name.starts_with(stem) ||
        !name.ends_with(tail))
      return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()),
                       name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
  }
};

// The grids read cell by cell once set up, each process its own cells and
// their neighbours (a dynamic glacier's gather takes the own rows only): the
// land use (by then its layers "landuse1" on), soil, albedo, irrigation,
// river, silting-up, flow-time and glacier grids, the tracers' inputs, the
// groundwater layers' grids, the snow slides' shares, the cell sizes, slopes
// and aspects, the regions of the regression and their weights, and the river
// links (read whole on process 0 to be scattered); the halo marks, which only
// the division reads, are held to the own rows as well; null for any other.
// The subbasin grid "zonegrid_soilmodel" stays whole: process 0 finds the
// lakes' cells on it.
const CellInput* FindCellInput(std::string_view name) {
  static constexpr CellInput kInputs[] = {{"landuse", "", false, true},
                                          {"landuse", "", true, false},
                                          {"soil_types", "", false, true},
                                          {"albedo", "", false, false},
                                          {"irrigation_codes", "", false, true},
                                          {"river_depth", "", false, false},
                                          {"river_width", "", false, false},
                                          {"kolmation", "", false, false},
                                          {"flow_times", "", false, false},
                                          {"SurfStorSiltingUp", "", false, false},
                                          {"ice_firn", "", false, false},
                                          {"concflux_tracer_", "_input", true, false},
                                          {"aquifer_thickness_", "", true, false},
                                          {"gw_k_x_", "", true, false},
                                          {"gw_k_y_", "", true, false},
                                          {"gw_storage_coeff_", "", true, false},
                                          {"gw_boundary_fix_h_", "", true, false},
                                          {"gw_boundary_fix_q_", "", true, false},
                                          {"slidefraction", "", true, false},
                                          {"CellSizeX", "", false, true},
                                          {"CellSizeY", "", false, true},
                                          {"slope_angle", "", false, true},
                                          {"slope_aspect", "", false, true},
                                          {"regression_regions", "", false, true},
                                          {"regression_regions", "", true, true},
                                          {"regression_weights", "", true, true},
                                          {"river_links", "", false, true},
                                          {"MPIHalo", "", false, true}};
  const auto found = std::find_if(std::begin(kInputs), std::end(kInputs),
                                  [name](const CellInput& i) { return i.Matches(name); });
  return found == std::end(kInputs) ? nullptr : found;
}

}  // namespace

bool StandardGrids::IsCodeGrid(std::string_view identifier) {
  // The grids whose cells name a zone, a table entry, a lake, a glacier, a
  // river's subbasin or a unit: read by their whole part or the nearest
  // whole number, a fraction named another code or none without a word.
  // ("ice_firn" holds 1 or 2, which the snow model requires of it.)
  static constexpr std::string_view kCodeGrids[] = {
      "landuse",     "soil_types",         "irrigation_codes",
      "lake_codes",  "GlacierCodes",       "zonegrid_soilmodel",
      "river_links", "regression_regions", "HydrologicResponseUnits"};
  return std::find(std::begin(kCodeGrids), std::end(kCodeGrids), identifier) !=
         std::end(kCodeGrids);
}

void StandardGrids::RequireWholeCodes() const {
  for (int index = 3; index <= gridCount_ + 2; ++index) {
    const GridEntry& entry = host_.RegisteredAt(index).Entry();
    if (entry.grid && IsCodeGrid(entry.internalName)) host_.RequireWholeCodes(index);
  }
}

bool StandardGrids::HeldWhole(const std::string& name, bool periodic) const {
  if (!Parallel::Enabled() || host_.firstOwnRow < 1 || periodic) return true;
  const CellInput* input = FindCellInput(name);
  return !input || input->readWholeAtSetUp;
}

void StandardGrids::HoldOwnRowsOfCellInputs() {
  RegistryHolder& h = host_;
  if (!Parallel::Enabled() || h.firstOwnRow < 1) return;
  const RowRange rows = OwnRows(h, true);
  // As the set-up ends, every entry is the reader's: the standard and
  // variable grids, the MPI grids among them, and those derived from them.
  // Every process keeps the stored columns of its own rows.
  for (int index = 2; index <= h.LastMadeEntry(); ++index) {
    GridEntry& e = h.RegisteredAt(index).MutableEntry();
    const CellInput* input = e.grid ? FindCellInput(e.internalName) : nullptr;
    if (!input || e.periodicityN > 0) continue;
    // Not holding them all.
    if (e.firstRow > rows.first || e.lastRow < rows.last) continue;
    if (memory_handling::HeldColumns(e.grid, h.ncols).Trimmed()) continue;
    h.KeepEntryRows(e, rows);
  }
}

void StandardGrids::HoldOwnRowsOfZoneRankingGrids() {
  RegistryHolder& h = host_;
  if (!Parallel::Enabled() || h.firstOwnRow < 1) return;
  const RowRange rows = OwnRows(h, true);
  // Process 0 gathers the lakes' cells of every process each step and finds
  // each cell's owner in the division's grid, on every row.
  const GridHandle division =
      h.FindRegistered("lake_codes") ? GridHandle() : h.FindRegistered("MPIRegions");
  for (const GridHandle& handle : {h.ZoneGridHandle(), division, h.FindRegistered("RelCellArea")}) {
    if (!handle) continue;
    GridEntry& e = handle.MutableEntry();
    // Other processes hold only their rows already.
    if (e.firstRow > rows.first || e.lastRow < rows.last) continue;
    h.KeepEntryRows(e, rows, true);
  }
}

void StandardGrids::Release() {
  variableReadCodes_.clear();
  elevationGrid_ = nullptr;
  statistics_.clear();
  statisticsZones_.clear();
}

namespace {

// Passes the valid neighbours of (row, col) to add, in the order that fixes
// the rounding of their sums; their count.
template <typename Add>
double AddValidNeighbours(const RegistryHolder& h, int row, int col, Grid grid, Add add) {
  static constexpr int kOffsets[8][2] = {{-1, 1}, {0, 1},  {1, 1},   {1, 0},
                                         {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
  double count = 0;
  for (const auto& offset : kOffsets) {
    const int r = row + offset[0];
    const int c = col + offset[1];
    if (r < 1 || r > h.nrows || c < 1 || c > h.ncols || !grid[r]) continue;
    if (grid[r][c] == h.nodata) continue;
    add(grid[r][c]);
    ++count;
  }
  return count;
}

}  // namespace

void StandardGrids::NeighbourMean(int row, int col, Grid grid, double& mean, double& count) const {
  double sum = 0;
  count = AddValidNeighbours(host_, row, col, grid, [&](double v) { sum += v; });
  mean = 0;
  if (count > 0) {
    mean = sum / count;
    grid[row][col] = mean;
  }
}

void StandardGrids::NeighbourDirectionMean(int row, int col, Grid grid, double& mean,
                                           double& count) const {
  // Directions average as unit vectors: 0, 38 and 356 degrees face north
  // (about 11), where their plain mean (about 131) faces south-east.
  constexpr double kRadians = std::numbers::pi / 180;
  double north = 0, east = 0;
  count = AddValidNeighbours(host_, row, col, grid, [&](double v) {
    north += std::cos(v * kRadians);
    east += std::sin(v * kRadians);
  });
  mean = 0;
  if (count <= 0) return;
  // Directions that cancel (east and west) have no mean: north, as on a
  // flat cell.
  const bool cancel = std::hypot(north, east) <= 1e-9 * count;
  mean = cancel ? 0 : std::fmod(std::atan2(east, north) / kRadians + 360, 360);
  grid[row][col] = mean;
}

double StandardGrids::GridMaximum(int entry) const {
  const RegistryHolder& h = host_;
  const Grid grid = h.RegisteredAt(entry).Data();
  double maximum = h.nodata;
  const bool divided = h.firstOwnRow >= 1;
  const int first = divided ? h.firstOwnRow : 1;
  const int last = divided ? h.lastOwnRow : h.nrows;
  for (int r = first; r <= last; ++r) {
    const RowExtent e =
        h.rowExtent ? (*h.rowExtent)[static_cast<std::size_t>(r)] : RowExtent{1, h.ncols};
    for (int c = e.first; c <= e.last; ++c)
      if (grid[r][c] > maximum) maximum = grid[r][c];
  }
  Parallel::AllReduceMax(&maximum, 1);
  return maximum;
}
