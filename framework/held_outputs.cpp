#include "framework/held_outputs.h"

#include <utility>
#include <vector>

namespace held_outputs {

namespace {

struct Held {
  bool holding = false;
  std::vector<std::function<void()>> writes;
};

Held& State() {
  static Held held;
  return held;
}

}  // namespace

void Hold() {
  State().holding = true;
  State().writes.clear();
}

void Release() {
  Held& held = State();
  held.holding = false;
  // After a write that fails the others are dropped with the run.
  const std::vector<std::function<void()>> writes = std::exchange(held.writes, {});
  for (const std::function<void()>& write : writes) write();
}

void Drop() {
  State().holding = false;
  State().writes.clear();
}

void Write(std::function<void()> write) {
  Held& held = State();
  if (held.holding)
    held.writes.push_back(std::move(write));
  else
    write();
}

}  // namespace held_outputs
