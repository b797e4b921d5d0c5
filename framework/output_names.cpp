#include "framework/output_names.h"

#include <algorithm>
#include <map>
#include <set>

#include "framework/error_codes.h"
#include "framework/held_outputs.h"
#include "framework/modelobject.h"

NameParts SplitName(const std::string& fileName, std::size_t baseLimit) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = fileName.substr(start);
  base = base.substr(0, std::min(base.find('.'), baseLimit));
  return {fileName.substr(0, start), base};
}

namespace {

// Directory and base together: the head of every name the writer composes.
std::string Stem(const std::string& fileName, std::size_t baseLimit = std::string::npos) {
  const NameParts n = SplitName(fileName, baseLimit);
  return n.directory + n.base;
}

constexpr const char* kStamp = "_YYYYMMDD.HHH";

struct WrittenFile {
  std::string name;
  bool stackStamp = false;
  bool stack = false;
};

// The names (and dated patterns) the units digit writes the grid or stack to;
// a renamed grid is written under its plain name too at the end of the run.
void AddOwnFiles(const GridEntry& e, std::vector<WrittenFile>& files) {
  const int units = e.unitsDigit;
  if (e.stack) {
    if (units == 1 || units == 3 || units == 4) files.push_back({e.fileName, false, true});
    if (units == 2 || units == 5) {
      files.push_back({Stem(e.fileName, 4) + kStamp, true, true});
      files.push_back({e.fileName, false, true});
    }
    return;
  }
  if (!e.grid) return;
  const std::string& file = e.hasOutputName ? e.outputName : e.fileName;
  if (units == 1 || units == 3 || units == 4) files.push_back({file});
  if (units == 2 || (units >= 5 && units <= 7)) {
    files.push_back({Stem(file) + kStamp});
    files.push_back({file});
  }
  if (units == 8) {
    files.push_back({file + ".filled"});
    files.push_back({file});
  }
}

// The names of the aggregates kept for the entry's grid.
void AddAggregateFiles(const GridEntry& e, std::vector<WrittenFile>& files) {
  if (!e.grid) return;
  static const char* const kSums[] = {".sum", "_YY00.sum", "_YYMM.sum", "_YYMM.DDs"};
  static const char* const kMeans[] = {".mit", "_YY00.mit", "_YYMM.mit", "_YYMM.DDm"};
  const int tens = e.tensDigit;
  if (tens >= 1 && tens <= 8)
    files.push_back({Stem(e.sumFileName) + (tens <= 4 ? kSums : kMeans)[(tens - 1) % 4]});
  if (e.minimumFlag) files.push_back({Stem(e.minimumFileName) + ".min"});
  if (e.maximumFlag) files.push_back({Stem(e.maximumFileName) + ".max"});
  if (e.thousandsDigit != 0)
    files.push_back({Stem(e.vegetationFileName) +
                     (e.thousandsDigit == 2 ? "_YYYY_vegper.mit" : "_YYYY_vegper.sum")});
}

// Every file of the entry, with the output directory in front.
std::vector<WrittenFile> FilesOf(const GridEntry& e, const std::string* outputDirectory) {
  std::vector<WrittenFile> files;
  if (!e.hasFileName) return files;
  AddOwnFiles(e, files);
  AddAggregateFiles(e, files);
  for (WrittenFile& file : files) modelobject::PrefixDirectory(outputDirectory, file.name);
  return files;
}

// How the writers of grids and stacks report a file they cannot create.
OpenFailure CreateFailure(bool stack, bool ascii) {
  if (stack) return {error_code::kGridCreate};
  return {error_code::kGridCreate, "error creating ",
          ascii ? " for writing in text mode." : " for writing in binary mode."};
}

}  // namespace

void modelobject::PlanOutputFile(const std::string& fileName, bool stack,
                                 const std::string& writer) const {
  std::string path = fileName;
  PrefixDirectory(outputDirectory, path);
  held_outputs::Plan(path, held_outputs::Writing::kReplaced, CreateFailure(stack, asciiGrids),
                     writer);
}

void modelobject::PlanRegisteredOutputs() const {
  // A dated name stands for the files of its pattern: their folder is
  // checked. A file of two grids has been refused or told of by the grids'
  // own check: it is planned for the first of them only.
  std::set<std::string> planned;
  for (int i = 1; i <= ::LastMadeEntry(grids); ++i)
    for (const WrittenFile& file : FilesOf(grids[i], outputDirectory))
      if (planned.insert(file.name).second)
        held_outputs::Plan(file.name, held_outputs::Writing::kReplaced,
                           CreateFailure(file.stack, asciiGrids), "grid " + grids[i].internalName);
}

std::vector<OutputNameClash> FindOutputNameClashes(const GridEntry* entries,
                                                   const std::string* outputDirectory) {
  std::map<std::string, OutputNameClash> writers;
  std::vector<OutputNameClash> clashes;
  for (int i = 1; i <= LastMadeEntry(entries); ++i) {
    for (const WrittenFile& file : FilesOf(entries[i], outputDirectory)) {
      const auto [at, added] =
          writers.try_emplace(file.name, OutputNameClash{file.name, i, 0, file.stackStamp});
      if (added || at->second.firstEntry == i) continue;
      OutputNameClash clash = at->second;
      clash.secondEntry = i;
      clash.stackStamp = clash.stackStamp || file.stackStamp;
      clashes.push_back(clash);
    }
  }
  return clashes;
}
