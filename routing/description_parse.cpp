// Parsing one joined routing description: the TG code and values, then the
// OL, SUMTRIB and ZL channels with their running element number.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/number_word.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"
#include "routing/abfluss.h"
#include "routing/channel_table.h"
#include "routing/description_text.h"
#include "submodel_base/subbasin_table.h"

namespace {

constexpr const char* kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

// Where the entry that the position is in ends: at the next element keyword.
std::size_t EntryEnd(const DescriptionText& d) {
  std::size_t end = d.Text().size();
  for (const char* keyword : kKeywords) end = std::min(end, d.Text().find(keyword, d.Position()));
  return end;
}

bool IsLetter(const std::string& text, std::size_t at) {
  return at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]));
}

// The same for the channel values, whose free texts before "=" may hold a
// keyword inside a word ("TOTAL"): only a keyword standing alone counts.
std::size_t ChannelEntryEnd(const DescriptionText& d) {
  const std::string& text = d.Text();
  std::size_t end = text.size();
  for (const char* keyword : kKeywords) {
    const std::size_t length = std::char_traits<char>::length(keyword);
    for (std::size_t at = text.find(keyword, d.Position()); at < end;
         at = text.find(keyword, at + 1)) {
      if ((at == 0 || !IsLetter(text, at - 1)) && !IsLetter(text, at + length)) {
        end = at;
        break;
      }
    }
  }
  return end;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What each channel value must be. A slope of 0 takes its default; a
// negative slope, or a channel without length or catchment, cannot be a
// channel of the basin.
constexpr ValueCheck kAny = ValueCheck::Finite().WithCode(error_code::kRoutingDescriptionRead);
constexpr ValueCheck kSlope = ValueCheck::AtLeast(0).WithCode(error_code::kRoutingDescriptionRead);
constexpr ValueCheck kPositive = ValueCheck::Above(0).WithCode(error_code::kRoutingDescriptionRead);
constexpr ValueCheck kInflow = ValueCheck::AtLeast(0).WithCode(error_code::kRoutingDescriptionRead);
// Km, Kf, Bm, Bf, Tm, Mm and Mf, then I, L and Ac.
constexpr ValueCheck kChannelChecks[] = {kAny, kAny, kAny,   kAny,      kAny,
                                         kAny, kAny, kSlope, kPositive, kPositive};

// A code or number at the position of d: a word that is no whole number
// ("4x", "4,5", "two") is refused as it stands; read as 0, it was refused
// as a code 0 the user never wrote. Where no word stands, what follows is
// named.
int CodeWord(DescriptionText& d, DiagnosticsLog& log, int code, const std::string& where,
             std::string_view key) {
  int value = 0;
  if (d.TryInt(value)) return value;
  const std::string_view word = d.NumberWord();
  if (!word.empty()) RefuseWord(log, code, where, key, word, number_word::kWholeNumber);
  const std::string_view rest =
      number_word::FirstWord(std::string_view(d.Text()).substr(d.Position()));
  RefuseWord(log, code, where, key,
             rest.empty() ? std::string("nothing (the description ends)")
                          : "no word before \"" + std::string(rest) + "\"",
             number_word::kWholeNumber);
}

// A code or number that must stand alone (RequireValueAlone up to end):
// "TG 2 upper (AE=" passed "upper" over.
int LoneCode(DescriptionText& d, DiagnosticsLog& log, int code, const std::string& where,
             std::string_view key, std::size_t end) {
  const std::size_t start = d.Position();
  const int value = CodeWord(d, log, code, where, key);
  if (d.Position() != start)
    RequireValueAlone(d, log, code, where, key, number_word::FirstWord(d.Text().substr(start)),
                      end);
  return value;
}

// The number after an element's keyword ("AL 2 (...").
int ElementNumber(const std::string& entry, DiagnosticsLog& log, int code,
                  const std::string& where) {
  DescriptionText d(entry.substr(2));
  return LoneCode(d, log, code, where, entry.substr(0, 2) + " number", std::string::npos);
}

// The ten channel values, each after its "=" within the entry. A value
// missing, unreadable or not finite would fall back to a default (a channel
// of 1 m, a source of no area) without a word, so it is refused.
ChannelLine TenValues(DescriptionText& d, DiagnosticsLog& log, const char* kind, int code,
                      std::string_view file, const std::string& place) {
  static constexpr std::string_view kNames[] = {"Km", "Kf", "Bm", "Bf", "Tm",
                                                "Mm", "Mf", "I",  "L",  "Ac"};
  const std::size_t from = d.Position();
  const std::size_t end = ChannelEntryEnd(d);
  const std::string entry = d.Text().substr(from, end - from);
  const std::string line =
      "routing description, " + std::string(kind) + " " + std::to_string(code) + " line";
  const std::vector<NamedValue> pairs = NamedValues(entry);
  RequirePlaces(log, error_code::kRoutingDescriptionRead, {file, line}, entry, pairs, kNames,
                kNames);
  ChannelLine c;
  double* const values[] = {&c.Km, &c.Kf, &c.Bm, &c.Bf, &c.Tm, &c.Mm, &c.Mf, &c.I, &c.L, &c.Ac};
  const std::string where = place + " \"" + OneLine(entry) + "\"";
  for (std::size_t k = 0; k < 10; ++k) {
    if (k < pairs.size()) d.Seek(from + pairs[k].valueAt);
    const std::size_t start = d.Position();
    if (k >= pairs.size() ||
        !ReadPairValue(d, log, error_code::kRoutingDescriptionRead, where, kNames[k], *values[k],
                       end) ||
        !std::isfinite(*values[k]))
      Fatal(log, error_code::kRoutingDescriptionRead, "routing description: the ", kind, " ", code,
            " line gives no readable finite value ", kNames[k], " (value ", k + 1,
            " of ten after \"=\"):\n", entry);
    RequireValue(log, *values[k], kChannelChecks[k], where, kNames[k],
                 d.Text().substr(start, d.Position() - start));
    // The channel goes on with its default: said once, at set-up.
    if (!(*values[k] > 0))
      log << "WARNING: " << where << ": " << std::string(kNames[k]) << " is " << *values[k]
          << ", which is not above 0: the channel takes the default " << kChannelDefaults[k]
          << "[end-entry]";
  }
  d.Seek(end);
  return c;
}

// An element of a description: its kind, where its keyword ends, and its
// running number j, which counts the OL, then the SUMTRIB, ZL, AL and SP
// elements, each kind in the order of the text.
struct Element {
  enum Kind { kOutlet, kSumTributary, kInflow, kAbstraction, kReservoir } kind;
  std::size_t after = 0;
  int j = 0;
};

// The elements of a description in the order of its text, each with its
// running number: a user reads a description line by line, so the first
// fault of its lines must be the one named, whatever kinds they hold. The
// OL elements are sought from the position of d on (after the TG values),
// the others from the start, count of each kind at most.
std::vector<Element> ElementsInTextOrder(const DescriptionText& d,
                                         const DescriptionCounts& counts) {
  const std::pair<Element::Kind, int> kinds[] = {{Element::kOutlet, counts.ol},
                                                 {Element::kSumTributary, counts.sumtrib},
                                                 {Element::kInflow, counts.zl},
                                                 {Element::kAbstraction, counts.al},
                                                 {Element::kReservoir, counts.sp}};
  static constexpr const char* kKindKeywords[] = {"OL", "SUMTRIB", "ZL", "AL", "SP"};
  std::vector<Element> elements;
  int j = 0;
  for (const auto& [kind, count] : kinds) {
    DescriptionText scan(d.Text());
    if (kind == Element::kOutlet) scan.Seek(d.Position());
    for (int n = 0; n < count && scan.SkipPast(kKindKeywords[kind]); ++n)
      elements.push_back({kind, scan.Position(), ++j});
  }
  std::ranges::sort(elements, {}, &Element::after);
  return elements;
}

}  // namespace

