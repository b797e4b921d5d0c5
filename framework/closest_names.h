#pragma once
// The known names a misspelt one most resembles, for the messages that refuse
// or name an unknown key, keyword or section: a user who typed
// "LayeredSnowmodel" or "ksat_old" is told which names were meant.

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Edits (insert, delete, replace, swap of neighbours) between a and b,
// letters compared without case.
int NameDistance(std::string_view a, std::string_view b);

// The known names nearest to name, nearest first (ties in the order given), at
// most count of them: those within a third of the longer name's length in
// edits (one that differs only in case first), or that hold the other whole
// (ksat in ksat_old). None when nothing is near; name itself is never given.
std::vector<std::string> ClosestNames(std::string_view name,
                                      std::span<const std::string_view> known, int count = 3);

// "a, b or c"; "" for none.
std::string NameList(const std::vector<std::string>& names);
