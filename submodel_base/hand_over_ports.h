#pragma once
// The ends of a module's hand-overs: what it offers another module under a
// declared name (an accessor of a typed pointer, table or value) and what it
// takes under a declared name (a typed setter). The driver connects an offer
// to every module that takes the name, once at set-up, after checking that
// both ends carry the same type; the step code keeps reading the members the
// setters filled. A taker gets the read-only form of what is offered (every
// pointer level const) unless it takes the writable form, which it may only
// for what it declares it fills or rewrites.

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

// The form in which a module that only reads a hand-over takes it: const at
// every pointer level (double** as const double* const*, RiverflowEntry* as
// const RiverflowEntry*); a value is a copy and stays as it is.
template <typename T>
struct ReadOnlyFormOf {
  using type = T;
};
template <typename T>
struct ReadOnlyFormOf<T*> {
  using type = const typename ReadOnlyFormOf<T>::type*;
};
template <typename T>
struct ReadOnlyFormOf<T* const> {
  using type = const typename ReadOnlyFormOf<T>::type* const;
};
template <typename T>
using ReadOnlyForm = typename ReadOnlyFormOf<T>::type;
// Whether T reaches its taker read-only: no level of it can be written.
template <typename T>
inline constexpr bool kReadOnlyHandOver = std::is_same_v<T, ReadOnlyForm<T>>;

// The state file of the soil model as a hand-over: its name (null without
// one) and how the run reads the stored states.
struct StateFile {
  const std::string* name = nullptr;
  int readMode = 0;
};

struct ZoneRecord;

// The soil model's zones (its subbasins), which the modules that keep a sum
// or a store per subbasin share with it: built in their constructors on
// them, so the set-up hands them over before it builds such a module.
struct SoilZones {
  const ZoneRecord* table = nullptr;
  const std::vector<int>* codeMap = nullptr;
  int count = 0;
  int largestCode = 0;
};

// The step and sub-steps of the soil model, for a module that converts what
// the soil writes per sub-step into its own step.
struct SubStepTiming {
  int stepMinutes = 0;
  int subSteps = 1;
};

// When an end of a hand-over can be connected: at once, or only after the
// set-up gave its module the run's tracers (arrays sized by the tracers; a
// state block that holds tracer stores).
enum class PortReadiness { kAtOnce, kAfterTracers };

// The name of T as the compiler spells it, for the messages of a type
// mismatch.
template <typename T>
constexpr std::string_view PortTypeName() {
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view key = "T = ";
  constexpr std::size_t from = pretty.find(key) + key.size();
  constexpr std::size_t to = pretty.find_first_of(";]", from);
  return pretty.substr(from, to - from);
}

class HandOverPorts {
 public:
  struct Port {
    std::string_view name;
    // An offer's type as its provider holds it, or the type an accept
    // takes.
    std::type_index type = typeid(void);
    std::string_view typeName;
    PortReadiness readiness = PortReadiness::kAtOnce;
    // An offer's accessor, or an accept's setter.
    std::function<std::any()> get;
    std::function<void(const std::any&)> set;
    // An offer's read-only form and its accessor.
    std::type_index readOnlyType = typeid(void);
    std::string_view readOnlyTypeName;
    std::function<std::any()> getReadOnly;
    // An accept that takes the writable form.
    bool writable = false;

    // What an accept of that form is handed: the type, its name, the value.
    std::type_index TypeFor(bool asWritten) const { return asWritten ? type : readOnlyType; }
    std::string_view TypeNameFor(bool asWritten) const {
      return asWritten ? typeName : readOnlyTypeName;
    }
    std::any ValueFor(bool asWritten) const { return asWritten ? get() : getReadOnly(); }
  };

  template <typename T, typename Get>
  void Offer(std::string_view name, Get get, PortReadiness readiness) {
    using R = ReadOnlyForm<T>;
    Port p = Named<T>(name, readiness);
    p.get = [get] { return std::any(static_cast<T>(get())); };
    p.readOnlyType = typeid(R);
    p.readOnlyTypeName = PortTypeName<R>();
    p.getReadOnly = [get = std::move(get)] {
      return std::any(static_cast<R>(static_cast<T>(get())));
    };
    offers_.push_back(std::move(p));
  }
  template <typename T, typename Set>
  void Accept(std::string_view name, Set set, PortReadiness readiness, bool writable) {
    Port p = Named<T>(name, readiness);
    p.set = [set = std::move(set)](const std::any& v) { set(std::any_cast<T>(v)); };
    p.writable = writable;
    accepts_.push_back(std::move(p));
  }

  const Port* FindOffer(std::string_view name) const { return Find(offers_, name); }
  const Port* FindAccept(std::string_view name) const { return Find(accepts_, name); }
  const std::vector<Port>& Accepts() const { return accepts_; }

 private:
  template <typename T>
  static Port Named(std::string_view name, PortReadiness readiness) {
    Port p;
    p.name = name;
    p.type = typeid(T);
    p.typeName = PortTypeName<T>();
    p.readiness = readiness;
    return p;
  }
  static const Port* Find(const std::vector<Port>& ports, std::string_view name) {
    for (const Port& p : ports)
      if (p.name == name) return &p;
    return nullptr;
  }
  std::vector<Port> offers_;
  std::vector<Port> accepts_;
};