void abflussmodellklasse::ParseDescription(const std::string& text, int k, int firstLine) {
  DescriptionText d(text, firstLine);
  DescriptionCounts counts;
  counts.ol = CountPatternOccurrences(*this, text, "OL");
  counts.sumtrib = CountPatternOccurrences(*this, text, "SUMTRIB");
  counts.ampersand = CountPatternOccurrences(*this, text, "&");
  counts.zl = CountPatternOccurrences(*this, text, "ZL");
  counts.al = CountPatternOccurrences(*this, text, "AL");
  counts.sp = CountPatternOccurrences(*this, text, "SP");
  d.SkipPast("TG");
  const std::string where =
      ControlFileValuePlace(ControlFileLine{controlFilePath, firstLine}, "[" + name + "]") +
      ", routing description " + std::to_string(k);
  const int tg =
      LoneCode(d, *log, error_code::kRoutingDescriptionRead, where, "TG code", EntryEnd(d));
  if (!IsSubbasin(tg))
    Fatal(*log, error_code::kRoutingSubbasin, "there is no subbasin with code ", tg, "\n",
          UserControlFile(controlFile.Path()), ", [", name, "], routing description ", k, ": \"TG ",
          tg, "\" read, expected ", SubbasinCodes());
  const auto [area, factor] = AreaAndFactor(d, tg);
  if (!std::isfinite(area) || !std::isfinite(factor))
    Fatal(*log, error_code::kRoutingDescriptionRead, "routing description of TG ", tg, ": area ",
          area, " and factor ", factor, " read, expected finite numbers");
  // The outflow is converted over area / factor: neither can be 0 or less.
  const ValueCheck positive = ValueCheck::Above(0).WithCode(error_code::kRoutingDescriptionRead);
  const std::string line = EntryAt(d, 0, tg, "TG");
  RequireValue(*log, area, positive, line, "area");
  RequireValue(*log, factor, positive, line, "factor");
  RoutingContext context;
  context.log = log;
  context.nsub = nzones;
  context.zoneCodeMap = zoneCodeMap;
  context.timeStep = timeInterval;
  context.tracerCount = tracerCount;
  context.table = settings.table;
  context.useObserved = useObserved;
  context.start = start;
  context.shares = &abfrel;
  context.tracers = tracerTable;
  context.outputDirectory = outputDirectory;
  context.controlFile = &controlFilePath;
  context.reservoir = reservoirTemplate;
  // A second description of one subbasin took its place in the order of
  // the routing and routed the subbasin's outflow once more.
  int& index = targets.descriptionIndex[static_cast<std::size_t>(Slot(tg))];
  if (index != 0) {
    const int lines[] = {descriptionLines[static_cast<std::size_t>(index) - 1], firstLine};
    const std::string section = "[" + name + "]";
    CheckRepeatedKey(*log, error_code::kRoutingSubbasin, {controlFile.Path(), section},
                     std::to_string(tg), lines, RepeatedKey::kRefused, "routing description of TG");
  }
  descriptions.push_back(std::make_unique<routingclass>(context, counts, tg, area, factor));
  descriptionLines.push_back(firstLine);
  routingclass& r = *descriptions.back();
  index = k;
  for (const Element& e : ElementsInTextOrder(d, counts)) {
    d.Seek(e.after);
    switch (e.kind) {
      case Element::kOutlet:
        ParseOutlet(d, r, e.j);
        break;
      case Element::kSumTributary:
        ParseSumTributary(d, r, e.j);
        break;
      case Element::kInflow:
        ParseInflow(d, r, e.j);
        break;
      case Element::kAbstraction:
        ParseAbstraction(d, r, e.j);
        break;
      case Element::kReservoir:
        ParseReservoir(d, r, e.j);
        break;
    }
  }
  OrderTargets(r);
}

