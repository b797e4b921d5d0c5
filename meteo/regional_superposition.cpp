/*
 * Mixes several input grids into one output grid per entity, cell by cell, with weights that
 * depend on the region a cell lies in. The module reads the number of entities and then one block
 * of text for each; the constructor of cSuperposition parses that block, checks it against the
 * region grid and lays the weights out in a flat table. At each step Compute stores the date and
 * fills the output grid, and WriteOutput then writes the grid and ends the statistic's step that
 * Compute began. Release gives back an entity's grid and statistic, both at cleanup and when
 * construction fails.
 */
#include "meteo/regional_superposition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string_view>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/row_range.h"

namespace {

// Largest deviation from 1 accepted for a region's weights: three times 0.33333 gives 0.99999 and
// passes, three times 0.333 gives 0.999 and is refused.
constexpr double kWeightSumTolerance = 1e-4;
constexpr int kEntityError = error_code::kSuperpositionEntity;
constexpr int kRegionsError = error_code::kSuperpositionRegions;
constexpr int kWeightsError = error_code::kSuperpositionWeights;
// As the largest value of its type, "not found" compares as lying behind every real position;
// HeadsSection and KeyPosition rely on this.
constexpr std::size_t kNone = std::string::npos;

// Works on a copy, because the base class needs the module's name in its arguments while the
// caller's stay as they were.
SubModelArgs WithModuleName(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = RegionalSuperposition::kModuleName;
  return own;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a list, split at line feeds, tabs, blanks, ';' and ','.
std::vector<std::string> ListWords(const std::string& list) {
  std::vector<std::string> words;
  std::string word;
  for (char c : list) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == ';' || c == ',') {
      // Separators in a row give no empty words: "0.3, 0.7" yields two words although a comma and
      // a blank stand between them.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator behind it to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}

// The first word of a text, empty when it holds none.
std::string FirstWord(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == kNone) return {};
  // When the word runs to the end of the text, the search gives npos and the length becomes larger
  // than what is left, which substr cuts to the rest.
  return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

// The first word of the text as a whole number that an int holds; false
// for anything else ("5x", "0x10").
bool LeadingInteger(const std::string& text, int& value) {
  return number_word::ParseInt(FirstWord(text), value);
}

// A whole word read as a finite number.
bool WholeReal(const std::string& word, double& value) {
  return number_word::ParseDecimal(word, value) && std::isfinite(value);
}

// A line that heads a control-file section: "[name]" as its first word.
bool HeadsSection(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == kNone || line[first] != '[') return false;
  const std::size_t close = line.find(']', first);
  // A blank inside the brackets means the line is no heading: "[a b]" fails, "[ab] x" passes. With
  // no blank at all the search gives npos, which is greater than close.
  return close != kNone && line.find_first_of(" \t\r", first) > close;
}

}  // namespace

// --- RegionalSuperposition -----------------------------------------------------------

RegionalSuperposition::RegionalSuperposition(const RegionalSuperpositionArgs& args)
    : teilmodellklasse(WithModuleName(args.base)) {
  // An inactive module reads nothing from its section and keeps an empty entity list, so even the
  // methods that do not test active have nothing to loop over.
  if (active == 0) return;
  // Both grids are declared before any entity is built, since the constructor of cSuperposition
  // asks for them by these names.
  Declare(GridDeclaration::kRequires, "[zone_grid]");
  Declare(GridDeclaration::kOptional, "MPIRegions");
  // These values are set before the entities are read, because each entity fetches them through
  // the owner's accessors while it is being constructed.
  statisticsRegistry = args.statisticsRegistry;
  statisticsCapacity = args.statisticsCapacity;
  regionCount = args.regionCount;
  regionCodeMap = args.regionCodeMap;
  try {
    ReadNumberOfEntities();
    for (int i = 1; i <= numberOfEntities; ++i) {
      // Taken before ReadBlock moves the file on, so that the entity can turn positions in its
      // text into line numbers of the control file.
      const int firstLine = controlFile.LineOf(controlFile.Tell());
      const std::string text = ReadBlock(i);
      entities.push_back(std::make_unique<cSuperposition>(*this, text, firstLine));
    }
  } catch (...) {
    // The run ends: what the entities read so far took goes back.
    for (auto& entity : entities) entity->Release();
    entities.clear();
    controlFile.Close();
    throw;
  }
  controlFile.Close();
}

void RegionalSuperposition::Declare(GridDeclaration::Use use, const std::string& internalName) {
  // Entities often share inputs and region grids; the same use of the same name is listed once,
  // while a name both required and provided gets two entries.
  for (const GridDeclaration& d : declared_)
    if (d.use == use && d.name == internalName) return;
  // The declaration is built from the string stored in declaredNames_, not from the caller's,
  // which may be a temporary.
  declared_.push_back({use, declaredNames_.emplace_back(internalName)});
}

void RegionalSuperposition::ReadNumberOfEntities() {
  NoteLabelledRead(CurrentSection(), "NumberOfEntities");
  std::string line;
  // The keyword has to stand on the very next line of the section; no lines are skipped in search
  // of it.
  if (!controlFile.ReadLine(line) || line.find("NumberOfEntities") == kNone)
    Fatal(*log, kEntityError, "could not read \"NumberOfEntities\" keyword in section [", name,
          "]\n\n");
  const std::size_t equals = line.find('=');
  // A missing "=" is passed on as a missing ";", so the single test below covers both. In
  // "NumberOfEntities = 2;" they stand at 17 and 20, and the text between them is " 2". A count of
  // 0 is accepted and leaves the module without entities.
  const std::size_t semicolon = equals == kNone ? kNone : line.find(';', equals);
  int count = 0;
  if (semicolon == kNone ||
      !LeadingInteger(line.substr(equals + 1, semicolon - equals - 1), count) || count < 0)
    Fatal(*log, kEntityError,
          "could not read the number of entities after \"NumberOfEntities\" in section [", name,
          "]: it must be a number of 0 or more between \"=\" and \";\" (read: \"", line, "\")\n\n");
  numberOfEntities = count;
}

std::string RegionalSuperposition::ReadBlock(int entity) {
  std::string text, line;
  for (;;) {
    // A block may not run on into the next section.
    const std::size_t before = controlFile.Tell();
    // The end of the file and a section heading are treated alike: either one before the closing
    // brace makes the block incomplete. The name for the message is taken from what was collected
    // so far.
    if (!controlFile.ReadLine(line) || HeadsSection(line)) {
      controlFile.Seek(before);
      const std::string entityName = FirstWord(text.substr(0, text.find('{')));
      Fatal(*log, kEntityError, "\nerror reading entity ", entity, " (",
            entityName.empty() ? std::string("without a name") : entityName, ") in ", name,
            ": its block ends before its \"}\"\n");
    }
    text += line;
    // Keeps the last word of one line apart from the first of the next, so that a list of regions
    // or weights may run over several lines.
    text += '\n';
    if (line.find('}') != kNone) return text;
  }
}

void RegionalSuperposition::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                    std::int64_t year) {
  // The date is set even for an inactive module; only the computing is skipped.
  SetCurrentDate(ModelDate{hour, day, month, year});
  if (active == 0) return;
  for (auto& entity : entities) entity->Compute(hour, day, month, year);
}

