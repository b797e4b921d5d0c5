/*
 * Ranks known names by their edit distance to a misspelt one and words the result for a message.
 * ClosestNames measures each known name other than the name itself with NameDistance, keeps the
 * near ones, sorts them and cuts the list; NameList joins such a list.
 */
#include "framework/closest_names.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace {

bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// A name of one or two letters is held by too many others to point at one.
constexpr std::size_t kShortestHeld = 3;

bool HoldsWhole(std::string_view longer, std::string_view shorter) {
  if (shorter.size() < kShortestHeld || shorter.size() > longer.size()) return false;
  return std::search(longer.begin(), longer.end(), shorter.begin(), shorter.end(), SameLetter) !=
         longer.end();
}

}  // namespace

int NameDistance(std::string_view a, std::string_view b) {
  // Three rows of the optimal-string-alignment table: the swap of two
  // neighbours reads two rows back.
  const std::size_t n = b.size();
  std::vector<int> before(n + 1), previous(n + 1), current(n + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= n; ++j) {
      const int cost = SameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // "ab" against "ba" costs 1 here, before[0] + 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && SameLetter(a[i - 1], b[j - 2]) && SameLetter(a[i - 2], b[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // After both swaps before holds row i - 1, previous row i, and current the oldest row, which
    // the next pass overwrites.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

std::vector<std::string> ClosestNames(std::string_view name,
                                      std::span<const std::string_view> known, int count) {
  struct Near {
    int distance;
    std::size_t order;
  };
  std::vector<Near> near;
  for (std::size_t k = 0; k < known.size(); ++k) {
    const std::string_view other = known[k];
    if (other == name) continue;
    const int distance = NameDistance(name, other);
    const int longer = static_cast<int>(std::max(name.size(), other.size()));
    const bool holds = HoldsWhole(name, other) || HoldsWhole(other, name);
    // The third is tested in whole numbers: ksat against ksat_old has distance 4, and 12 > 8, so
    // only holds lets it in.
    if ((3 * distance <= longer || holds)) near.push_back({distance, k});
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const Near& a, const Near& b) { return a.distance < b.distance; });
  std::vector<std::string> names;
  for (const Near& n : near) {
    // Counted after repeats are dropped, so a name listed twice in known takes one place.
    if (static_cast<int>(names.size()) == count) break;
    const std::string candidate(known[n.order]);
    if (std::find(names.begin(), names.end(), candidate) == names.end()) names.push_back(candidate);
  }
  return names;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give "a or b", without a comma.
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}
