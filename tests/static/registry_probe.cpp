// A sub-model as every sub-model is written, compiled once per probe: only
// the declared routes may build. Looking a grid up by name past the
// declarations, taking an entry of the registry by its index, writing into a
// grid it only requires by any route (its values, its entry, an exchange, a
// sum or an output of the entry by its index or by a handle made of the
// index), taking a hand-over it only reads in a writable form, or writing
// the zone or strip tables must not.
// Nor may the base's name reach past them: its registry members named in
// modelobject, through this or a cast of this, or as a pointer to member;
// nor a class derived from a handle reach the entry or the registry the
// handle holds.
// Nor may the registry's holder's: the constructor's arguments carry no
// pointer to the table to keep or to build a holder on; a cast of this to
// the holder (static, dynamic, C-style, by reference or pointer), a class
// derived from the holder and the set-up's land-use grids, which work on a
// holder, open none of its look-ups to the module.
// Nor may its own writable handle be assigned into one whose entry is
// writable, nor the bytes of a view or handle be taken as another kind or as
// a record that shows the table (std::bit_cast); nor may a plain model
// object, a holder or a class of its own derived from either, made on a
// table the module came by, register over another's entry.
// Registering or releasing another module's entry by its index is refused
// at set-up (the registry's unit tests), since only the run knows whose
// entry an index is; a sub-model cannot waive that check.
// What the module may write is fixed when the couplings are resolved, and
// a '*' it writes through reaches no grid a provider does not declare: the
// declarations that change after the set-up and the stars over another's
// grid are refused there (tests/application/coupling_graph_test.cpp).
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/registry_holder.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/teilmod.h"
#include "tables/landuse_parameter_grids.h"

struct RiverflowEntry;

#if defined(KALMO_PROBE_DERIVED_VIEW)
// Reads the entry of the view, whose grid is writable.
struct EntryOfView : GridView {
  explicit EntryOfView(const GridView& v) : GridView(v) {}
  Grid Writable() const { return Held().grid; }
};
#elif defined(KALMO_PROBE_DERIVED_WRITABLE)
// Reaches the whole registry from a handle it may write.
struct RegistryOfHandle : WritableGrid {
  explicit RegistryOfHandle(const WritableGrid& g) : WritableGrid(g) {}
  GridEntry* Table() const { return Registry(); }
};
#elif defined(KALMO_PROBE_DERIVED_HANDLE)
// Makes a handle of the provider's entry, whose MutableEntry it could call.
struct HandleOfIndex : RegistryHandle {
  HandleOfIndex(GridEntry* registry, int index) : RegistryHandle(registry, index) {}
};
#elif defined(KALMO_PROBE_DERIVED_HOLDER)
// Opens the holder's look-ups in a holder of its own, to cast itself to.
struct OpenHolder : RegistryHolder {
  using RegistryHolder::FindRegistered;
};
#elif defined(KALMO_PROBE_HOLDER_MEMBER)
// Reaches the holder's look-ups from a member of a class derived from it.
struct HolderOfModule : RegistryHolder {
  static GridHandle Find(const RegistryHolder& h) { return h.FindRegistered("precipitation"); }
};
#elif defined(KALMO_PROBE_HANDLE_ASSIGNED_BY_CLASS)
// Assigns its own writable handle into a handle whose entry is writable.
struct HandleOfOwn : RegistryHandle {
  explicit HandleOfOwn(const WritableGrid& own) { WritableEntry::operator=(own); }
};
#elif defined(KALMO_PROBE_BIT_CAST_TABLE)
// The table a view holds, in a record of its own.
struct TableOfView {
  GridEntry* table;
  int index;
};
#elif defined(KALMO_PROBE_OWN_OBJECT_REGISTERS)
// A model object of its own on the table, to register over the provider.
struct OwnObject : modelobject {
  OwnObject(const ModelObjectArgs& args, GridEntry* table) : modelobject(args, table) {}
};
#elif defined(KALMO_PROBE_OWN_HOLDER)
struct OwnHolder : RegistryHolder {
  OwnHolder(const ModelObjectArgs& args, GridEntry* table) : RegistryHolder(args, table) {}
};
#endif

