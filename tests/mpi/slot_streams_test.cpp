// Slot streams between neighbouring processes: slots filled in any order
// arrive in their places, the awaited ones during the round and the others
// at its end, round after round; a chain of hand-overs that goes back and
// forth between two processes ends, since a process sends what it filled
// before it waits; and a sender rounds ahead of its receiver gets every
// round's slots into that round.
#include "framework/slot_streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "framework/parallel.h"

namespace {

constexpr int kTag = 27100;

double Value(int from, int to, std::size_t slot, int round) {
  return 1e6 * round + 1000.0 * from + 10.0 * to + static_cast<double>(slot) / 8;
}

}  // namespace

TEST(MpiExchange, SlotsArriveInTheirPlacesWhateverTheOrderTheyAreFilledIn) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  if (P == 1) GTEST_SKIP() << "no neighbour to hand slots to";
  // 40 slots to each neighbour in the line of ranks; the even ones are
  // awaited.
  constexpr std::size_t kSlots = 40;
  std::vector<int> peers;
  for (int peer : {rank - 1, rank + 1})
    if (peer >= 0 && peer < P) peers.push_back(peer);
  std::vector<std::size_t> outgoing(static_cast<std::size_t>(P), 0);
  std::vector<std::vector<int>> awaited(static_cast<std::size_t>(P));
  for (int peer : peers) {
    outgoing[static_cast<std::size_t>(peer)] = kSlots;
    for (std::size_t s = 0; s < kSlots; ++s)
      awaited[static_cast<std::size_t>(peer)].push_back(s % 2 == 0);
  }
  SlotStreams streams(outgoing, awaited, kTag);
  // The rounds follow each other with no other exchange between them: a
  // process may start the next one while its neighbour still ends this one.
  for (int round = 1; round <= 3; ++round) {
    streams.Begin();
    for (int peer : peers)
      for (std::size_t s = kSlots; s-- > 0;) streams.Put(peer, s, Value(rank, peer, s, round));
    const Parallel::Traffic before = Parallel::SentSoFar();
    streams.SendAwaited();
    std::vector<std::size_t> arrived(static_cast<std::size_t>(P), 0);
    std::size_t awaitedSlots = 0;
    while (awaitedSlots < peers.size() * kSlots / 2)
      streams.Receive(true, [&](int peer, std::size_t first, std::size_t end) {
        // Messages bring the slots in order, each after the last.
        EXPECT_EQ(first, arrived[static_cast<std::size_t>(peer)]);
        arrived[static_cast<std::size_t>(peer)] = end;
        for (std::size_t s = first; s < end; ++s) awaitedSlots += s % 2 == 0;
      });
    for (int peer : peers)
      for (std::size_t s = 0; s < kSlots; ++s)
        ASSERT_EQ(streams.Get(peer, s), Value(peer, rank, s, round)) << peer << " " << s;
    streams.End();
    const Parallel::Traffic after = Parallel::SentSoFar();
    EXPECT_GE(after.messages - before.messages, peers.size());
    EXPECT_EQ(after.bytes - before.bytes, peers.size() * kSlots * sizeof(double));
  }
}

TEST(MpiExchange, SlotHandOversBackAndForthEnd) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  if (P == 1) GTEST_SKIP() << "no neighbour to hand slots to";
  // Processes 0 and 1 pass a running sum to each other 25 times each way;
  // slot k of either stream holds the sum after the k-th hand-over from
  // that side. Every slot is awaited; nobody sends before it waits.
  constexpr std::size_t kTurns = 25;
  const bool playing = rank < 2;
  const int other = 1 - rank;
  std::vector<std::size_t> outgoing(static_cast<std::size_t>(P), 0);
  std::vector<std::vector<int>> awaited(static_cast<std::size_t>(P));
  if (playing) {
    outgoing[static_cast<std::size_t>(other)] = kTurns;
    awaited[static_cast<std::size_t>(other)].assign(kTurns, 1);
  }
  SlotStreams streams(outgoing, awaited, kTag);
  streams.Begin();
  double sum = 0;
  std::size_t got = 0;
  for (std::size_t turn = 0; playing && turn < kTurns; ++turn) {
    if (rank == 1) {
      while (got <= turn)
        streams.Receive(true, [&got](int, std::size_t, std::size_t end) { got = end; });
      sum = streams.Get(other, turn);
    }
    sum += rank + 1;
    streams.Put(other, turn, sum);
    if (rank == 0) sum = streams.Get(other, turn);
  }
  streams.End();
  if (playing) {
    EXPECT_EQ(sum, 3.0 * kTurns);
  }
}

TEST(MpiExchange, SlotSenderRoundsAheadOfItsReceiverKeepTheirPlaces) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  if (P == 1) GTEST_SKIP() << "no neighbour to hand slots to";
  // Process 1 hands process 0 ten slots a round and runs all its rounds
  // before process 0 starts its first: small messages go out without their
  // receiver. Process 0 then looks for more after every round's slots are
  // in; the later rounds' messages must stay for their rounds.
  constexpr std::size_t kSlots = 10;
  constexpr int kRounds = 4, kDoneTag = kTag + 5;
  std::vector<std::size_t> outgoing(static_cast<std::size_t>(P), 0);
  std::vector<std::vector<int>> awaited(static_cast<std::size_t>(P));
  if (rank == 1) outgoing[0] = kSlots;
  if (rank == 0) awaited[1].assign(kSlots, 1);
  SlotStreams streams(outgoing, awaited, kTag);
  double done = 0;
  if (rank == 1) {
    for (int round = 1; round <= kRounds; ++round) {
      streams.Begin();
      for (std::size_t s = 0; s < kSlots; ++s) streams.Put(0, s, Value(1, 0, s, round));
      streams.End();
    }
    Parallel::Send(&done, 1, 0, kDoneTag);
  }
  if (rank != 0) return;
  Parallel::Receive(&done, 1, 1, kDoneTag);
  for (int round = 1; round <= kRounds; ++round) {
    streams.Begin();
    for (std::size_t s = 0; s < kSlots; ++s)
      ASSERT_EQ(streams.Get(1, s), Value(1, 0, s, round)) << round << " " << s;
    EXPECT_FALSE(streams.Receive(false, [round](int, std::size_t first, std::size_t) {
      ADD_FAILURE() << "round " << round << " took slots from " << first << " on again";
    }));
    streams.End();
  }
}
