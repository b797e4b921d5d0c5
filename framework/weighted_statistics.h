#pragma once
// Weighted statistics of the values of a grid, as the header of a binary
// grid file carries them: weight sum, minimum, maximum, sum, mean and
// standard deviation. Values not above the reset value + 1 (nodata) are
// passed over.

#include <array>

class WeightedStatistics {
 public:
  // The running sums and extremes as numbers, so that another process can
  // go on adding where this one stopped, in the same order of additions.
  using State = std::array<double, 6>;

  explicit WeightedStatistics(double resetValue) : resetValue_(resetValue) {}

  void Add(double value, double weight);
  // The mean is nodata without weight, the deviation with a weight sum of
  // 2 or less.
  void Get(double& weightSum, double& minimum, double& maximum, double& sum, double& mean,
           double& deviation) const;
  State Save() const;
  void Restore(const State& state);

 private:
  double resetValue_;
  double weightSum_ = 0, minimum_ = 0, maximum_ = 0, sum_ = 0, sumSquares_ = 0;
  bool first_ = true;
};
