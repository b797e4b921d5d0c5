#pragma once
// The time-step control of one call of the surface routing: sub-steps of
// the Courant length between the shortest and longest allowed, the refresh
// index of the full velocity recomputation, and the elapsed time.

namespace surface_routing {

class SubStepClock {
 public:
  // tIn the inner step, dtMin and dtMax the bounds (s); implicit: the
  // implicit method, whose first sub-step runs before the Courant step is
  // known.
  SubStepClock(double tIn, double dtMin, double dtMax, bool implicit);

  bool Running() const { return tIn_ - dtMin_ / 2 > elapsed_; }
  int Counter() const { return k_; }
  int Refresh() const { return refresh_; }
  int Intervals() const { return intervals_; }
  double Step() const { return dt_; }
  double Elapsed() const { return elapsed_; }
  // The length the current sub-step runs with, s.
  double Length() const;
  // In sub-step 0, after the sub-step's numerics: tau the global Courant
  // minimum (1e36 when nothing moves).
  void Control(double tau);
  // In every sub-step after Control.
  void UpdateRefresh();
  void Advance();

 private:
  double tIn_, dtMin_, dtMax_;
  bool implicit_;
  double dt_;
  double elapsed_ = 0;
  int k_ = 0, refresh_ = 0, intervals_ = 0;
};

}  // namespace surface_routing
