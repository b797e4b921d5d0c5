// One interception step: the buckets of every computed cell, layer by layer
// from the top, their tables and the tracers of a one-layer model. The
// buckets of the cells are independent and run over the rows on the team;
// the statistics tables are summed cell by cell in row order afterwards, so
// their sums do not depend on the thread count.
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/row_range.h"
#include "framework/zone_table_batch.h"
#include "vertical/interzep.h"

// Splits the inflow into the part that misses the leaves and the part that enters the store, which
// spills above its capacity. With cover 0.8, inflow 10, storage 1 and capacity 2, 2 falls through
// directly, the store fills to 9, 7 overflow, the throughfall is 9 and 2 stay. Water is conserved:
// 1 + 10 = 9 + 2.
void FillAndSpill(InterceptionBucket& b) {
  b.directThroughfall = (1 - b.cover) * b.inflow;
  b.filled = b.storageBefore + b.cover * b.inflow;
  b.overflow = b.filled > b.capacity ? b.filled - b.capacity : 0;
  b.throughfall = b.directThroughfall + b.overflow;
  b.storage = b.filled > b.capacity ? b.capacity : b.filled;
}

// Takes evaporation out of the filled store and lowers the potential transpiration by the energy
// used: t is the layer's, t0 the canopy total's. Methods 1 and 11 evaporate the smaller of storage
// and t. With s = 2, t = 3 and t0 = 5, 2 evaporate, the store is empty, and t = 1 and t0 = 3
// remain. The caller must have run FillAndSpill first, which sets b.storage.
void Evaporate(InterceptionBucket& b, int method, double& t, double& t0, double potential) {
  double& s = b.storage;
  switch (method) {
    case 1:
    case 11:
      if (s <= t) {
        b.evaporation = s;
        t -= s;
        t0 -= s;
        s = 0;
      } else {
        b.evaporation = t;
        t0 -= t;
        t = 0;
        s -= b.evaporation;
      }
      return;
    case 2:
    // Here the limit is the potential interception evaporation, which may exceed the
    // transpiration, so t gives up no more than it has. With s = 2, potential 1.5 and t = 1, 1.5
    // evaporate, 0.5 stays stored, t falls to 0 and t0 drops by 1, not by 1.5.
    case 12: {
      b.evaporation = s <= potential ? s : potential;
      s -= b.evaporation;
      const double taken = std::min(t, b.evaporation);
      t -= taken;
      t0 -= taken;
      return;
    }
    default:
      b.evaporation = 0;
  }
}

bool interzeptionsmodellklasse::Computed(int row, int column) const {
  return zoneGrid[row][column] != nodata &&
         (!mpiRegions || mpiRegions[row][column] == static_cast<double>(processNumber));
}

// The land use grid holds a position in the land use table. A position outside the table, or a
// negative capacity in its entry, falls back to the section's maximum thickness. Either value is
// per unit of leaf area: leaf area index 4 and thickness 0.35 give a capacity of 1.4.
double interzeptionsmodellklasse::Capacity(const Layer& g, int row, int column) const {
  const double lai = g.leafArea[row][column];
  const double position = g.landuse[row][column];
  const bool known =
      landuseTable && position >= 0 && position < static_cast<double>(landuseTable->size());
  const double perLeaf =
      known ? (*landuseTable)[static_cast<std::size_t>(position)].GetIntercepCap() : -1;
  return perLeaf < 0 ? lai * settings_.maxThickness : perLeaf * lai;
}

// Tables are opened before the cells run and summed after them. The cell loop writes nothing but
// grid entries of its own cell, which is what lets the rows run in parallel; anything that adds to
// a shared sum belongs in AddCellTables.
void interzeptionsmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                        std::int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
  if (active == 0) return;
  for (const Layer& g : layer_)
    for (const Family* f : {&g.evaporation, &g.storage, &g.throughfall}) f->table->BeginStep();
  for (int t = 1; t <= tracerCount; ++t)
    tracerStates[static_cast<std::size_t>(t)].statistic->BeginStep();
  ForEachOwnRow(*this, [this](int r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (Computed(r, c))
        ComputeCell(r, c);
      else
        MarkUncomputed(r, c);
    }
  });
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (Computed(r, c)) AddCellTables(r, c);
  }
  EndStep(ModelDate{hour, day, month, year});
}

// The storage is left alone here; just the two fluxes of the step become nodata.
void interzeptionsmodellklasse::MarkUncomputed(int row, int column) {
  for (Layer& g : layer_)
    g.evaporation.grid[row][column] = g.throughfall.grid[row][column] = nodata;
}

// Without a glacier grid the weight is 0, and the clamp turns negative entries into 0 as well.
double interzeptionsmodellklasse::GlacierWeight(int row, int column) const {
  return glacier ? std::clamp(glacier[row][column], 0.0, 1.0) : 0.0;
}

