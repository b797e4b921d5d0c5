/*
 * Accumulates weighted sums and extremes in Add, derives mean and deviation from them in Get, and
 * lets Save and Restore carry the raw numbers to another instance that goes on adding.
 */
#include "framework/weighted_statistics.h"

#include <cmath>

#include "framework/model_types.h"

void WeightedStatistics::Add(double value, double weight) {
  // Written as a negated comparison so that a NaN value is passed over too.
  if (!(value > resetValue_ + 1)) return;
  weightSum_ += weight;
  sum_ += value * weight;
  sumSquares_ += weight * value * value;
  if (first_) {
    minimum_ = maximum_ = value;
    first_ = false;
  } else if (value < minimum_) {
    minimum_ = value;
  } else if (value > maximum_) {
    maximum_ = value;
  }
}

void WeightedStatistics::Get(double& weightSum, double& minimum, double& maximum, double& sum,
                             double& mean, double& deviation) const {
  weightSum = weightSum_;
  minimum = minimum_;
  maximum = maximum_;
  sum = sum_;
  mean = weightSum_ > 0 ? sum_ / weightSum_ : kNodata;
  if (weightSum_ > 2) {
    // The weight sum stands in for the count: values 1, 2, 3 of weight 1 give (14 - 36 / 3) / 2 =
    // 1.
    const double variance = (sumSquares_ - sum_ * sum_ / weightSum_) / (weightSum_ - 1);
    // Rounding can make a zero variance slightly negative.
    deviation = variance > 0 ? std::sqrt(variance) : 0;
  } else {
    deviation = kNodata;
  }
}

WeightedStatistics::State WeightedStatistics::Save() const {
  return {weightSum_, minimum_, maximum_, sum_, sumSquares_, first_ ? 1.0 : 0.0};
}

void WeightedStatistics::Restore(const State& state) {
  weightSum_ = state[0];
  minimum_ = state[1];
  maximum_ = state[2];
  sum_ = state[3];
  sumSquares_ = state[4];
  first_ = state[5] != 0;
}
