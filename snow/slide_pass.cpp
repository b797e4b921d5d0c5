#include "snow/slide_pass.h"

#include <algorithm>

#include "framework/cell_loop.h"

namespace {

// The slide streams' messages, apart from every other exchange: this tag
// and the two after it.
constexpr int kSlideTag = 29301;
// Steps of the walk between two looks at the streams: awaited slots wait
// this long at most before they go, a few to a message.
constexpr int kLookEvery = 512;

// The slot of a neighbour that gets no share. What a neighbour gets is a
// share of snow, never below 0.
constexpr double kNoShare = -1;

// The cell's shares of its neighbours, normalised to 1; false when none
// takes anything.
bool Shares(const SlideGrids& g, const SlideOrder::Cell& cell, double share[4]) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    share[k] = (cell.passesTo >> k & 1u) != 0 ? g.fraction[k][cell.row][cell.column] : 0;
    sum += share[k];
  }
  if (!(sum > 0)) return false;
  for (int k = 0; k < 4; ++k) share[k] /= sum;
  return true;
}

// Takes the sliding share off a pack; the liquid keeps its part of the total.
double TakeSlide(const SlidePack& p, int r, int c, double fraction) {
  const double total = p.total[r][c];
  const double left = total * (1 - fraction);
  p.liquid[r][c] = p.liquid[r][c] / total * left;
  p.solid[r][c] = left - p.liquid[r][c];
  p.total[r][c] = left;
  return total * fraction;
}

void AddToPack(const SlidePack& p, int r, int c, double amount) {
  const double total = p.total[r][c];
  if (total > 0) {
    const double grown = total + amount;
    p.liquid[r][c] = p.liquid[r][c] / total * grown;
    p.solid[r][c] = grown - p.liquid[r][c];
    p.total[r][c] = grown;
    return;
  }
  p.liquid[r][c] = 0;
  p.total[r][c] = p.solid[r][c] = amount;
}

double GlacierFraction(const SlideGrids& g, int r, int c) {
  return g.glacier ? std::clamp(g.glacier[r][c], 0.0, 1.0) : 0.0;
}

// What starts to slide from the cell: the share of each pack weighted by
// the part of the cell it covers.
double StartSlide(const SlideGrids& g, int r, int c, double u, const SlideParameters& p) {
  const bool glacierSnow = g.glacierPack.total && g.glacierPack.total[r][c] > 0;
  if (!(g.pack.total[r][c] > 0 || glacierSnow) || !(g.slope[r][c] >= p.minSlideSlope)) return 0;
  double input = 0;
  if (u < 1 && g.pack.total[r][c] > 0) input = TakeSlide(g.pack, r, c, p.slideMassFrac) * (1 - u);
  if (glacierSnow && u > 0) input += TakeSlide(g.glacierPack, r, c, p.slideMassFrac) * u;
  return input;
}

// The cell takes its part up to what it can hold; the rest moves on from
// it when it is visited.
void Receive(const SlideGrids& g, int r, int c, double part) {
  const double room = g.maxDeposition[r][c] - g.deposition[r][c];
  if (part <= room) {
    g.deposition[r][c] += part;
    return;
  }
  g.mobileMass[r][c] += part - room;
  g.deposition[r][c] = g.maxDeposition[r][c];
}

// The awaited slots of every stream from another process.
std::vector<std::vector<int>> AwaitedSlots(const SlideOrder& order) {
  std::vector<std::vector<int>> awaited;
  for (const std::vector<int>& visits : order.SlotVisits()) {
    awaited.emplace_back(visits.size());
    std::transform(visits.begin(), visits.end(), awaited.back().begin(),
                   [](int visit) { return visit >= 0 ? 1 : 0; });
  }
  return awaited;
}

}  // namespace

void FillMaxDeposition(Grid maxDeposition, ConstGrid zone, ConstGrid slope, RowRange rows,
                       int ncols, double nodata, double maxSlope, double factor) {
  ForEachRow(nullptr, rows, [=](int r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!zone[r] || zone[r][c] == nodata) {
        maxDeposition[r][c] = nodata;
        continue;
      }
      const double s = slope[r][c];
      maxDeposition[r][c] = s >= maxSlope ? 0 : std::max(0.0, (1 - s / maxSlope) * factor);
    }
  });
}

SlidePass::SlidePass(const SlideLayout& layout)
    : order_(layout),
      streams_(order_.OutgoingSlots(), AwaitedSlots(order_), kSlideTag),
      nextIncoming_(order_.ArrivalCells().size()),
      waiting_(order_.Cells().size()) {}

void SlidePass::TakeArrivals(const SlideGrids& g, int arrivals, int upTo) {
  const SlideOrder::Arrivals& a = order_.ArrivalCells()[static_cast<std::size_t>(arrivals)];
  const SlideOrder::Cell& cell = order_.Cells()[static_cast<std::size_t>(a.place)];
  const std::vector<SlideOrder::Incoming>& slots = order_.IncomingSlots();
  int& next = nextIncoming_[static_cast<std::size_t>(arrivals)];
  for (; next < a.end && slots[static_cast<std::size_t>(next)].due <= upTo; ++next) {
    const SlideOrder::Incoming& s = slots[static_cast<std::size_t>(next)];
    const double part = streams_.Get(s.peer, static_cast<std::size_t>(s.slot));
    if (part != kNoShare) Receive(g, cell.row, cell.column, part);
  }
}