bool RegionalSuperposition::Mixes(int registryEntry) const {
  return std::any_of(entities.begin(), entities.end(),
                     [registryEntry](const auto& e) { return e->Mixes(registryEntry); });
}

void RegionalSuperposition::TakeCellsWithoutValue(int registryEntry, Grid marks) {
  // An entity that does not mix this grid ignores the call, so the marks can be offered to every
  // one.
  for (auto& entity : entities) entity->TakeCellsWithoutValue(registryEntry, marks);
}

void RegionalSuperposition::WriteOutput() {
  if (active == 0) return;
  for (auto& entity : entities) entity->WriteOutput();
}

void RegionalSuperposition::FlushStatistics() {
  if (active == 0) return;
  for (auto& entity : entities) entity->FlushStatistics();
}

void RegionalSuperposition::Cleanup() {
  if (active != 0) {
    // The entities go first, because Release hands their grids back through this object, whose own
    // cleanup follows.
    for (auto& entity : entities) entity->Release();
    entities.clear();
  }
  teilmodellklasse::Cleanup();
}

// --- cSuperposition: reading -----------------------------------------------------------

cSuperposition::cSuperposition(RegionalSuperposition& owner_, const std::string& text,
                               int firstLine_)
    : owner(owner_), entityText(text), firstLine(firstLine_) {
  ncols = owner.ncols;
  nrows = owner.nrows;
  firstOwnRow = owner.firstOwnRow;
  lastOwnRow = owner.lastOwnRow;
  xllcorner = owner.xllcorner;
  yllcorner = owner.yllcorner;
  cellsize = owner.cellsize;
  nodata = owner.nodata;
  zoneCodeMap = owner.zoneCodeMap;
  regionCodeMap = owner.RegionCodeMap();
  rowExtent = owner.rowExtent;
  regionCount = owner.RegionCount();
  // One region needs one pair of region and weight grids, two regions need two, and three or more
  // need three: a cell is mixed from at most three regions.
  setCount = regionCount <= 1 ? 1 : regionCount == 2 ? 2 : 3;
  zoneGrid = owner.RequireDeclared("[zone_grid]").Data();
  mpiRank = owner.processNumber;
  // The grid is optional. Where mpiRegions is null, SuperposeCells makes no test of which process
  // a cell belongs to.
  if (const GridView h = owner.FindDeclared("MPIRegions")) mpiRegions = h.Data();

  // The order matters: ReadName cuts out the body, ReadInputs consumes its front part, and
  // ReadOutputKeys searches the rest. The tables need the checked inputs, and the output grid
  // needs the output keys and the zone grid.
  ReadName();
  ReadInputs();
  CheckWeightSums();
  outputKeys_ = ReadOutputKeys();
  FindRegionGrids();
  PrepareTables();
  RegisterOutputGrid();
  try {
    // No destructor runs for an object whose constructor throws, and the owner has not yet stored
    // this entity, so the output grid registered just before must be given back here.
    CreateStatistic();
  } catch (...) {
    Release();
    throw;
  }
}

