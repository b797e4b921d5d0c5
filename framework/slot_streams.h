#pragma once
// Values that processes hand each other in an order both ends know: every
// value has its place (slot) in the stream from one process to another, so
// a receiver can use a value as soon as its slot arrived, whatever the
// messages it came in. A sender may fill the slots of a stream in any
// order; they go out in order: when the sender asks, as far as they are
// filled from the first one on and hold one that the receiver awaits, or
// with a later message, or at the end of the round. A process that waits
// for slots first sends everything that can go: when every slot is awaited
// only by work that the slot's own filling had to precede, the processes
// waiting on each other always come to one that can go on.
//
// Rounds are collective between the processes that hand each other slots.
// A round receives every slot before it ends, and a receiver takes from a
// peer only while its stream of the round is incomplete: the peer's
// messages of a later round wait behind them, so a process may run rounds
// ahead of those it sends to.

#include <cstddef>
#include <vector>

#include "framework/parallel.h"

class SlotStreams {
 public:
  // outgoing[p]: the number of slots to process p; awaited[p]: one flag per
  // slot from process p, nonzero when this process may wait for it during
  // a round rather than take it in at the end. tag and the tag after it
  // set the messages apart from every other exchange. Collective: every
  // sender learns which of its slots are awaited.
  SlotStreams(const std::vector<std::size_t>& outgoing,
              const std::vector<std::vector<int>>& awaited, int tag);
  SlotStreams(const SlotStreams&) = delete;
  SlotStreams& operator=(const SlotStreams&) = delete;

  // A new round: every slot empty.
  void Begin();
  // Fills slot slot of the stream to peer; it goes out with the next
  // SendAwaited once the slots before it are filled.
  void Put(int peer, std::size_t slot, double value) {
    Stream& s = out_[static_cast<std::size_t>(peer)];
    s.values[slot] = value;
    s.full[slot] = 1;
    if (slot == s.filled) Advance(s);
  }
  // Sends the filled slots from the first one on of every stream that
  // holds an awaited one.
  void SendAwaited();
  // Slot slot of the stream from peer, received when it had not come yet.
  double Get(int peer, std::size_t slot) {
    Stream& s = in_[static_cast<std::size_t>(peer)];
    if (slot >= s.done) Await(peer, s, slot);
    return s.values[slot];
  }
  // Takes in the messages of the round that have come, each as
  // arrived(peer, first slot, end of its slots); with wait, sends what can
  // go and waits for one first. Returns whether any came.
  template <typename OnArrival>
  bool Receive(bool wait, OnArrival arrived);
  // Sends what is left, receives what is still on its way and waits until
  // every message has gone.
  void End();

 private:
  struct Stream {
    std::vector<double> values;
    std::vector<int> awaited;  // sending: the receiver's flags
    std::vector<char> full;    // sending: the slots filled this round
    std::size_t filled = 0;    // sending: every slot before it is filled
    std::size_t done = 0;      // slots sent, or received
    bool urgent = false;       // sending: an awaited slot waits to go
  };
  void Advance(Stream& s);
  void Send(int peer, Stream& s);
  void SendAll();
  std::size_t Take(int peer, Stream& s);
  bool Complete(const Stream& s) const { return s.done == s.values.size(); }
  void Await(int peer, Stream& s, std::size_t slot);

  std::vector<Stream> out_, in_;
  // The peers of the streams that hold slots, in ascending rank.
  std::vector<int> sendingTo_, receivingFrom_;
  int tag_;
  Parallel::RequestList sends_;
};

template <typename OnArrival>
bool SlotStreams::Receive(bool wait, OnArrival arrived) {
  if (wait) SendAll();
  bool any = false, open = true;
  while (open && !any) {
    open = false;
    for (int peer : receivingFrom_) {
      Stream& s = in_[static_cast<std::size_t>(peer)];
      while (!Complete(s) && Parallel::Arrived(peer, tag_)) {
        const std::size_t first = s.done;
        arrived(peer, first, first + Take(peer, s));
        any = true;
      }
      open = open || !Complete(s);
    }
    open = open && wait;
  }
  return any;
}
