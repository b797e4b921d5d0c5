/*
 * Keeps a buffer per peer and direction, with counters marking how far it is filled and exchanged.
 * Begin resets the counters, sends post what lies between done and filled, and receives append at
 * done. End must close a round before Begin starts the next, since posted sends still point into
 * the buffers.
 */
#include "framework/slot_streams.h"

#include <algorithm>

SlotStreams::SlotStreams(const std::vector<std::size_t>& outgoing,
                         const std::vector<std::vector<int>>& awaited, int tag)
    : out_(outgoing.size()), in_(awaited.size()), tag_(tag) {
  Parallel::RequestList flags;
  const int flagTag = tag_ + 1;
  for (std::size_t p = 0; p < awaited.size(); ++p) {
    in_[p].values.resize(awaited[p].size());
    if (awaited[p].empty()) continue;
    receivingFrom_.push_back(static_cast<int>(p));
    flags.PostSend(awaited[p].data(), awaited[p].size(), static_cast<int>(p), flagTag);
  }
  for (std::size_t p = 0; p < outgoing.size(); ++p) {
    out_[p].values.resize(outgoing[p]);
    out_[p].awaited.resize(outgoing[p]);
    out_[p].full.resize(outgoing[p]);
    if (outgoing[p] == 0) continue;
    sendingTo_.push_back(static_cast<int>(p));
    flags.PostReceive(out_[p].awaited.data(), outgoing[p], static_cast<int>(p), flagTag);
  }
  // The sends read the caller's awaited and the receives write into out_, so both must stay in
  // place until here.
  flags.WaitAll();
}

void SlotStreams::Begin() {
  for (Stream& s : out_) {
    std::fill(s.full.begin(), s.full.end(), 0);
    s.filled = s.done = 0;
    s.urgent = false;
  }
  for (Stream& s : in_) s.done = 0;
}

// With slots 0 and 2 full, filled stays at 1; putting slot 1 moves it to 3, and one awaited flag
// among the slots passed makes the stream urgent.
void SlotStreams::Advance(Stream& s) {
  for (; s.filled < s.full.size() && s.full[s.filled]; ++s.filled)
    s.urgent = s.urgent || s.awaited[s.filled] != 0;
}

void SlotStreams::SendAwaited() {
  for (int p : sendingTo_) {
    Stream& s = out_[static_cast<std::size_t>(p)];
    if (s.urgent) Send(p, s);
  }
}

void SlotStreams::Send(int peer, Stream& s) {
  // A sent slot is never written again in the round, so the message's
  // values stay as they are until End has waited for it.
  const std::size_t n = s.filled - s.done;
  sends_.PostSend(s.values.data() + s.done, n, peer, tag_);
  s.done = s.filled;
  s.urgent = false;
}

void SlotStreams::SendAll() {
  for (int p : sendingTo_) {
    Stream& s = out_[static_cast<std::size_t>(p)];
    if (s.filled > s.done) Send(p, s);
  }
}

std::size_t SlotStreams::Take(int peer, Stream& s) {
  const std::size_t n =
      Parallel::ReceiveUpTo(s.values.data() + s.done, s.values.size() - s.done, peer, tag_);
  s.done += n;
  return n;
}

// Loops because a message may end before slot: for slot 5 with done at 2, messages of 3 and 2
// values bring done to 5, then 7.
void SlotStreams::Await(int peer, Stream& s, std::size_t slot) {
  SendAll();
  while (slot >= s.done) Take(peer, s);
}

void SlotStreams::End() {
  SendAll();
  for (int p : receivingFrom_) {
    Stream& s = in_[static_cast<std::size_t>(p)];
    // A complete stream is skipped, or the wait could take a message of the peer's next round. The
    // subtraction cannot wrap, as receivingFrom_ lists only streams with slots.
    if (!Complete(s)) Await(p, s, s.values.size() - 1);
  }
  sends_.WaitAll();
}