// A cell that is all glacier has no canopy to compute; GlacierShare sets its grids later, in the
// summing pass.
void interzeptionsmodellklasse::ComputeCell(int row, int column) {
  if (GlacierWeight(row, column) >= 1) return;
  if (layers_ > 1)
    LayeredCell(row, column);
  else
    SingleLayerCell(row, column);
}

// The ice-free share brings the computed values and the glacier share brings zeros. With a glacier
// weight of 0.3, the values enter with weight 0.7 and GlacierShare adds 0 with weight 0.3, so the
// weights of a cell add up to 1.
void interzeptionsmodellklasse::AddCellTables(int row, int column) {
  const double g = GlacierWeight(row, column);
  if (g < 1) {
    const double w = 1 - g;
    const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][column])];
    if (layers_ == 1 && tracerCount > 0) AddThroughfallTracers(row, column, zone, w);
    for (int l = 1; l <= layers_; ++l)
      AddLayer(layer_[static_cast<std::size_t>(l)], row, column, zone, w);
    AddLayer(layer_[0], row, column, zone, w);
  }
  // After the cell's own tables: a cell of nearly whole glacier has its
  // storages emptied here.
  if (g > 0) GlacierShare(row, column, g);
}

void interzeptionsmodellklasse::AddLayer(const Layer& g, int row, int column, int zone,
                                         double weight) {
  g.evaporation.table->AddCellValue(row, column, zone, g.evaporation.grid[row][column], weight);
  g.storage.table->AddCellValue(row, column, zone, g.storage.grid[row][column], weight);
  g.throughfall.table->AddCellValue(row, column, zone, g.throughfall.grid[row][column], weight);
}

// Runs the water down the canopy, with the throughfall of one layer as the inflow of the next, and
// sums evaporation and storage into layer 0. If layer 1 lets 9 of 10 through, layer 2 starts from
// 9. The total's transpiration is lowered as the layers evaporate, so it needs no sum at the end.
void interzeptionsmodellklasse::LayeredCell(int row, int column) {
  Layer& top = layer_[0];
  double evaporation = 0, storage = 0;
  // What reaches the next present layer: an absent layer passes its
  // inflow on.
  double inflow = input[row][column];
  for (int l = 1; l <= layers_; ++l) {
    Layer& g = layer_[static_cast<std::size_t>(l)];
    Grid e = g.evaporation.grid, s = g.storage.grid, tf = g.throughfall.grid;
    // Written as a negation so that a NaN land use counts as an absent layer too. The variable
    // inflow stays unchanged, while any water still stored in the layer is set to 0.
    if (!(g.landuse[row][column] > nodata)) {
      e[row][column] = s[row][column] = tf[row][column] = 0;
      continue;
    }
    InterceptionBucket b;
    b.inflow = inflow;
    b.cover = g.cover[row][column];
    b.capacity = Capacity(g, row, column);
    b.storageBefore = s[row][column];
    FillAndSpill(b);
    Evaporate(b, settings_.method, g.transpiration[row][column], top.transpiration[row][column],
              g.potentialInterception[row][column]);
    e[row][column] = b.evaporation;
    s[row][column] = b.storage;
    tf[row][column] = b.throughfall;
    evaporation += b.evaporation;
    storage += b.storage;
    inflow = b.throughfall;
  }
  top.evaporation.grid[row][column] = evaporation;
  top.storage.grid[row][column] = storage;
  // This is what left the lowest present layer, or the untouched input where no layer is present.
  top.throughfall.grid[row][column] = inflow;
}

// The one layer is also the total, so the results are written to both. The tracer calls must keep
// their order: the first mixes the intercepted water into the store, the second takes the
// overflow's share from that mixture.
void interzeptionsmodellklasse::SingleLayerCell(int row, int column) {
  Layer &top = layer_[0], &g = layer_[1];
  InterceptionBucket b;
  b.inflow = input[row][column];
  b.cover = g.cover[row][column];
  b.capacity = Capacity(g, row, column);
  b.storageBefore = g.storage.grid[row][column];
  FillAndSpill(b);
  if (tracerCount > 0) {
    TracersAfterThroughfall(row, column, b);
    TracersAtOverflow(row, column, b);
  }
  // Layer 0 takes layer 1's values afterwards.
  double untouched = 0;
  Evaporate(b, settings_.method, g.transpiration[row][column], untouched,
            g.potentialInterception[row][column]);
  for (Layer* l : {&g, &top}) {
    l->evaporation.grid[row][column] = b.evaporation;
    l->storage.grid[row][column] = b.storage;
    l->throughfall.grid[row][column] = b.throughfall;
  }
  top.transpiration[row][column] = g.transpiration[row][column];
}

