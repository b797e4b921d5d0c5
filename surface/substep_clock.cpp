#include "surface/substep_clock.h"

#include <cmath>

namespace surface_routing {

SubStepClock::SubStepClock(double tIn, double dtMin, double dtMax, bool implicit)
    : tIn_(tIn), dtMin_(dtMin), dtMax_(dtMax), implicit_(implicit), dt_(dtMin) {}

double SubStepClock::Length() const {
  if (!implicit_) return dt_;
  if (k_ == 0) return dtMin_;
  // The implicit method ends its call exactly at the inner step's end: a
  // sub-step that would end past it, or too close to it, is cut there.
  if (elapsed_ + dt_ > tIn_ - dtMin_ / 2) return tIn_ - elapsed_;
  return dt_;
}

void SubStepClock::Control(double tau) {
  dt_ = tIn_ / (std::trunc(tIn_ / tau) + 1);
  if (dt_ < dtMin_)
    dt_ = dtMin_;
  else if (dt_ > dtMax_)
    dt_ = dtMax_;
  intervals_ = static_cast<int>(std::trunc(tIn_ / dt_)) + 1;
}

void SubStepClock::UpdateRefresh() {
  if (k_ == refresh_) refresh_ = static_cast<int>(std::trunc(k_ + intervals_ / (tIn_ / dtMax_)));
}

void SubStepClock::Advance() {
  elapsed_ += implicit_ ? Length() : dt_;
  ++k_;
}

}  // namespace surface_routing