void cSuperposition::ReadName() {
  const std::size_t open = entityText.find('{');
  // The name is set before the braces are checked, so that the messages below can already name the
  // entity.
  entityName = FirstWord(entityText.substr(0, open == kNone ? entityText.size() : open));
  if (open == kNone) ThrowEntityError("{", "no \"{\" after the entity's name", kEntityError);
  if (entityName.empty()) ThrowEntityError("{", "no name before the entity's \"{\"", kEntityError);
  const std::size_t close = entityText.find('}', open);
  if (close == kNone) ThrowEntityError("}", "no \"}\" after the entity's \"{\"", kEntityError);
  // Only the text between the braces is kept; whatever follows the closing brace on its line is
  // dropped.
  body = entityText.substr(open + 1, close - open - 1);
  // A key no entity knows was passed over (a statement without "=" is
  // named by the key it lacks its "=" for).
  static constexpr std::string_view kKeys[] = {"entityinputgrid", "regions",   "weights",
                                               "outputgrid",      "writecode", "outputtable",
                                               "statcode"};
  const std::string where = "[" + owner.name + "], entity " + entityName;
  // Counting starts from the line of the opening brace, as the entity's name may stand on an
  // earlier line than its body.
  const int bodyLine = LineOfPosition(entityText, open, firstLine);
  const KeyedEntries entries = KeyedEntries::Body(body, bodyLine);
  for (const KeyedEntry& e : entries.Entries())
    if (e.hasEquals && std::ranges::find(kKeys, std::string_view(e.key)) == std::end(kKeys))
      RefuseUnknownKey(*owner.log, kEntityError, {owner.controlFile.Path(), where}, e.key, kKeys);
  WarnRepeatedKeys(entries, where);
}