// The TG line's catchment area and factor, the two values after "=" of its
// own text: without them the values of the next line were read.
std::pair<double, double> abflussmodellklasse::AreaAndFactor(DescriptionText& d, int tg) const {
  static constexpr std::string_view kNames[] = {"AE", "AF"};
  const std::size_t from = d.Position();
  const std::size_t end = EntryEnd(d);
  const std::string entry = d.Text().substr(from, end - from);
  const std::string line = "routing description, TG " + std::to_string(tg) + " line";
  const std::vector<NamedValue> pairs = NamedValues(entry);
  RequirePlaces(*log, error_code::kRoutingDescriptionRead, {controlFile.Path(), line}, entry, pairs,
                kNames, kNames);
  const std::string where = EntryAt(d, from, tg, "TG");
  double values[2] = {0, 0};
  // A value left out, or a word in its place, was read as an area or a
  // factor of 0 that the line does not hold.
  for (std::size_t k = 0; k < 2; ++k) {
    if (k >= pairs.size())
      Fatal(*log, error_code::kRoutingDescriptionRead, "missing value in ", where, ", ", kNames[k],
            ": \"", Trimmed(OneLine(entry)), "\" read, expected ", kNames[k],
            "= and a number (the TG line gives the area, AE=, and the factor, AF=)");
    d.Seek(from + pairs[k].valueAt);
    const std::string word(d.NumberWord());
    if (!ReadPairValue(d, *log, error_code::kRoutingDescriptionRead, where, kNames[k], values[k],
                       end))
      RefuseWord(*log, error_code::kRoutingDescriptionRead, where, kNames[k],
                 word.empty() ? std::string("nothing") : word, number_word::kNumber);
  }
  return {values[0], values[1]};
}