class ProbeModel : public teilmodellklasse {
 public:
  explicit ProbeModel(const SubModelArgs& args) : teilmodellklasse(args) {
#if defined(KALMO_PROBE_KEEP_POINTER)
    // Keeps the registry of its arguments.
    table_ = args.base.grids;
#elif defined(KALMO_PROBE_KEEP_LINK)
    table_ = args.registry_;
#elif defined(KALMO_PROBE_BUILD_HOLDER)
    // Builds a holder of its own on the run's table.
    RegistryHolder holder(args.base);
#elif defined(KALMO_PROBE_BUILD_HOLDER_ON_LINK)
    RegistryHolder holder(args.base, args.registry_);
#elif defined(KALMO_PROBE_BUILD_OBJECT_ON_LINK)
    // Builds a model object of its own on it, whose RegisterGrid takes any
    // entry.
    modelobject object(args.base, args.registry_);
#elif defined(KALMO_PROBE_EMPTY_HOLDER)
    // A holder on no table opens its look-ups to the module no more.
    (void)RegistryHolder(args.base, nullptr).FindRegistered("precipitation");
#elif defined(KALMO_PROBE_OBJECT_ON_TABLE)
    // A plain model object on a table (table_ stands for one a module has
    // come by), whose RegisterGrid would replace the provider's grid.
    modelobject object(args.base, table_);
    object.RegisterGrid(3, "rain.asc", nullptr, nullptr, 1, "precipitation", 0, 1, 1);
#elif defined(KALMO_PROBE_OWN_OBJECT_REGISTERS)
    OwnObject(args.base, table_)
        .RegisterGrid(3, "rain.asc", nullptr, nullptr, 1, "precipitation", 0, 1, 1);
#elif defined(KALMO_PROBE_HOLDER_ON_TABLE)
    RegistryHolder(args.base, table_)
        .RegisterGrid(3, "rain.asc", nullptr, nullptr, 1, "precipitation", 0, 1, 1);
#elif defined(KALMO_PROBE_OWN_HOLDER)
    OwnHolder(args.base, table_)
        .RegisterGrid(3, "rain.asc", nullptr, nullptr, 1, "precipitation", 0, 1, 1);
#endif
#if defined(KALMO_PROBE_DECLARED)
    // What the module only reads comes read-only; what it fills, writable.
    Accept<ConstGrid>("soil_total_runoff", [this](ConstGrid q) { runoff_ = q; });
    Accept<const RiverflowEntry*>("riverflow_table", [](const RiverflowEntry*){});
    AcceptWritable<double*>("glacier_outflow", [](double*){});
#elif defined(KALMO_PROBE_ACCEPT_ARRAY)
    Accept<double**>("soil_total_runoff", [](double**){});
#elif defined(KALMO_PROBE_ACCEPT_GRID)
    Accept<Grid>("radiation_correction", [](Grid){});
#elif defined(KALMO_PROBE_ACCEPT_VALUES)
    Accept<double*>("glacier_outflow", [](double*){});
#elif defined(KALMO_PROBE_ACCEPT_TABLE)
    Accept<RiverflowEntry*>("riverflow_table", [](RiverflowEntry*){});
#elif defined(KALMO_PROBE_ACCEPT_ZONES)
    Accept<ZoneRecord*>("surface_water_demand", [](ZoneRecord*){});
#elif defined(KALMO_PROBE_ACCEPT_TARGETS)
    Accept<RoutingTargets*>("routing_targets", [](RoutingTargets*){});
#elif defined(KALMO_PROBE_ACCEPT_SHARES)
    Accept<AreaShares*>("area_shares", [](AreaShares*){});
#endif
  }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }
#if defined(KALMO_PROBE_WAIVE_ENTRY_CHECK)
  // Registers into any entry by waiving the check of whose it is.
  void CheckEntryTaken(int, std::string_view) const override {}
