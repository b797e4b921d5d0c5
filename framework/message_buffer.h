#pragma once
// The doubles of one message, kept between exchanges. Taking a new size
// never fills them: every exchange writes each double before it is read
// (the sender packs them, the receive fills them), and a halo exchange of a
// few rows takes place many times a step.

#include <cstddef>
#include <memory>

class MessageBuffer {
 public:
  // The room grows when the message does, and is kept when it shrinks.
  void Resize(std::size_t size) {
    if (size > room_) {
      data_ = std::make_unique_for_overwrite<double[]>(size);
      room_ = size;
    }
    size_ = size;
  }
  double* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<double[]> data_;
  std::size_t size_ = 0, room_ = 0;
};
