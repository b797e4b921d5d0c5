// The users' reference of the control file (docs/reference/*.md) against
// what the readers read: every line and key the set-up of the shipped
// control files reads has its row in its section's table, and every section
// a program knows has its entry. The test lives here because this binary
// links both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "application/known_sections.h"
#include "application/modell_application.h"
#include "example_basin_copy.h"
#include "framework/label_watch.h"
#include "programs/richards_run.h"
#include "programs/topmodel_run.h"
#include "test_support.h"

namespace {

// A label as the reference names it: without blanks around it, and without
// a trailing " for" or ':'.
std::string Normalised(std::string label) {
  label.erase(0, label.find_first_not_of(" \t"));
  for (bool changed = true; changed;) {
    const std::size_t size = label.size();
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
    if (label.ends_with(':')) label.pop_back();
    if (label.ends_with(" for")) label.resize(label.size() - 4);
    changed = label.size() != size;
  }
  return label;
}

// The rows of each section's table: the names in the first cell of
// each table line under a heading "## [section]". A table that stands before
// a page's first entry gives rows every entry of that page shares (the two
// head lines of its modules, say).
using Reference = std::map<std::string, std::set<std::string>>;

// The names a row's first cell gives: "`name`", names separated by commas,
// and numbered ranges "`SU_PAR00` to `SU_PAR10`", which name each number
// between with as many digits.
std::vector<std::string> RowNames(const std::string& cell) {
  static const std::regex name("`([^`]*)`( to `([^`]*)`)?");
  static const std::regex numbered("(.*?)([0-9]+)");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator();
       ++it) {
    const std::string first = (*it)[1], last = (*it)[3];
    std::smatch a, b;
    if (!(*it)[2].matched || !std::regex_match(first, a, numbered) ||
        !std::regex_match(last, b, numbered) || a[1] != b[1]) {
      names.push_back(first);
      if ((*it)[2].matched) names.push_back(last);
      continue;
    }
    const std::size_t width = a[2].length();
    for (int k = std::stoi(a[2]); k <= std::stoi(b[2]); ++k) {
      std::string number = std::to_string(k);
      number.insert(0, width > number.size() ? width - number.size() : 0, '0');
      names.push_back(a[1].str() + number);
    }
  }
  return names;
}

void ReadPage(const std::filesystem::path& page, Reference& reference) {
  std::ifstream in(page);
  std::set<std::string> shared;
  std::vector<std::string> entries;
  std::set<std::string>* rows = &shared;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) {
      const std::string head = line.substr(3);
      const bool entry = head.starts_with('[') && head.ends_with(']');
      if (entry) entries.push_back(head);
      rows = entry ? &reference[head] : nullptr;
      continue;
    }
    if (!rows || !line.starts_with("| `")) continue;
    for (const std::string& name : RowNames(line.substr(2, line.find(" |", 2) - 2)))
      rows->insert(Normalised(name));
  }
  for (const std::string& entry : entries) reference[entry].insert(shared.begin(), shared.end());
}

Reference ReadReference() {
  Reference reference;
  for (const auto& page :
       std::filesystem::directory_iterator(kalmo_test::SourcePath("docs/reference")))
    if (page.path().extension() == ".md") ReadPage(page.path(), reference);
  return reference;
}

struct Recorded {
  std::string knownName;  // "[<input name>]" for "[temperature]"
  std::string label;
  std::string run;
  bool operator<(const Recorded& o) const {
    return std::tie(knownName, label) < std::tie(o.knownName, o.label);
  }
};

// The set-up of one control file under the watch; the reads it made.
void RecordSetUp(const std::string& control, const std::string& run, bool topmodel,
                 const std::function<std::string(std::string)>& edit, std::set<Recorded>& reads) {
  kalmo_test::ExampleBasinCopy basin(control);
  {
    std::ifstream in(basin.ControlFile());
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(basin.ControlFile()) << edit(text.str());
  }
  kalmo_test::CapturedLog captured;
  LabelWatch watch;
  std::unique_ptr<ModellApplication> app;
  try {
    if (topmodel)
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, basin.ControlFile(),
                                                nullptr, topmodel::TopmodelRun());
    else
      app = std::make_unique<ModellApplication>(captured.log(), CommandLine{}, basin.ControlFile(),
                                                nullptr, richards::RichardsRun());
  } catch (int code) {
    ADD_FAILURE() << run << ": the set-up stopped with " << code << "\n" << captured.console();
    return;
  }
  const std::vector<LabelledRead> labelled = watch.Finish();
  const std::vector<std::string>& inputs = *app->Settings().meteoNames;
  for (const LabelledRead& r : labelled) {
    const KnownSection* known = FindKnownSection(r.section, inputs);
    reads.insert({known ? std::string(known->name) : "(no known section: " + r.section + ")",
                  Normalised(r.label), run});
  }
}