// The text of an entry: from its keyword up to the next element keyword, so
// that an entry never reads a later entry's keys.
std::string abflussmodellklasse::EntryText(DescriptionText& d, std::size_t keyword) const {
  d.Seek(keyword + 2);
  const std::size_t end = EntryEnd(d);
  d.Seek(end);
  return d.Text().substr(keyword, end - keyword);
}

void abflussmodellklasse::ParseAbstraction(DescriptionText& d, routingclass& r, int j) {
  static constexpr std::string_view kNames[] = {"modus", "input_file", "column", "result"};
  const std::size_t start = d.Position() - 2;
  const int entryLine = d.LineAt(start);
  const std::string entry = EntryText(d, start);
  // The mode after the first "="; an input file after "input_file" whole
  // (it was found inside "my_input_file"), its column and result file after
  // the two "=" that follow it.
  const std::vector<NamedValue> pairs = NamedValues(entry);
  std::vector<std::string_view> places(pairs.size());
  if (!places.empty()) places[0] = kNames[0];
  const auto input = std::ranges::find(pairs, kNames[1], &NamedValue::name);
  for (std::size_t k = 1, i = static_cast<std::size_t>(input - pairs.begin());
       k < 4 && i < places.size(); ++k, ++i)
    places[i] = kNames[k];
  const int number = ElementNumber(entry, *log, error_code::kAbstractionEntry,
                                   EntryWhere(&controlFilePath, entryLine, r.TgCode(), ""));
  RequireOneEntry(abstractionEntries, error_code::kAbstractionNumberTwice, "abstraction",
                  "abstraction",
                  "its rule section, its result file and the inflow ZL " + std::to_string(number) +
                      " it may feed go by its number",
                  number, r.TgCode(), entryLine);
  const std::string line = "routing description, AL " + std::to_string(number) + " line";
  RequirePlaces(*log, error_code::kAbstractionEntry, {controlFile.Path(), line}, entry, pairs,
                places, kNames);
  r.SetAblaufModus(j, entry, entryLine);
}

