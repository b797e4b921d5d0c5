#include "application/unread_sections.h"

#include <algorithm>
#include <cctype>

#include "framework/closest_names.h"
#include "framework/control_file.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/parallel.h"

namespace {

bool Found(const std::vector<SoughtSection>& sought, const std::string& head) {
  return std::any_of(sought.begin(), sought.end(),
                     [&head](const SoughtSection& s) { return s.found && s.name == head; });
}

// The digits that end a head ("[abstraction_rule_reservoir1]" gives "1"),
// which fill the numbered names it may have been meant for.
std::string TrailingNumber(const std::string& head) {
  std::size_t end = head.size();
  if (end > 0 && head[end - 1] == ']') --end;
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(head[start - 1]))) --start;
  return head.substr(start, end - start);
}

// The names a misspelt head is compared with: every program's sections
// (those of the program that runs first), the inputs' sections, the numbered
// sections with the head's own number and the sections the run sought.
std::vector<std::string> Candidates(const std::string& head,
                                    const std::vector<SoughtSection>& sought,
                                    SectionPrograms program,
                                    std::span<const std::string> inputNames) {
  std::vector<std::string> names;
  const std::string number = TrailingNumber(head);
  for (const bool own : {true, false})
    for (const KnownSection& s : KnownSections()) {
      if (((s.programs & program) != 0) != own) continue;
      if (s.name.find("<n>") != std::string_view::npos) {
        if (!number.empty()) names.push_back(FormedSectionName(s.name, number));
      } else if (s.name.find('<') == std::string_view::npos) {
        names.emplace_back(s.name);
      }
    }
  for (const std::string& input : inputNames)
    if (!input.empty()) names.push_back("[" + input + "]");
  for (const SoughtSection& s : sought) names.push_back(s.name);
  return names;
}

std::string NoteOn(const std::string& head, const std::vector<SoughtSection>& sought,
                   SectionPrograms program, std::span<const std::string> inputNames) {
  if (const KnownSection* known = FindKnownSection(head, inputNames))
    return "read " + ReadWhen(*known, head);
  const std::vector<std::string> candidates = Candidates(head, sought, program, inputNames);
  const std::vector<std::string_view> views(candidates.begin(), candidates.end());
  const std::vector<std::string> near = ClosestNames(head, views);
  if (!near.empty()) return "did you mean " + NameList(near) + "?";
  return "no program reads a section of this name, and no input of [meteo_names] has it";
}

// The line of the file where each head stands first as the first word; 0
// for a head that a symbol formed.
std::vector<int> LinesOf(const std::string& path, const std::vector<UnreadSection>& unread) {
  std::vector<int> lines(unread.size(), 0);
  ControlFile file;
  if (!file.Open(path)) return lines;
  std::string line;
  for (int number = 1; file.ReadLine(line); ++number) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] != '[') continue;
    const std::string word = line.substr(start, line.find_first_of(" \t\r", start) - start);
    for (std::size_t k = 0; k < unread.size(); ++k)
      if (lines[k] == 0 && unread[k].head == word) lines[k] = number;
  }
  return lines;
}

}  // namespace

std::vector<UnreadSection> UnreadSections(const std::vector<std::string>& heads,
                                          const std::vector<SoughtSection>& sought,
                                          SectionPrograms program,
                                          std::span<const std::string> inputNames) {
  std::vector<UnreadSection> unread;
  for (const std::string& head : heads) {
    if (Found(sought, head)) continue;
    // The other program's sections are no fault of a control file that
    // serves both.
    const KnownSection* known = FindKnownSection(head, inputNames);
    if (known && (known->programs & program) == 0) continue;
    unread.push_back({head, NoteOn(head, sought, program, inputNames)});
  }
  return unread;
}

void WarnUnreadSections(DiagnosticsLog& log, const std::string& controlFile,
                        const std::string& expandedCopy, const std::vector<SoughtSection>& sought,
                        SectionPrograms program, std::span<const std::string> inputNames) {
  ControlFile copy;
  if (!copy.Open(expandedCopy)) FatalOpen(log, error_code::kControlFileOpen, expandedCopy);
  const std::vector<std::string> heads = SectionHeads(copy);
  // Every process reads the same copy; each found what its own readers
  // sought.
  std::vector<int> found(heads.size(), 0);
  for (std::size_t k = 0; k < heads.size(); ++k) found[k] = Found(sought, heads[k]) ? 1 : 0;
  if (!found.empty()) Parallel::AllReduceMax(found.data(), found.size());
  if (Parallel::Rank() != 0) return;
  std::vector<SoughtSection> anywhere = sought;
  for (std::size_t k = 0; k < heads.size(); ++k)
    if (found[k] != 0) anywhere.push_back({heads[k], true});

  const std::vector<UnreadSection> unread = UnreadSections(heads, anywhere, program, inputNames);
  if (unread.empty()) return;
  const std::vector<int> lines = LinesOf(controlFile, unread);
  log << "WARNING: nothing reads these sections of the control file " << controlFile
      << ", so their lines take no effect:";
  for (std::size_t k = 0; k < unread.size(); ++k) {
    log << "\n  " << unread[k].head;
    if (lines[k] > 0) log << " (line " << lines[k] << ")";
    log << ": " << unread[k].note;
  }
  log << "[end-entry]";
}
