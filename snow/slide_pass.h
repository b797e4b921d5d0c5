#pragma once
// The snow slides of one step over the cells of one process: a share of
// the pack of every steep cell starts to slide, passes from the highest
// cell to the lowest towards neighbours of the same zone and is deposited
// where they can hold it; what cannot be placed returns to the cell it
// reached. Snow that crosses to another process's cells travels as slots of
// the streams between the two (slide_order.h), so that every cell takes
// the same deposits in the same order as in one undivided pass, and the
// packs come out the same, bit for bit.

#include <vector>

#include "framework/model_types.h"
#include "framework/slot_streams.h"
#include "snow/slide_order.h"

// A snow pack: total, solid and liquid water equivalent (mm).
struct SlidePack {
  Grid total = nullptr, solid = nullptr, liquid = nullptr;
};

// Grids that hold the process's own cells. The glacier fraction and pack
// are null without a glacier pack.
struct SlideGrids {
  ConstGrid slope = nullptr, maxDeposition = nullptr;
  // Shares towards row - 1, column - 1, column + 1 and row + 1.
  ConstGrid fraction[4] = {};
  ConstGrid glacier = nullptr;
  SlidePack pack, glacierPack;
  Grid inputMass = nullptr, mobileMass = nullptr, deposition = nullptr;
};

struct SlideParameters {
  double minSlideSlope = 30, slideMassFrac = 0.01;
};

// The most snow a valid cell of the rows can take in a step: none from
// maxSlope on, less the steeper the cell.
void FillMaxDeposition(Grid maxDeposition, ConstGrid zone, ConstGrid slope, RowRange rows,
                       int ncols, double nodata, double maxSlope, double factor);

class SlidePass {
 public:
  // Collective when the layout divides the basin: the streams' messages go
  // to the processes whose cells neighbour this process's.
  explicit SlidePass(const SlideLayout& layout);

  // One step's slides: clears the three slide grids on the own cells,
  // moves the snow along the order and puts deposition and mobile mass
  // into the packs. Only own cells are read or written. Collective.
  void Run(const SlideGrids& g, const SlideParameters& p);

 private:
  void Visit(const SlideGrids& g, int place, const SlideParameters& p);
  // Hands the cell of entry arrivals of the order's arrival cells the slots
  // from other processes that are due before the visit at place upTo.
  void TakeArrivals(const SlideGrids& g, int arrivals, int upTo);
  // The visits in the order of the pass where they can go, else as soon as
  // they can: a visit waits for the slots it takes from other processes
  // and for every earlier visit held back that changes a cell it changes.
  // So every cell sees the same changes in the same order as in the pass
  // of one process, while the process goes on with the cells that do not
  // wait.
  void Walk(const SlideGrids& g, const SlideParameters& p);
  // The visit at place is held back, or went after being held back: the
  // next visits of the cells it changes wait for it, or no longer.
  void Hold(int place);
  void Free(int place);
  // One thing less that a visit waits for.
  void Done(int visit);

  SlideOrder order_;
  SlotStreams streams_;
  std::vector<int> nextIncoming_;
  // Per visit, what it waits for in this walk.
  std::vector<int> waiting_;
  // Visits held back that can go, earliest first (a heap).
  std::vector<int> ready_;
  int scanned_ = 0;  // visits before it went, or are held back
};