void cSuperposition::WarnRepeatedKeys(const KeyedEntries& entries, const std::string& where) const {
  // An input's "regions" and "weights" are its own up to the next
  // "entityinputgrid"; the output keys are the entity's.
  static constexpr std::string_view kInputKeys[] = {"regions", "weights"};
  static constexpr std::string_view kOutputKeys[] = {"outputgrid", "writecode", "outputtable",
                                                     "statcode"};
  // Gives the lines on which a key stands among the entries from "from" up to but not including
  // "to".
  const auto lines = [&](std::string_view key, std::size_t from, std::size_t to) {
    std::vector<int> found;
    for (std::size_t k = from; k < to; ++k)
      if (entries.Entries()[k].key == key) found.push_back(entries.Entries()[k].line);
    return found;
  };
  const std::vector<KeyedEntry>& all = entries.Entries();
  const KeySource entity{owner.controlFile.Path(), where};
  for (const std::string_view key : kOutputKeys)
    CheckRepeatedKey(*owner.log, kEntityError, entity, key, lines(key, 0, all.size()),
                     RepeatedKey::kFirstCounts);
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].key != "entityinputgrid") continue;
    // Finds where this input's share of the entries ends, so that "regions" given once for each of
    // two inputs is not taken for a repetition.
    std::size_t next = k + 1;
    while (next < all.size() && all[next].key != "entityinputgrid") ++next;
    const std::string input = where + ", inputgrid " + FirstWord(all[k].value);
    for (const std::string_view key : kInputKeys)
      CheckRepeatedKey(*owner.log, kEntityError, {owner.controlFile.Path(), input}, key,
                       lines(key, k + 1, next), RepeatedKey::kFirstCounts);
  }
}

// Walks the body statement by statement, from one ";" to the next, and gives the position of the
// first statement at or behind "from" that belongs to the key, or kNone.
std::size_t cSuperposition::KeyPosition(const std::string& key, std::size_t from) const {
  // A key is the whole head of its statement (the text before its "="): a
  // value holding a key word is never taken for the key, nor is a head that
  // holds it ("oldweights"). A statement without "=" is the key's when its
  // first word is, so that the missing "=" is named.
  constexpr const char* kBlanks = " \t\r\n";
  while (from < body.size()) {
    // A last statement without ";" reaches to the end of the body. A statement without "=" gets
    // head equal to end, which the test below uses to recognise it.
    const std::size_t end = std::min(body.find(';', from), body.size());
    const std::size_t head = std::min(body.find('=', from), end);
    const std::size_t at = body.find_first_not_of(kBlanks, from);
    const std::size_t after = at + key.size();
    // With the key "weights", the head "weights =" matches because only blanks lie before the "=",
    // and "weights 0.5;" matches because it has no "=" and a blank follows the key. "weights2 = 1"
    // fails on the "2".
    if (at < head && body.compare(at, key.size(), key) == 0 &&
        (body.find_first_not_of(kBlanks, after) >= head || (head == end && IsBlank(body[after]))))
      return at;
    from = end + 1;
  }
  return kNone;
}

cSuperposition::KeyValue cSuperposition::FindKey(const std::string& key, std::size_t from,
                                                 int code) const {
  NoteLabelledRead("[" + owner.name + "]", key);
  const std::size_t at = KeyPosition(key, from);
  if (at == kNone) ThrowEntityError(key, "the key is missing", code);
  std::size_t p = at + key.size();
  while (p < body.size() && IsBlank(body[p])) ++p;
  if (p >= body.size() || body[p] != '=') ThrowEntityError(key, "no \"=\" after the key", code);
  const std::size_t semicolon = body.find(';', p);
  if (semicolon == kNone) ThrowEntityError(key, "no \";\" after the key's value", code);
  // The end returned lies just behind the ";", so that it can serve directly as the start of the
  // next search.
  return KeyValue{body.substr(p + 1, semicolon - p - 1), semicolon + 1};
}

void cSuperposition::ThrowEntityError(const std::string& key, const std::string& what,
                                      int code) const {
  Fatal(*owner.log, code, "\nerror reading ", owner.name,
        " entity: ", entityName.empty() ? std::string("(without a name)") : entityName, ", key \"",
        key, "\": ", what, "\n");
}

std::string cSuperposition::ReadWord(const std::string& key, const std::string& value,
                                     int code) const {
  const std::string word = FirstWord(value);
  if (word.empty()) ThrowEntityError(key, "the key has no value", code);
  // Words behind the first are passed over: "a b" is read as "a".
  return word;
}

int cSuperposition::ReadInteger(const std::string& key, const std::string& value, int code) const {
  int v = 0;
  if (!LeadingInteger(value, v))
    ThrowEntityError(key, "the value \"" + value + "\" is no integer number", code);
  return v;
}

