#pragma once
// The sections of a control file that nothing read, named at the end of the
// set-up in one WARNING with the known sections they resemble: a head typed
// otherwise ([LayeredSnowmodel]) ran the model without its settings.

#include <span>
#include <string>
#include <vector>

#include "application/known_sections.h"
#include "framework/section_search.h"

class DiagnosticsLog;

struct UnreadSection {
  std::string head;
  // What the warning says of it: the known names it resembles, or when its
  // readers seek it.
  std::string note;
};

// The heads that no search found, in file order, without those that only
// the other program reads.
std::vector<UnreadSection> UnreadSections(const std::vector<std::string>& heads,
                                          const std::vector<SoughtSection>& sought,
                                          SectionPrograms program,
                                          std::span<const std::string> inputNames);

// Names the unread sections of the expanded copy that the run read, with
// their lines in the control file the user gave. Collective: a section
// that any process found counts as read; process 0 logs.
void WarnUnreadSections(DiagnosticsLog& log, const std::string& controlFile,
                        const std::string& expandedCopy, const std::vector<SoughtSection>& sought,
                        SectionPrograms program, std::span<const std::string> inputNames);