// Adds the glacier's zeros to the tables. From kFullGlacier on, it also overwrites the cell's
// grids, which drops the stored water, so it has to run after the cell's own values were added.
void interzeptionsmodellklasse::GlacierShare(int row, int column, double g) {
  if (g >= kFullGlacier) {
    for (Layer& l : layer_) l.evaporation.grid[row][column] = l.storage.grid[row][column] = 0;
    // Before snow the input passes on to the snow model, which keeps the
    // glacier's snow; after snow the ice-free pack's outflow must not reach
    // the soil of a glacier cell.
    layer_[0].throughfall.grid[row][column] = settings_.RunsBeforeSnow() ? input[row][column] : 0.0;
  }
  const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][column])];
  for (const Layer& l : layer_)
    for (const Family* f : {&l.evaporation, &l.storage, &l.throughfall})
      f->table->AddCellValue(row, column, zone, 0, g);
}

// The storage grid of an evaporating tracer holds a concentration, that of any other a mass. For a
// mass, cover 0.8, inflow 10 and input concentration 5 give 2 × 5 = 10 in the direct throughfall
// and add 5 × 8 = 40 to the store. Until TracersAtOverflow divides it, cout is a mass for such
// tracers.
void interzeptionsmodellklasse::TracersAfterThroughfall(int row, int column,
                                                        const InterceptionBucket& b) {
  const double intercepted = b.cover * b.inflow;
  for (int t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const TracerRecord& k = (*tracerTable)[i];
    double& cs = tracerStates[i].storage[row][column];
    double& cout = tracerStates[i].flux[row][column];
    const double cin = tracerInput[i][row][column];
    // Decay comes before the mixing, so it acts on what was already stored and not on this step's
    // input.
    if (k.radioactive) cs *= k.decayFactor;
    if (k.evaporating) {
      cout = cin;
      cs = WeightedMean(cs, cin, b.storageBefore, intercepted);
    } else {
      cout = b.directThroughfall * cin;
      cs += cin * intercepted;
    }
  }
}

// Adds the overflow's solutes to the throughfall. An evaporating tracer leaves at the store's
// concentration, which therefore stays as it is; without overflow its throughfall keeps the
// input's concentration.
void interzeptionsmodellklasse::TracersAtOverflow(int row, int column,
                                                  const InterceptionBucket& b) {
  for (int t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const TracerRecord& k = (*tracerTable)[i];
    double& cs = tracerStates[i].storage[row][column];
    double& cout = tracerStates[i].flux[row][column];
    if (b.overflow > 0) {
      if (k.evaporating) {
        cout = WeightedMean(cs, cout, b.overflow, b.directThroughfall);
      } else {
        // The overflow carries its share of the stored mass, but at most max_conc per unit of
        // water; the rest stays behind. With mass 40, filled 9, overflow 7 and max_conc 4, the
        // share is 31.1 and the limit 28, so 28 move and 12 stay. With 10 from the direct part, 38
        // in a throughfall of 9 give a concentration of 4.22.
        const double moved =
            b.filled > 0 ? std::min(b.overflow * k.max_conc, b.overflow / b.filled * cs) : 0;
        cs -= moved;
        cout += moved;
      }
    }
    // A mass becomes the throughfall's concentration.
    if (!k.evaporating) cout = b.throughfall > 0 ? cout / b.throughfall : 0;
  }
}

// Concentrations are weighted by the water that carries them, so a cell without throughfall has no
// say. A throughfall of 8 in a cell that is 0.7 ice-free enters with weight 5.6.
void interzeptionsmodellklasse::AddThroughfallTracers(int row, int column, int zone,
                                                      double weight) {
  const double throughfall = layer_[1].throughfall.grid[row][column];
  for (int t = 1; t <= tracerCount; ++t) {
    const TracerState& s = tracerStates[static_cast<std::size_t>(t)];
    s.statistic->AddCellValue(row, column, zone, s.flux[row][column], throughfall * weight);
  }
}

// Closes the step's tables as one batch and then hands over the output grids. It must follow the
// summing pass, since nothing may be added to a table after its step has ended.
void interzeptionsmodellklasse::EndStep(const ModelDate& d) {
  ZoneTableBatch tables;
  for (const Layer& g : layer_)
    for (const Family* f : {&g.evaporation, &g.storage, &g.throughfall}) tables.Add(f->table.get());
  for (int t = 1; t <= tracerCount; ++t)
    tables.Add(tracerStates[static_cast<std::size_t>(t)].statistic.get());
  tables.EndStep(d.year, d.month, d.day, d.hour);
  ModuleOutputs& outputs = StartOutputs();
  for (const Layer& g : layer_)
    for (const Family* f : {&g.throughfall, &g.evaporation, &g.storage})
      outputs.Grid(OwnGrid(f->entry));
  for (int t = 1; t <= tracerCount; ++t)
    outputs.Grid(OwnGrid(tracerStates[static_cast<std::size_t>(t)].storageEntry));
  OutputRegistryGrids(outputs);
}