// Reads the inputs in the order of the text, moving the cursor behind each input's weights.
// "regions" has to come before "weights", because the search for the weights begins where the
// regions end.
void cSuperposition::ReadInputs() {
  std::size_t cursor = 0;
  while (KeyPosition("entityinputgrid", cursor) != kNone) {
    const KeyValue grid = FindKey("entityinputgrid", cursor, kEntityError);
    const std::string inputName = ReadWord("entityinputgrid", grid.value, kEntityError);
    SuperpositionInput input;
    input.name = inputName;
    // The name is known only from the text, so the grid is declared here, just ahead of the
    // request for it.
    owner.Declare(GridDeclaration::kRequires, inputName);
    input.registryIndex = owner.RequireDeclared(inputName);
    input.grid = input.registryIndex.Data();
    // "regions" and "weights" follow their input, each after the previous
    // value's ';'; an input that lacks them cannot borrow the next one's.
    const std::size_t next = KeyPosition("entityinputgrid", grid.end);
    const KeyValue regions = FindKey("regions", grid.end, kRegionsError);
    // The search itself does not stop at the next input. A value ending behind the next
    // "entityinputgrid" was therefore found in that input's statements and means that this one has
    // none.
    if (next != kNone && regions.end > next)
      ThrowEntityError("regions", "the key is missing for inputgrid " + inputName, kRegionsError);
    ReadRegionCodes(input, regions.value);
    const KeyValue weights = FindKey("weights", regions.end, kWeightsError);
    if (next != kNone && weights.end > next)
      ThrowEntityError("weights", "the key is missing for inputgrid " + inputName, kWeightsError);
    ReadWeights(input, weights.value);
    inputs.push_back(std::move(input));
    cursor = weights.end;
  }
  // The output keys follow the last input.
  body.erase(0, cursor);
}

void cSuperposition::ReadRegionCodes(SuperpositionInput& input, const std::string& list) {
  const std::string& module = owner.name;
  const std::vector<std::string> words = ListWords(list);
  const int n = static_cast<int>(words.size());
  // The number is compared first; after that, position p in the list can stand for the region with
  // index p.
  if (n != regionCount)
    Fatal(*owner.log, kRegionsError, "\nerror reading regions in ", module, " entity: ", entityName,
          ", inputgrid ", input.name, "\nThe number of regions here (", n,
          ") does not equal the number of", "\nregions in the regiongrid (", regionCount, ")\n");
  // Indexed by region code, the map gives the region's index counted from 1, or 0 for a code that
  // is not in use. Codes 3, 7 and 9 have the indexes 1, 2 and 3, so the list has to read "3 7 9".
  const std::vector<int>& map = *regionCodeMap;
  for (int p = 1; p <= n; ++p) {
    const std::string& word = words[static_cast<std::size_t>(p - 1)];
    int code = 0;
    if (!LeadingInteger(word, code))
      ThrowEntityError("regions",
                       "inputgrid " + input.name + ": region on position " + std::to_string(p) +
                           " was read as \"" + word + "\", which is no integer number",
                       kRegionsError);
    // The range is tested ahead of the lookup, since the code comes straight from the control file
    // and may be negative or larger than the map.
    const bool known = code >= 0 && code < static_cast<int>(map.size()) &&
                       map[static_cast<std::size_t>(code)] != 0;
    if (!known)
      Fatal(*owner.log, kRegionsError, "\nerror reading regions in ", module,
            " entity: ", entityName, ", inputgrid ", input.name, "\nregion on position ", p,
            " was read as ", code, "\nThere is now region with this code in the region grid\n",
            "\nOnly the region codes from the region grid must be listet in ascending order here\n",
            "regardless of their actual weight for this superposition instance\n");
    if (map[static_cast<std::size_t>(code)] != p) {
      int expected = 0;
      // Searches the map backwards, from index to code, just for the message: for the list "3 9 7"
      // it finds that position 2 should hold 7.
      for (std::size_t c = 0; c < map.size(); ++c)
        if (map[c] == p) expected = static_cast<int>(c);
      Fatal(*owner.log, kRegionsError, "\nerror reading regions in ", module,
            " entity: ", entityName, ", inputgrid ", input.name, "\nregion on position ", p,
            " in the region list should have value ", expected, "\nbut was read as ", code,
            "\nAll regions must be listet in ascending order here\n",
            "regardless of their actual weight for this superposition instance\n");
    }
    input.regionCodes.push_back(code);
  }
}