void abflussmodellklasse::ParseReservoir(DescriptionText& d, routingclass& r, int j) {
  static constexpr std::string_view kNames[] = {"file", "V0", "C0", "dTmin"};
  const std::size_t start = d.Position() - 2;
  const int entryLine = d.LineAt(start);
  const std::string entry = EntryText(d, start);
  const int number = ElementNumber(entry, *log, error_code::kReservoirEntry,
                                   EntryWhere(&controlFilePath, entryLine, r.TgCode(), ""));
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(number) + "]";
  if (reservoirTemplate.lake)
    RequireOneEntry(reservoirEntries, error_code::kReservoirEntry, "reservoir", "lake",
                    "each entry would hold the lake's water as its own", number, r.TgCode(),
                    entryLine);
  else
    RequireOneEntry(reservoirEntries, error_code::kReservoirEntry, "reservoir", "reservoir",
                    "its rule section " + section + " and its result file go by its number", number,
                    r.TgCode(), entryLine);
  // Its keys whole: "resultfile=" or "V0old=" was taken for file or V0.
  const std::string line = "routing description, SP " + std::to_string(number) + " line";
  const std::vector<NamedValue> pairs = NamedValues(entry);
  RequireKnownNames(*log, error_code::kReservoirEntry, {controlFile.Path(), line}, pairs, kNames);
  // A key given twice was read at its first "=": which value was meant is
  // not clear. The entry's lines are not known here.
  for (const std::string_view name : kNames) {
    std::vector<int> lines;
    for (const NamedValue& p : pairs)
      if (p.name == name) lines.push_back(0);
    CheckRepeatedKey(*log, error_code::kReservoirEntry, {controlFile.Path(), line}, name, lines,
                     RepeatedKey::kRefused);
  }
  r.SetSpeicherParams(j, entry, entryLine);
}

void abflussmodellklasse::ParseOutlet(DescriptionText& d, routingclass& r, int j) {
  const std::size_t at = d.Position();
  const int code = LoneCode(d, *log, error_code::kRoutingDescriptionRead,
                            EntryAt(d, at, r.TgCode(), "OL"), "OL code", ChannelEntryEnd(d));
  CheckSource(code, r.TgCode(), j, true);
  r.SetChannelParams(j, code, {},
                     TenValues(d, *log, "OL", code, controlFile.Path(),
                               EntryAt(d, at, r.TgCode(), "OL " + std::to_string(code))));
  AddTarget(code, r.TgCode());
}

void abflussmodellklasse::ParseSumTributary(DescriptionText& d, routingclass& r, int j) {
  const std::size_t at = d.Position();
  const std::string where = EntryAt(d, at, r.TgCode(), "SUMTRIB");
  const int code = CodeWord(d, *log, error_code::kRoutingDescriptionRead, where, "SUMTRIB code");
  CheckSource(code, r.TgCode(), j, false);
  AddTarget(code, r.TgCode());
  std::size_t after = d.Position();
  const std::vector<int> joined = JoinedCodes(d.Text(), after, r.TgCode(), j);
  if (after != at) {
    d.Seek(after);
    RequireValueAlone(d, *log, error_code::kRoutingDescriptionRead, where, "SUMTRIB code",
                      Trimmed(d.Text().substr(at, after - at)), ChannelEntryEnd(d));
  }
  r.SetChannelParams(j, code, joined,
                     TenValues(d, *log, "SUMTRIB", code, controlFile.Path(),
                               EntryAt(d, at, r.TgCode(), "SUMTRIB " + std::to_string(code))));
}

