#pragma once
// The parameters of a day for a class of cells: one land-use layer, one land
// use whose values follow the altitude alone and one list of shifted
// fixpoints. Neighbouring cells mostly share a class, so the daily update asks
// the land use once a class instead of once a cell and parameter; a cell of a
// new class is asked as before, with its own coordinates for any message.
// One object per thread, for one day.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tables/landuse_record.h"

class LanduseDayClasses {
 public:
  // The parameters that the land use's bits select; the others stay unset.
  struct Values {
    double albedo = 0, evaporation = 0, root = 0, lai = 0, coverage = 0, canopy = 0,
           interception = 0, roughness = 0;
  };

  // The class last met for a layer and land use.
  class Slot {
   public:
    const Values& values() const { return values_; }
    // The start and stop of the balance period, asked only when a cell needs them.
    template <typename Ask>
    double Start(Ask&& ask) {
      if (!start_) start_ = ask();
      return *start_;
    }
    template <typename Ask>
    double Stop(Ask&& ask) {
      if (!stop_) stop_ = ask();
      return *stop_;
    }

   private:
    friend class LanduseDayClasses;
    std::vector<double> shifted_;
    bool filled_ = false;
    Values values_;
    std::optional<double> start_, stop_;
  };

  LanduseDayClasses(int layers, int landuses, int maxFixpoints)
      : landuses_(static_cast<std::size_t>(landuses) + 1),
        slots_((static_cast<std::size_t>(layers) + 1) * landuses_),
        candidate_(static_cast<std::size_t>(std::max(maxFixpoints, 1))) {
    for (Slot& s : slots_) s.shifted_.resize(candidate_.size());
  }

  // The slot of the class of a cell of that altitude whose layer holds the
  // land use at that position; ask() gives the values of a class not met last.
  template <typename Ask>
  Slot& Find(int layer, int position, const LanduseRecord& use, double altitude, Ask&& ask) {
    Slot& s =
        slots_[static_cast<std::size_t>(layer) * landuses_ + static_cast<std::size_t>(position)];
    const auto n = static_cast<std::size_t>(std::max(use.fixpointCount, 0));
    use.AltitudeClass(altitude, candidate_);
    // Bit for bit, so that only lists that give the same values match.
    const auto same = [](double a, double b) {
      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    if (s.filled_ &&
        std::equal(candidate_.begin(), candidate_.begin() + n, s.shifted_.begin(), same))
      return s;
    s.filled_ = false;  // until ask() has returned
    s.values_ = ask();
    std::copy_n(candidate_.begin(), n, s.shifted_.begin());
    s.start_.reset();
    s.stop_.reset();
    s.filled_ = true;
    return s;
  }

 private:
  std::size_t landuses_;
  std::vector<Slot> slots_;
  std::vector<double> candidate_;
};