// Needs the region codes read before it, as their number sets how many weights are due. The weight
// at position p belongs to the region with index p.
void cSuperposition::ReadWeights(SuperpositionInput& input, const std::string& list) {
  const std::vector<std::string> words = ListWords(list);
  const int n = static_cast<int>(input.regionCodes.size()), m = static_cast<int>(words.size());
  if (m != n)
    Fatal(*owner.log, kWeightsError, "\nerror reading weights for regions in ", owner.name,
          " entity: ", entityName, ", inputgrid ", input.name, "\nThe number of regions (", n,
          ") does not equal the number of weights (", m, ")\n");
  for (const std::string& word : words) {
    double w = 0;
    if (!WholeReal(word, w))
      ThrowEntityError("weights",
                       "inputgrid " + input.name + ": the weight \"" + word + "\" is no number",
                       kWeightsError);
    input.weights.push_back(w);
  }
}

void cSuperposition::CheckWeightSums() const {
  for (int r = 1; r <= regionCount; ++r) {
    double sum = 0;
    for (const SuperpositionInput& input : inputs)
      sum += input.weights[static_cast<std::size_t>(r - 1)];
    if (std::fabs(sum - 1.0) <= kWeightSumTolerance) continue;
    Fatal(*owner.log, kWeightsError, "\nerror reading weights for regions in ", owner.name,
          "\nentity: ", entityName, "\nregion ", r, ": The sum of all weights is not 1.0 but ", sum,
          " \n");
  }
}

// Each key is searched from the start of the remaining body, so the four may stand in any order
// among themselves.
SuperpositionOutputKeys cSuperposition::ReadOutputKeys() const {
  SuperpositionOutputKeys keys;
  keys.outputFileName =
      ReadWord("outputgrid", FindKey("outputgrid", 0, kEntityError).value, kEntityError);
  keys.writeCode =
      ReadInteger("writecode", FindKey("writecode", 0, kEntityError).value, kEntityError);
  RequireValue(
      *owner.log, keys.writeCode, ValueCheck::WriteCode().WithCode(kEntityError),
      UserControlFile(owner.controlFile.Path()) + ", [" + owner.name + "], entity " + entityName,
      "writecode");
  keys.statisticsFileName =
      ReadWord("outputtable", FindKey("outputtable", 0, kEntityError).value, kEntityError);
  keys.statisticsCode =
      ReadInteger("statcode", FindKey("statcode", 0, kEntityError).value, kEntityError);
  RequireValue(
      *owner.log, keys.statisticsCode, ValueCheck::StatisticsCode().WithCode(kEntityError),
      UserControlFile(owner.controlFile.Path()) + ", [" + owner.name + "], entity " + entityName,
      "statcode");
  return keys;
}

// --- cSuperposition: grids and statistic -----------------------------------------------

void cSuperposition::FindRegionGrids() {
  static const char* const kRegionGrids[] = {nullptr, "regression_regions", "regression_regions2",
                                             "regression_regions3"};
  static const char* const kWeightGrids[] = {nullptr, "regression_weights1", "regression_weights2",
                                             "regression_weights3"};
  // Sets are counted from 1, which is why the name lists begin with an empty slot.
  for (int s = 1; s <= setCount; ++s) {
    owner.Declare(GridDeclaration::kRequires, kRegionGrids[s]);
    owner.Declare(GridDeclaration::kRequires, kWeightGrids[s]);
    regionGridIndexes[s] = owner.RequireDeclared(kRegionGrids[s]);
    weightGridIndexes[s] = owner.RequireDeclared(kWeightGrids[s]);
    regionGrids[s] = regionGridIndexes[s].Data();
    weightGrids[s] = weightGridIndexes[s].Data();
  }
}