#endif

  ConstGrid Precipitation() const {
#if defined(KALMO_PROBE_DECLARED)
    return RequireDeclared("precipitation").Data();
#elif defined(KALMO_PROBE_FIND_GRID)
    return FindGrid("precipitation") > 0 ? RequireDeclared("precipitation").Data() : nullptr;
#elif defined(KALMO_PROBE_REGISTRY_INDEX)
    return grids[3].grid;
#elif defined(KALMO_PROBE_FIND_REGISTERED)
    return FindRegistered("precipitation").Data();
#else
    return nullptr;
#endif
  }

  // What the module provides it writes; what it requires it reads only.
  void Step() {
    [[maybe_unused]] const GridView rain = RequireDeclared("precipitation");
    [[maybe_unused]] const int index = rain.Index();
    [[maybe_unused]] const std::vector<std::int64_t> counts;
#if defined(KALMO_PROBE_DECLARED)
    const WritableGrid runoff = RequireWritable("runoff");
    runoff.Data()[1][1] = Precipitation()[1][1] + runoff_[0][1];
    MPIScatterGrid(runoff);
    MPIExchangeHaloGrid(runoff);
    AddToRegistrySum(runoff);
    ModuleOutputs& outputs = StartOutputs();
    outputs.Grid(runoff);
    OutputRegistryGrids(outputs);
#elif defined(KALMO_PROBE_WRITE_REQUIRED)
    rain.Data()[1][1] = 0;
#elif defined(KALMO_PROBE_PROVIDER_ENTRY)
    rain.MutableEntry().internalName = "rain";
#elif defined(KALMO_PROBE_SCATTER_INDEX)
    MPIScatterGrid(index, nullptr);
#elif defined(KALMO_PROBE_SCATTER_VIEW)
    MPIScatterGrid(rain);
#elif defined(KALMO_PROBE_GATHER_INDEX)
    MPIGatherGrid(index, nullptr);
#elif defined(KALMO_PROBE_HALO_INDEX)
    MPIExchangeHaloGrid(index, nullptr);
#elif defined(KALMO_PROBE_HALO_VIEW)
    MPIExchangeHaloGrid(rain);
#elif defined(KALMO_PROBE_HALO_FIELD)
    MPIExchangeHalos(std::vector<HaloField>{HaloOfGrid(index)});
#elif defined(KALMO_PROBE_STACK_INDEX)
    MPIGatherStack(index, nullptr);
#elif defined(KALMO_PROBE_REGION_CELLS)
    MPIScatterRegionCells(rain, rain, counts);
#elif defined(KALMO_PROBE_SUM)
    AddToRegistrySum(index);
#elif defined(KALMO_PROBE_SUM_VIEW)
    AddToRegistrySum(rain);
#elif defined(KALMO_PROBE_RESTORE_WINDOW)
    RestoreAggregateWindow(index, {});
#elif defined(KALMO_PROBE_OUTPUT)
    OutputRegistryGrid(index);
#elif defined(KALMO_PROBE_OUTPUT_LIST)
    StartOutputs().Grid(rain);
#elif defined(KALMO_PROBE_WRITABLE_OF_INDEX)
    AddToRegistrySum(WritableGrid(nullptr, index));
#elif defined(KALMO_PROBE_HANDLE_OF_INDEX)
    MPIScatterGrid(GridHandle(nullptr, index));
#elif defined(KALMO_PROBE_BRACED_INDEX)
    MPIExchangeHaloGrid({nullptr, index});
#elif defined(KALMO_PROBE_ZONE_TABLE)
    zoneTable[1].sx = 0;
#elif defined(KALMO_PROBE_STRIP_TABLE)
    (*strips)[0].count = 0;
#elif defined(KALMO_PROBE_REACH)
    // The registry's members of the base, each by every spelling of its
    // name, one a line (the test writes the file).
#include KALMO_PROBE_REACH
#elif defined(KALMO_PROBE_QUALIFIED_WRITE)
    modelobject::FindRegistered("precipitation").Data()[1][1] = 0;
#elif defined(KALMO_PROBE_CAST_ENTRY)
    static_cast<modelobject&>(*this).RegisteredAt(index).MutableEntry().grid[1][1] = 0;
#elif defined(KALMO_PROBE_QUALIFIED_HALO)
    modelobject::MPIExchangeHalos(std::vector<HaloField>{modelobject::HaloOfGrid(index)});
#elif defined(KALMO_PROBE_DERIVED_VIEW)
    EntryOfView(rain).Writable()[1][1] = 0;
#elif defined(KALMO_PROBE_DERIVED_WRITABLE)
    RegistryOfHandle(RequireWritable("runoff")).Table()[index].grid[1][1] = 0;
#elif defined(KALMO_PROBE_DERIVED_HANDLE)
    HandleOfIndex(nullptr, index).MutableEntry().grid[1][1] = 0;
#elif defined(KALMO_PROBE_HANDLE_ASSIGNED)
    // Its own writable handle assigned into a handle whose entry is
    // writable, which shows the table beside it.
    RegistryHandle handle;
    static_cast<WritableEntry&>(handle) = RequireWritable("runoff");
    (&handle.MutableEntry())[index - handle.Index()].grid[1][1] = 0;
#elif defined(KALMO_PROBE_HANDLE_ASSIGNED_BY_CLASS)
    HandleOfOwn(RequireWritable("runoff")).MutableEntry().grid[1][1] = 0;
#elif defined(KALMO_PROBE_BIT_CAST_VIEW)
    // The bytes of a read-only view as a writable handle.
    std::bit_cast<WritableGrid>(rain).Data()[1][1] = 0;
#elif defined(KALMO_PROBE_BIT_CAST_HANDLE)
    std::bit_cast<RegistryHandle>(RequireWritable("runoff")).MutableEntry().grid[1][1] = 0;
#elif defined(KALMO_PROBE_BIT_CAST_TABLE)
    std::bit_cast<TableOfView>(rain).table[index].grid[1][1] = 0;
#elif defined(KALMO_PROBE_STATIC_CAST_HOLDER)
    // Casts itself to the registry's holder.
    static_cast<RegistryHolder&>(*this).FindRegistered("precipitation").Data()[1][1] = 0;
#elif defined(KALMO_PROBE_DOWNCAST_HOLDER)
    static_cast<RegistryHolder&>(static_cast<modelobject&>(*this))
        .FindRegistered("precipitation")
        .Data()[1][1] = 0;
#elif defined(KALMO_PROBE_DYNAMIC_CAST_HOLDER)
    dynamic_cast<RegistryHolder&>(*this).RegisteredAt(index).MutableEntry().grid[1][1] = 0;
#elif defined(KALMO_PROBE_C_CAST_HOLDER)
    ((RegistryHolder&)*this).FindRegistered("precipitation").Data()[1][1] = 0;
#elif defined(KALMO_PROBE_POINTER_CAST_HOLDER)
    static_cast<RegistryHolder*>(static_cast<modelobject*>(this))->MPIScatterGrid(index, nullptr);
#elif defined(KALMO_PROBE_DERIVED_HOLDER)
    static_cast<OpenHolder&>(static_cast<modelobject&>(*this))
        .FindRegistered("precipitation")
        .Data()[1][1] = 0;
#elif defined(KALMO_PROBE_HOLDER_MEMBER)
    HolderOfModule::Find(static_cast<RegistryHolder&>(static_cast<modelobject&>(*this)))
        .Data()[1][1] = 0;
#elif defined(KALMO_PROBE_LANDUSE_GRIDS)
    // Lets the set-up's land-use grids work on itself as their holder.
    LanduseParameterGrids grids(static_cast<RegistryHolder&>(static_cast<modelobject&>(*this)),
                                const_cast<LanduseTable&>(*landuseTable));
#endif
  }

 private:
  ConstGrid runoff_ = nullptr;
  [[maybe_unused]] GridEntry* table_ = nullptr;
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "precipitation", "mm"},
      {GridDeclaration::kProvides, "runoff", "mm"},
      {GridDeclaration::kOptional, "soil_total_runoff", "double**", CouplingKind::kArray},
      {GridDeclaration::kOptional, "radiation_correction", "-"},
      {.use = GridDeclaration::kOptional,
       .name = "glacier_outflow",
       .unit = "double*",
       .kind = CouplingKind::kArray,
       .fills = true},
      {GridDeclaration::kOptional, "riverflow_table", "RiverflowEntry*", CouplingKind::kTable},
      {GridDeclaration::kOptional, "surface_water_demand", "ZoneRecord*", CouplingKind::kTable},
      {GridDeclaration::kOptional, "routing_targets", "RoutingTargets*", CouplingKind::kTable},
      {GridDeclaration::kOptional, "area_shares", "AreaShares*", CouplingKind::kTable}};
};
