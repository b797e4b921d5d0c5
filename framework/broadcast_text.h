#pragma once
// A text or an answer of one process on every process.

#include <cstdint>
#include <string>

#include "framework/parallel.h"

// The root's text on every process; collective.
inline std::string BroadcastText(const std::string& text, int root) {
  std::uint64_t bytes = text.size();
  Parallel::Broadcast(&bytes, sizeof bytes, root);
  std::string shared = text;
  shared.resize(bytes);
  Parallel::Broadcast(shared.data(), bytes, root);
  return shared;
}

// The root's yes or no on every process; collective where there are
// several.
inline bool BroadcastAnswer(bool answer, int root) {
  int word = answer ? 1 : 0;
  if (Parallel::Size() > 1) Parallel::Broadcast(&word, sizeof word, root);
  return word != 0;
}