void cSuperposition::PrepareTables() {
  const std::size_t q = inputs.size();
  // Without a map the table holds just the entry for code 0; SuperposeCells then finds every
  // positive code too large and skips it.
  regionIndexOfCode = regionCodeMap ? *regionCodeMap : std::vector<int>{0};
  // One row per region index and one column per input, with row 0 unused. With two inputs, the
  // weights of region 2 stand at places 4 and 5. The size is kept above zero even without inputs.
  weightTable.assign((static_cast<std::size_t>(regionCount) + 1) * std::max<std::size_t>(q, 1),
                     0.0);
  inputGrids.clear();
  // No input has marks until TakeCellsWithoutValue supplies them; a null entry means that all
  // values of that input count.
  inputMarks.assign(q, nullptr);
  for (std::size_t i = 0; i < q; ++i) {
    inputGrids.push_back(inputs[i].grid);
    for (int k = 1; k <= regionCount; ++k)
      weightTable[static_cast<std::size_t>(k) * q + i] =
          inputs[i].weights[static_cast<std::size_t>(k - 1)];
  }
}

void cSuperposition::RegisterOutputGrid() {
  const int entry = owner.FirstFreeGridEntry();
  // Entry 0 stands for a full registry.
  if (entry == 0)
    Fatal(*owner.log, error_code::kNoFreeEntry, "no free grid anymore, allowed number of grids is ",
          1000, "!");
  outputGrid = owner.NewCellGrid({firstOwnRow, lastOwnRow});
  owner.RegisterGrid(entry, outputKeys_.outputFileName, outputGrid, nullptr, 1, entityName,
                     outputKeys_.writeCode, firstOwnRow, lastOwnRow);
  owner.Declare(GridDeclaration::kProvides, entityName);
  outputRegistryIndex = owner.OwnGrid(entry);
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    const RowRange columns = owner.StoredColumnsOf(r);
    // Cells outside the zones get the no-value marker here once and for all, because
    // SuperposeCells passes over them at every step.
    for (int c = columns.first; c <= columns.last; ++c)
      outputGrid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0.0;
  }
}

void cSuperposition::CreateStatistic() {
  try {
    // The statistic works on the entity's own copy of the zone records, so that its sums do not
    // mix with those of others. Index 0 is copied too, hence the extra element.
    zoneRecords.assign(owner.zoneTable, owner.zoneTable + owner.nzones + 1);
  } catch (const std::bad_alloc&) {
    owner.ThrowAllocError(1);
  }
  // The copy brings along whatever the table had collected, so count and sum start again from 0.
  for (ZoneRecord& z : zoneRecords) z.n = z.sx = 0;
  int failure = 0;
  statistic = std::make_unique<zonalstatistic>(
      failure, owner.log, owner.StatisticsRegistry(), owner.StatisticsCapacity(), owner.relCellArea,
      nrows, ncols, zoneRecords.data(), owner.nzones, outputKeys_.statisticsCode, 4,
      outputKeys_.statisticsFileName, owner.outputDirectory, owner.listedZoneCount,
      owner.listedZones);
  // The constructor reports trouble through this number instead of throwing; throwing it here
  // makes the entity's constructor release the output grid.
  if (failure != 0) throw failure;
  statistic->WriteHeader(entityName, owner.name, owner.StatisticsRegistry(),
                         owner.StatisticsCapacity());
}

bool cSuperposition::Mixes(int registryEntry) const {
  return std::any_of(inputs.begin(), inputs.end(), [registryEntry](const SuperpositionInput& i) {
    return i.registryIndex.Index() == registryEntry;
  });
}

void cSuperposition::TakeCellsWithoutValue(int registryEntry, Grid marks) {
  // The search goes on after a match, as the same grid may be listed as input more than once.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].registryIndex.Index() == registryEntry) inputMarks[i] = marks;
}

// --- cSuperposition: the step --------------------------------------------------------------

void cSuperposition::Compute(std::int64_t hour_, std::int64_t day_, std::int64_t month_,
                             std::int64_t year_) {
  // The date is kept because WriteOutput, which ends the statistic's step, is called without one.
  hour = hour_;
  day = day_;
  month = month_;
  year = year_;
  if (statistic) statistic->BeginStep();
  SuperposeCells();
}