// The codes joined by "&" directly after a SUMTRIB code, up to the first
// blank, "(" or "k".
std::vector<int> abflussmodellklasse::JoinedCodes(const std::string& text, std::size_t& after,
                                                  int tg, int j) {
  const std::size_t end = std::min(text.find_first_of(" \t\n(k", after), text.size());
  DescriptionText part(text.substr(after, end - after));
  std::vector<int> codes;
  while (part.SkipPast("&")) {
    const int code = CodeWord(part, *log, error_code::kRoutingDescriptionRead, DescriptionWhere(tg),
                              "code after \"&\"");
    CheckSource(code, tg, j, false);
    AddTarget(code, tg);
    codes.push_back(code);
  }
  after = end;
  return codes;
}

void abflussmodellklasse::ParseInflow(DescriptionText& d, routingclass& r, int j) {
  const std::size_t at = d.Position();
  const std::size_t end = ChannelEntryEnd(d);
  const int number = LoneCode(d, *log, error_code::kRoutingDescriptionRead,
                              EntryAt(d, at, r.TgCode(), "ZL"), "ZL number", end);
  const std::string place = EntryAt(d, at, r.TgCode(), "ZL " + std::to_string(number));
  if (number < 1 || number > totals.zl || inflowUsed[static_cast<std::size_t>(number)])
    Fatal(*log, error_code::kRoutingInflow, "there is/are only ", totals.zl,
          " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", number,
          "! in ", name, DescriptionPlace(r.TgCode()), "\"ZL ", number,
          "\" read, expected each inflow number from 1 to the count of ZL elements in all "
          "descriptions (",
          totals.zl, ") once");
  inflowUsed[static_cast<std::size_t>(number)] = true;
  const std::string mode = d.WordAfterEquals();
  std::string fileName;
  double value = 0;
  int firstRow = 0, column = 0;
  InflowMode m = InflowMode::kIntern;
  if (mode == "constant") {
    m = InflowMode::kConstant;
    // A constant inflow that is no number would flow as nan downstream; a
    // negative one took the runoff of the basin above it unrecorded (the
    // outlet keeps no negative discharge): withdrawals are abstractions.
    // A word in its place ("constant none") was an inflow of 0.
    const std::string word(d.NumberWord());
    if (!ReadPairValue(d, *log, error_code::kRoutingDescriptionRead, place, "constant inflow",
                       value, end))
      RefuseWord(*log, error_code::kRoutingDescriptionRead, place, "constant inflow",
                 word.empty() ? std::string("nothing") : word, number_word::kNumber);
    RequireValue(*log, value, kAny, place, "constant inflow");
    RequireValue(*log, value, kInflow, place, "constant inflow");
  } else if (mode == "extern") {
    m = InflowMode::kExtern;
    fileName = d.Word();
    firstRow = CodeWord(d, *log, error_code::kRoutingDescriptionRead, place, "first row");
    column = LoneCode(d, *log, error_code::kRoutingDescriptionRead, place, "column", end);
  } else if (mode != "intern") {
    Fatal(*log, error_code::kRoutingInflow, "the modus \"", mode, "\" is not supported for inflow ",
          number, DescriptionPlace(r.TgCode()), "ZL ", number,
          ": expected the mode constant, extern or intern after \"=\"");
  }
  r.SetInflowParams(j, number, m, fileName, firstRow, value, column);
  r.SetChannelParams(j, number, {}, TenValues(d, *log, "ZL", number, controlFile.Path(), place));
}

std::string abflussmodellklasse::EntryAt(const DescriptionText& d, std::size_t position, int tg,
                                         const std::string& entry) const {
  return EntryWhere(&controlFilePath, d.LineAt(position), tg, entry);
}

std::string abflussmodellklasse::DescriptionWhere(int tg) const {
  return UserControlFile(controlFile.Path()) + ", [" + name + "], routing description of TG " +
         std::to_string(tg);
}

std::string abflussmodellklasse::DescriptionPlace(int tg) const {
  return std::string("\n") + UserControlFile(controlFile.Path()) + ", [" + name +
         "], routing description of TG " + std::to_string(tg) + ": ";
}

std::string abflussmodellklasse::SubbasinCodes() const {
  return "a subbasin code of the zone grid (" + ZoneCodeList(zoneTable, nzones) + ")";
}