std::string Replaced(std::string text, const std::string& old, const std::string& by) {
  const std::size_t at = text.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) text.replace(at, old.size(), by);
  return text;
}

// One more standard grid, first in the list.
std::string WithStandardGrids(std::string text, int count, const std::string& lines) {
  const std::string head = "[standard_grids]\n";
  const std::size_t at = text.find(head) + head.size();
  const std::size_t end = text.find('\n', at);
  const int given = std::stoi(text.substr(at, end - at));
  return text.substr(0, at) + std::to_string(given + count) + "\n" + lines + text.substr(end + 1);
}

// The example with the sections and settings it leaves out: a lake, the
// permafrost, the point output, spin-up, external coupling and the sub-step
// counter.
std::string EveryOptionalSection(std::string text) {
  text = WithStandardGrids(text, 4,
                           "lake_codes.asc lake_codes 0\n"
                           "max_ponding_storage.asc max_ponding_storage 0\n"
                           "thaw ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.5\n"
                           "depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0.2\n");
  text = Replaced(text, "[groundwater_flow]\n1\n", "[groundwater_flow]\n0\n");
  text = Replaced(text, "[SurfaceRoutingModel]\n1\n", "[SurfaceRoutingModel]\n0\n");
  text = Replaced(text, "0      # no ponding", "1      # ponding");
  text = Replaced(text,
                  "SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n", "");
  text = Replaced(text, "L= 3000, Ac= 7.0)\n",
                  "L= 3000, Ac= 7.0)\nSP 1 (file= lake_1.txt V0= 150000 "
                  "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n");
  text = Replaced(text, "[special_output]\n0\n$time\n",
                  "[special_output]\n1\n$time\nnumfiles = 1;\n"
                  "first {\nheader = first;\nfilename = first.txt;\n"
                  "entity { ID = temperature; Symbol = t; Xcoords = 603000; Ycoords = 203000; }\n"
                  "}\n");
  return text +
         "[lake_model]\n1\n1\n0.08\n0.001\n0\n"
         "[permafrost]\n1\n0.5\n0.2\npf.txt 1001\n2e-8 reduced k_sat\n"
         "[soil_surface_groundwater_substeps]\n2\n"
         "[SpinUp]\n1 switch\n0 doTemperaturePreSpinUp\n1 repeatCnt\n1 numGrids\n"
         "elevation_model 200 lin\n"
         "[ExternalCoupling]\n1\nsync.txt\n250\nD\n60\n1\ngw.asc GWTableExtern 0 1\n1\n"
         "out.asc albedo Sum\n0\nsemaphore.txt\nready\n";
}

std::string Unchanged(std::string text) { return text; }

// The tuning sections, empty: their readers look up every key they know.
std::string WithTuning(std::string text) {
  return text + "[unsatzon_tuning]\n\n[groundwater_tuning]\n\n";
}

}  // namespace

TEST(ControlFileReference, NamesEverySectionAndEveryLineTheShippedControlFilesRead) {
  const Reference reference = ReadReference();
  std::set<Recorded> reads;
  RecordSetUp("basin.ctl", "basin.ctl", false, Unchanged, reads);
  RecordSetUp("basin.ctl", "basin.ctl with every optional section", false, EveryOptionalSection,
              reads);
  RecordSetUp("basin.ctl", "basin.ctl with the tuning sections", false, WithTuning, reads);
  RecordSetUp("basin_topmodel.ctl", "basin_topmodel.ctl", true, Unchanged, reads);

  std::ifstream entryPage(kalmo_test::SourcePath("docs/control-file.md"));
  std::stringstream entryText;
  entryText << entryPage.rdbuf();
  std::ostringstream missing;
  for (const KnownSection& s : KnownSections()) {
    const std::string name(s.name);
    if (!reference.contains(name)) missing << "  no entry \"## " << name << "\"\n";
    if (entryText.str().find("| `" + name + "` |") == std::string::npos)
      missing << "  no row \"| `" << name << "` |\" in the table of docs/control-file.md\n";
  }
  std::set<std::string> sectionsRead;
  for (const Recorded& r : reads) {
    sectionsRead.insert(r.knownName);
    const auto entry = reference.find(r.knownName);
    if (entry == reference.end() || !entry->second.contains(r.label))
      missing << "  " << r.knownName << ": no row `" << r.label << "` (read in " << r.run << ")\n";
  }
  EXPECT_TRUE(missing.str().empty())
      << "the reference in docs/reference lacks what the readers read:\n"
      << missing.str();
  // The runs reach the sections they are here for.
  for (const char* section : {"[model_time]", "[standard_grids]", "[special_output]", "[SpinUp]",
                              "[ExternalCoupling]", "[lake_model]", "[permafrost]",
                              "[unsatzon_tuning]", "[groundwater_tuning]", "[soil_model]"})
    EXPECT_TRUE(sectionsRead.contains(section)) << section;
}
