#pragma once
// A text of one process on every process.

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