void abflussmodellklasse::CheckSource(int code, int tg, int j, bool lineEnd) const {
  const char* const end = lineEnd ? "\n" : "";
  if (!IsSubbasin(code))
    Fatal(*log, error_code::kRoutingSubbasin, "there cant be a tributary with code ", code,
          " for no subbasin (according to zones)", end, DescriptionPlace(tg), "tributary ", j, ": ",
          code, " read, expected ", SubbasinCodes());
  if (code == tg)
    Fatal(*log, error_code::kRoutingSubbasin, "subbasin ", tg, ": code of tributary ", j, " (", tg,
          ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin "
          "back into \nthe same subbasin. Use a reservoir instead.",
          end);
}

void abflussmodellklasse::RequireOneEntry(NumberedEntries& entries, int code,
                                          std::string_view entry, std::string_view element,
                                          std::string_view why, int number, int tg, int line) {
  const auto [first, added] = entries.try_emplace(number, tg, line);
  if (added) return;
  const auto [firstTg, firstLine] = first->second;
  const std::string path = controlFile.Path();
  Fatal(*log, code, "for ", entry, " ", number, ": ",
        firstTg == tg ? "the routing description of TG " + std::to_string(tg) + " names "
                      : "the routing descriptions of TG " + std::to_string(firstTg) + " and TG " +
                            std::to_string(tg) + " name ",
        element, " ", number, " twice (", UserControlFile(path), ", [", name, "], lines ",
        UserLineNumber(path, firstLine), " and ", UserLineNumber(path, line),
        "): one number stands for one ", element, ", and ", why);
}

// A channel carries all of its source's outflow to the outlet, so a source
// in a second channel would bring its water there twice.
void abflussmodellklasse::AddTarget(int code, int tg) {
  int& downstream = targets.downstream[static_cast<std::size_t>(Slot(code))];
  if (downstream != 0)
    Fatal(*log, error_code::kRoutingSubbasin, "subbasin ", code, " is a tributary of subbasin ",
          OutletOf(downstream), " and again of subbasin ", tg,
          ": the outflow of a subbasin can flow into one channel only, else its water would "
          "arrive twice");
  downstream = Slot(tg);
}

// The sources in the order of the running numbers of their channels, each
// SUMTRIB's joined codes after its own: the upstream demands are summed in
// this order, whatever the order of the description's lines.
void abflussmodellklasse::OrderTargets(const routingclass& r) {
  for (int i = 1; i <= r.Counts().ol + r.Counts().sumtrib; ++i) {
    targets.order.push_back(Slot(r.SourceCode(i)));
    for (const int code : r.Tributaries(i)) targets.order.push_back(Slot(code));
  }
}

int abflussmodellklasse::OutletOf(int slot) const {
  for (const auto& r : descriptions)
    if (Slot(r->TgCode()) == slot) return r->TgCode();
  return 0;
}

// A description routes the outflow of its sources as they leave their own
// descriptions, so each of those must come first; this also rules out
// cycles.
void abflussmodellklasse::CheckDescriptionOrder() const {
  for (std::size_t k = 0; k < descriptions.size(); ++k) {
    const routingclass& r = *descriptions[k];
    for (int i = 1; i <= r.Counts().ol + r.Counts().sumtrib; ++i) {
      std::vector<int> sources = r.Tributaries(i);
      sources.push_back(r.SourceCode(i));
      for (int code : sources) {
        const int later = targets.descriptionIndex[static_cast<std::size_t>(Slot(code))];
        if (later > static_cast<int>(k) + 1)
          Fatal(*log, error_code::kRoutingSubbasin, "the routing description of subbasin ",
                r.TgCode(), " comes before the description of its tributary subbasin ", code,
                ": the description of TG ", code, " has to stand before the one of TG ",
                r.TgCode());
      }
    }
  }
}