void SlidePass::Visit(const SlideGrids& g, int place, const SlideParameters& p) {
  const std::vector<SlideOrder::Cell>& cells = order_.Cells();
  const SlideOrder::Cell& cell = cells[static_cast<std::size_t>(place)];
  const int r = cell.row, c = cell.column;
  double share[4];
  const bool passes = Shares(g, cell, share);
  const double input = StartSlide(g, r, c, GlacierFraction(g, r, c), p);
  g.inputMass[r][c] = input;
  // What reached the cell from above before it moves on.
  if (cell.arrivals >= 0) TakeArrivals(g, cell.arrivals, place);
  const double moving = passes ? input + g.mobileMass[r][c] : 0;
  g.mobileMass[r][c] = passes ? 0 : g.mobileMass[r][c] + input;
  const SlideOrder::ForeignLink* link =
      cell.foreign >= 0 ? &order_.ForeignLinks()[static_cast<std::size_t>(cell.foreign)] : nullptr;
  for (int k = 0; k < 4; ++k) {
    if ((cell.passesTo >> k & 1u) == 0) continue;
    const int n = cell.neighbour[k];
    const bool gets = passes && share[k] > 0;
    if (n == SlideOrder::kForeign) {
      streams_.Put(link->peer, static_cast<std::size_t>(link->slot),
                   gets ? moving * share[k] : kNoShare);
      ++link;
      continue;
    }
    if (!gets) continue;
    if (cell.arrivalsBeside >> k & 1u)
      TakeArrivals(g, cells[static_cast<std::size_t>(n)].arrivals, place);
    Receive(g, r + SlideOrder::kRowStep[k], c + SlideOrder::kColumnStep[k], moving * share[k]);
  }
}

void SlidePass::Hold(int place) {
  order_.EachTouched(place, [this, place](int cell) {
    if (const int next = order_.NextVisit(cell, place); next >= 0) ++waiting_[next];
  });
}

void SlidePass::Free(int place) {
  order_.EachTouched(place, [this, place](int cell) {
    if (const int next = order_.NextVisit(cell, place); next >= 0) Done(next);
  });
}

void SlidePass::Done(int visit) {
  if (--waiting_[static_cast<std::size_t>(visit)] > 0 || visit >= scanned_) return;
  ready_.push_back(visit);
  std::push_heap(ready_.begin(), ready_.end(), std::greater<>());
}

void SlidePass::Walk(const SlideGrids& g, const SlideParameters& p) {
  std::fill(waiting_.begin(), waiting_.end(), 0);
  for (const std::vector<int>& visits : order_.SlotVisits())
    for (int visit : visits)
      if (visit >= 0) ++waiting_[static_cast<std::size_t>(visit)];
  auto arrived = [this](int peer, std::size_t first, std::size_t end) {
    const std::vector<int>& visits = order_.SlotVisits()[static_cast<std::size_t>(peer)];
    for (std::size_t slot = first; slot < end; ++slot)
      if (visits[slot] >= 0) Done(visits[slot]);
  };
  const int count = static_cast<int>(order_.Cells().size());
  int done = 0, held = 0, sinceLook = 0;
  scanned_ = 0;
  ready_.clear();
  while (done < count) {
    if (++sinceLook == kLookEvery) {
      // Awaited slots go out, slots that came free visits held back.
      sinceLook = 0;
      streams_.SendAwaited();
      if (held > 0) streams_.Receive(false, arrived);
    }
    if (!ready_.empty()) {
      // A visit held back that can go now: earlier than any still to come.
      std::pop_heap(ready_.begin(), ready_.end(), std::greater<>());
      const int place = ready_.back();
      ready_.pop_back();
      Visit(g, place, p);
      Free(place);
      ++done;
      --held;
    } else if (scanned_ < count) {
      const int place = scanned_;
      // Slots that have come may free the visit, which is not scanned yet:
      // it goes here, not from the heap.
      if (waiting_[static_cast<std::size_t>(place)] > 0) streams_.Receive(false, arrived);
      ++scanned_;
      if (waiting_[static_cast<std::size_t>(place)] == 0) {
        Visit(g, place, p);
        ++done;
      } else {
        Hold(place);
        ++held;
      }
    } else {
      streams_.Receive(true, arrived);
    }
  }
}

void SlidePass::Run(const SlideGrids& g, const SlideParameters& p) {
  const std::vector<int>& columns = order_.RowColumns();
  const std::vector<int>& rowStarts = order_.RowStarts();
  const RowRange rows = order_.Rows();
  // Calls body(row, column) for the own cells of a row, in column order.
  auto eachCellOf = [&](int r, auto&& body) {
    const auto i = static_cast<std::size_t>(r - rows.first);
    for (int j = rowStarts[i]; j < rowStarts[i + 1]; ++j)
      body(r, columns[static_cast<std::size_t>(j)]);
  };
  ForEachRow(nullptr, rows, [&](int r) {
    eachCellOf(r, [&g](int row, int c) {
      g.inputMass[row][c] = g.mobileMass[row][c] = g.deposition[row][c] = 0;
    });
  });
  const std::vector<SlideOrder::Arrivals>& arrivals = order_.ArrivalCells();
  for (std::size_t i = 0; i < arrivals.size(); ++i) nextIncoming_[i] = arrivals[i].first;
  streams_.Begin();
  Walk(g, p);
  // What reached a cell after its last visit stays there.
  const int count = static_cast<int>(order_.Cells().size());
  for (std::size_t i = 0; i < arrivals.size(); ++i) TakeArrivals(g, static_cast<int>(i), count);
  streams_.End();
  ForEachRow(nullptr, rows, [&](int r) {
    eachCellOf(r, [&g](int row, int c) {
      const double arrived = g.deposition[row][c] + g.mobileMass[row][c];
      if (arrived == 0) return;
      const double u = GlacierFraction(g, row, c);
      if (u < 1) AddToPack(g.pack, row, c, arrived);
      if (g.glacierPack.total && u > 0) AddToPack(g.glacierPack, row, c, arrived);
    });
  });
}
