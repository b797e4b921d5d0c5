#pragma once
// Every section of the control file that a program reads: its name, the
// programs that read it and when they read it. The set-up names the
// sections of a control file that nothing read against this table, and the
// control-file reference of the users is its text.

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The programs, as a set of bits: kalmovzo and kalmompi run the Richards
// soil model, kalmovco TOPMODEL.
enum SectionPrograms : unsigned {
  kRichardsProgram = 1,
  kTopmodelProgram = 2,
  kBothPrograms = kRichardsProgram | kTopmodelProgram,
};

struct KnownSection {
  // "[snow_model]"; a name formed from the run's own entries holds its
  // placeholder: "<n>" stands for a number, "<input name>" for a name of
  // [meteo_names].
  std::string_view name;
  SectionPrograms programs;
  // "always", or the setting that makes a reader seek it; "<n>" stands for
  // the number of a formed name.
  std::string_view readWhen;
};

std::span<const KnownSection> KnownSections();

// The entry the head of a section matches: a fixed name whole, a formed
// one with digits for "<n>" or one of the input names for "<input name>".
// Null for a head no program reads.
const KnownSection* FindKnownSection(std::string_view head,
                                     std::span<const std::string> inputNames);

// A formed name with its placeholder filled: "[abstraction_rule_reservoir_"
// "<n>]" with "3" gives "[abstraction_rule_reservoir_3]".
std::string FormedSectionName(std::string_view name, std::string_view filling);
// When the section of the head is read, its number filled in: "when
// [routing_model] is on and a description holds the reservoir SP 3".
std::string ReadWhen(const KnownSection& section, std::string_view head);
