#pragma once
// The hand-overs between a run's modules, connected from what the modules
// declare and the ports they open: every name a listed module takes (an
// array, a table, a value, the state file's name, or a grid it has a port
// for) is handed over from the listed module that provides it, once, as soon
// as both ends are ready. A port one side lacks or a type the two sides
// spell differently stops the set-up with 33, naming both modules and the
// name.

#include <any>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "submodel_base/teilmod.h"

class CouplingGraph;
class DiagnosticsLog;

class HandOverWiring {
 public:
  // One hand-over connected: the name as the user takes it (an alternative
  // of its declaration), the provider and the user.
  struct HandOver {
    std::string_view name;
    const teilmodellklasse* from = nullptr;
    const teilmodellklasse* to = nullptr;
  };

  explicit HandOverWiring(DiagnosticsLog& log) : log_(log) {}

  // The module joined the list: it takes what the listed modules offer it,
  // in the order of its declarations, then the listed modules, in list
  // order, take what it offers them. An end that waits for its module's
  // tracers is connected by TracersSetUp.
  void Join(teilmodellklasse& module);
  // What the constructor of the module built next takes from another, read-only:
  // the offer under name of the first of built that declares it provided
  // (an active one first). The module must declare it when it joins; the
  // hand-over is then counted as connected.
  template <typename T>
  T ForConstructor(std::string_view name, const std::vector<teilmodellklasse*>& built) {
    static_assert(kReadOnlyHandOver<T>, "a constructor takes a hand-over read-only");
    const Source source = SourceAmong(name, nullptr, built);
    const HandOverPorts::Port* offer =
        source.provider ? source.provider->Ports().FindOffer(source.declaration->name) : nullptr;
    if (!offer) NoConstructorOffer(name, source.provider);
    if (offer->readOnlyType != typeid(T))
      ConstructorTypeMismatch(source, *offer, PortTypeName<T>());
    pending_.push_back(source);
    return std::any_cast<T>(offer->getReadOnly());
  }
  // The set-up gave the module the run's tracers (or found it carries
  // none): the ends that waited for them are connected.
  void TracersSetUp(const teilmodellklasse& module);
  // A program that keeps a hand-over from a module it lists: the module
  // then goes without what it declares as used (or required) under name.
  void Withhold(std::string_view name, const teilmodellklasse& user);
  // Every hand-over of the resolved graph was connected or withheld; 33
  // otherwise.
  void CheckComplete(const CouplingGraph& graph) const;
  const std::vector<HandOver>& HandOvers() const { return done_; }

 private:
  struct Source {
    const teilmodellklasse* provider = nullptr;
    const GridDeclaration* declaration = nullptr;
    std::string_view name;
  };

  void ConnectReady(const teilmodellklasse* first);
  // The hand-overs the joining module's constructor took.
  void ClaimConstructorTakes(teilmodellklasse& user);
  [[noreturn]] void NoConstructorOffer(std::string_view name,
                                       const teilmodellklasse* provider) const;
  [[noreturn]] void ConstructorTypeMismatch(const Source& source, const HandOverPorts::Port& offer,
                                            std::string_view taken) const;
  // The first of among (but user) that provides name: an active one, else
  // the last one that is off.
  static Source SourceAmong(std::string_view name, const teilmodellklasse* user,
                            const std::vector<teilmodellklasse*>& among);
  void ConnectTakes(teilmodellklasse& user);
  // The listed module that provides what user declares: the first
  // alternative with an active provider, else the last one any listed
  // module provides (a module that is off still answers: null, false).
  Source SourceOf(const teilmodellklasse& user, const GridDeclaration& d) const;
  void Connect(teilmodellklasse& user, const GridDeclaration& d, const Source& source);
  bool Ready(const teilmodellklasse& module, const HandOverPorts::Port& port) const;
  // Connected or withheld.
  bool Connected(const teilmodellklasse& user, std::string_view declared) const;

  DiagnosticsLog& log_;
  std::vector<teilmodellklasse*> listed_;
  std::vector<const teilmodellklasse*> withTracers_;
  std::vector<HandOver> done_;
  // Taken for the constructor of the module that joins next.
  std::vector<Source> pending_;
  // What each connection served, or a program withheld: the user and its
  // declared name.
  std::vector<std::pair<const teilmodellklasse*, std::string_view>> served_;
};

// Whether the user's declaration is a hand-over: what is not a registry
// grid, and a grid the user takes through a port.
bool IsHandOver(const teilmodellklasse& user, const GridDeclaration& d);
