#pragma once
// A value everyone reads as a field and only its owner writes. It sits in
// place, so a read in a cell loop costs what a plain field's does, where a
// reference view would add a load.

#include <cstddef>

template <typename T, typename Owner>
class ReadOnly {
 public:
  ReadOnly() = default;
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;

  operator T() const { return value_; }
  decltype(auto) operator[](std::ptrdiff_t i) const { return value_[i]; }

 private:
  friend Owner;
  ReadOnly& operator=(T value) {
    value_ = value;
    return *this;
  }
  T value_{};
};
