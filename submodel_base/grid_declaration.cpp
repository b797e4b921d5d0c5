#include "submodel_base/grid_declaration.h"

#include <algorithm>

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // The last '*' seen and the text position it was tried at: on a mismatch
  // it takes one more character (no recursion, linear in practice).
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> CouplingAlternatives(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t bar = name.find('|', at);
    parts.push_back(name.substr(at, bar == std::string_view::npos ? bar : bar - at));
    if (bar == std::string_view::npos) return parts;
    at = bar + 1;
  }
}

bool GridDeclaration::Covers(std::string_view internalName) const {
  return std::ranges::any_of(CouplingAlternatives(name), [internalName](std::string_view a) {
    return GlobMatches(a, internalName);
  });
}
