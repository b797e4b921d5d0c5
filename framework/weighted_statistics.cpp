#include "framework/weighted_statistics.h"

#include <cmath>

#include "framework/model_types.h"

void WeightedStatistics::Add(double value, double weight) {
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
    const double variance = (sumSquares_ - sum_ * sum_ / weightSum_) / (weightSum_ - 1);
    // Rounding can make a zero variance slightly negative.
    deviation = variance > 0 ? std::sqrt(variance) : 0;
  } else {
    deviation = kNodata;
  }
}