void cSuperposition::SuperposeCells() {
  const int q = static_cast<int>(inputGrids.size());
  const ConstGrid* in = inputGrids.data();
  const Grid* marks = inputMarks.data();
  const double* table = weightTable.data();
  const int* indexOf = regionIndexOfCode.data();
  // Held as a double so that a cell's code can be compared before it is converted: turning a value
  // out of range into an index would be undefined.
  const double largestCode = static_cast<double>(regionIndexOfCode.size()) - 1;
  const int sets = q > 0 ? setCount : 0, columns = ncols;
  const double rank = mpiRank, none = nodata;
  const ConstGrid zones = zoneGrid, owners = mpiRegions;
  const Grid out = outputGrid;
  const std::vector<RowExtent>* extents = rowExtent;
  // Each row writes only to its own row of the output grid and reads shared tables that stay
  // unchanged, so the rows do not depend on one another.
  ForEachRow(owner.log, RowRange{firstOwnRow, lastOwnRow}, [=, this](int r) {
    const auto [first, last] = ValidColumns(extents, r, columns);
    const double* zone = zones[r];
    const double* owner = owners ? owners[r] : nullptr;
    const double* region[kMaxSets + 1] = {};
    const double* weight[kMaxSets + 1] = {};
    for (int s = 1; s <= sets; ++s) {
      region[s] = regionGrids[s][r];
      weight[s] = weightGrids[s][r];
    }
    double* target = out[r];
    for (int c = first; c <= last; ++c) {
      // Cells without a zone or belonging to another process are not written and keep what they
      // held.
      if (zone[c] == none || (owner && owner[c] != rank)) continue;
      double sum = 0;
      for (int s = 1; s <= sets; ++s) {
        const double code = std::trunc(region[s][c]);
        // The negated comparison also turns away a NaN, for which "code <= 0" would be false.
        if (!(code > 0) || code > largestCode) continue;
        const int k = indexOf[static_cast<std::size_t>(code)];
        // A code without a region adds nothing to the cell, and the weights of the other sets are
        // not raised to make up for it.
        if (k == 0) continue;
        const double* w = table + static_cast<std::ptrdiff_t>(k) * q;
        // An input without a value of its own in the cell (what its limits
        // made of the no-value marker) leaves the mix, and the others take
        // its weight. Without a weighed input left the mix stays as given.
        double mixed = 0, valued = 0, all = 0, kept = 0;
        for (int i = 0; i < q; ++i) {
          const double part = in[i][r][c] * w[i];
          mixed += part;
          all += w[i];
          if (marks[i] && marks[i][r][c] != 0) continue;
          valued += part;
          kept += w[i];
        }
        // Weights 0.5, 0.3 and 0.2 with the third input marked give kept 0.8 of all 1.0; values 10
        // and 20 give valued 11, raised to 11 * 1.25 = 13.75. The test for kept above 0 prevents a
        // division by zero, and a marked input of weight 0 changes nothing.
        if (kept != all && kept > 0) mixed = valued * (all / kept);
        // Blends the regions of the sets by the cell's weight grids: mixes of 10 and 20 with
        // weights 0.75 and 0.25 give 12.5.
        sum += mixed * weight[s][c];
      }
      target[c] = sum;
    }
  });
}

void cSuperposition::WriteOutput() {
  owner.OutputRegistryGrid(outputRegistryIndex);
  if (!statistic) return;
  // Without a zone map or with the statistic off, no cells are added, yet the step is still ended
  // below to match its BeginStep.
  if (statistic->IsOn() && zoneCodeMap)
    for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
      const auto [first, last] = ValidColumns(rowExtent, r, ncols);
      for (int c = first; c <= last; ++c) {
        if (!Computed(r, c)) continue;
        // The zone grid holds codes; the statistic is given the number that the map assigns to the
        // code.
        const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
        statistic->AddCellValue(r, c, zone, outputGrid[r][c], 1.0);
      }
    }
  // The date goes in with the year first, the reverse of the order in which Compute receives it.
  statistic->EndStep(year, month, day, hour, 1);
}

void cSuperposition::FlushStatistics() {
  if (statistic) statistic->FlushRows();
}

// Can be called again without harm to the registry: the grid pointer is cleared and the statistic
// reset, so a second call finds neither.
void cSuperposition::Release() {
  if (outputGrid) {
    owner.FreeMatrix(outputGrid, firstOwnRow, lastOwnRow, 1, ncols, nrows);
    owner.ReleaseGrid(outputRegistryIndex.Index());
    outputGrid = nullptr;
  }
  if (statistic) {
    // The statistic is finished and destroyed before zoneRecords is emptied below, because it was
    // given a pointer into that vector.
    statistic->Finish();
    statistic.reset();
  }
  zoneRecords = {};
}
