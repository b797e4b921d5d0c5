#pragma once
// The texts of a per-subbasin parameter table's read errors, which every
// module that reads such a table (group rule: a code line, then one line of
// values per parameter) shares.

#include <string_view>

inline constexpr std::string_view kSubbasinTableBanner = "\n-----------------error------------\n";
// Appended to every read error of such a table: how groups of subbasins
// share the parameters of their first code.
inline constexpr std::string_view kSubbasinGroupRuleText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";
