/*
 * Passes values from the modules that provide them to the modules that take them, through the
 * ports both open. Join and TracersSetUp each widen what can be connected and then run the same
 * pass over the listed modules; a take without a provider, or with an end not ready, is left for a
 * later pass. Repeated passes do no harm because served_ records each user with its declared name,
 * and such a pair is skipped from then on. Constructor takes queue in pending_ until the next Join
 * books them. CheckComplete belongs after the last of these calls.
 */
#include "application/hand_over_wiring.h"

#include <algorithm>
#include <string>

#include "application/coupling_graph.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

// A take that is not a grid counts even when the user opened no port for it, so Connect stops the
// set-up over it instead of passing it by.
bool IsHandOver(const teilmodellklasse& user, const GridDeclaration& d) {
  return d.use != GridDeclaration::kProvides &&
         (d.kind != CouplingKind::kGrid || user.Ports().FindAccept(d.name) != nullptr);
}

void HandOverWiring::Join(teilmodellklasse& module) {
  listed_.push_back(&module);
  // Must come before the pass: it marks the constructor's takes as served, and ConnectReady would
  // otherwise try to connect them again through ports.
  ClaimConstructorTakes(module);
  ConnectReady(&module);
}

void HandOverWiring::ClaimConstructorTakes(teilmodellklasse& user) {
  const std::vector<Source> taken = std::move(pending_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly; a leftover entry
  // would be charged to the next module that joins.
  pending_.clear();
  for (const Source& source : taken) {
    const auto declared = std::ranges::find_if(user.Declarations(), [&](const GridDeclaration& d) {
      if (d.use == GridDeclaration::kProvides) return false;
      const auto names = CouplingAlternatives(d.name);
      return std::ranges::find(names, source.name) != names.end();
    });
    if (declared == user.Declarations().end())
      Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", source.name,
            " from module ", source.provider->name, " to the constructor of module ", user.name,
            ", which does not declare it");
    done_.push_back({source.name, source.provider, &user});
    // The two records differ in the name they hold. With a declaration of alternatives A and B of
    // which the constructor took B, done_ gets B, while served_ gets the declared name as it
    // stands, the form Connected compares.
    served_.emplace_back(&user, declared->name);
  }
}

// Does not return, and ForConstructor relies on that: it dereferences the offer right after this
// call. A null provider means nobody built so far declares the name; otherwise the provider
// declares it but opened no port.
void HandOverWiring::NoConstructorOffer(std::string_view name,
                                        const teilmodellklasse* provider) const {
  if (!provider)
    Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", name,
          " to the constructor of the next module, but no module built before it provides it");
  Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", name, " from module ",
        provider->name, " to the constructor of the next module, but module ", provider->name,
        " has no port to offer it");
}

void HandOverWiring::ConstructorTypeMismatch(const Source& source, const HandOverPorts::Port& offer,
                                             std::string_view taken) const {
  Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", source.name, " from module ",
        source.provider->name, " to the constructor of the next module, but module ",
        source.provider->name, " offers it as ", offer.readOnlyTypeName,
        " and the constructor takes it as ", taken);
}

void HandOverWiring::TracersSetUp(const teilmodellklasse& module) {
  withTracers_.push_back(&module);
  ConnectReady(&module);
}

// The name must be the user's declared name in full, since Connected compares it whole, and it has
// to come before the connection is made. served_ keeps a view, so the text must outlive this
// object.
void HandOverWiring::Withhold(std::string_view name, const teilmodellklasse& user) {
  served_.emplace_back(&user, name);
}

void HandOverWiring::ConnectReady(const teilmodellklasse* first) {
  for (teilmodellklasse* m : listed_)
    if (m == first) ConnectTakes(*m);
  for (teilmodellklasse* m : listed_)
    if (m != first) ConnectTakes(*m);
}

void HandOverWiring::ConnectTakes(teilmodellklasse& user) {
  for (const GridDeclaration& d : user.Declarations()) {
    if (!IsHandOver(user, d) || Connected(user, d.name)) continue;
    // No provider is not an error at this point, because one may still join; CheckComplete judges
    // at the end. A connection once made stays, whoever joins later.
    const Source source = SourceOf(user, d);
    if (source.provider) Connect(user, d, source);
  }
}

HandOverWiring::Source HandOverWiring::SourceOf(const teilmodellklasse& user,
                                                const GridDeclaration& d) const {
  return SourceAmong(d.name, &user, listed_);
}

HandOverWiring::Source HandOverWiring::SourceAmong(std::string_view declared,
                                                   const teilmodellklasse* user,
                                                   const std::vector<teilmodellklasse*>& among) {
  Source fallback;
  for (const std::string_view name : CouplingAlternatives(declared)) {
    // Alternatives are the outer loop, so an active provider of an earlier one wins over any of a
    // later one. If A is provided only by a module that is off and B by an active one, the result
    // is B; if both are off it is also B, because fallback is overwritten.
    for (const teilmodellklasse* m : among) {
      if (m == user) continue;
      for (const GridDeclaration& p : m->Declarations()) {
        if (p.use != GridDeclaration::kProvides || !GlobMatches(p.name, name)) continue;
        const Source found{m, &p, name};
        if (m->IsActive() != 0) return found;
        fallback = found;
        break;
      }
    }
  }
  return fallback;
}

void HandOverWiring::Connect(teilmodellklasse& user, const GridDeclaration& d,
                             const Source& source) {
  const teilmodellklasse& provider = *source.provider;
  // The offer is looked up under the provider's own declared name, which can be a pattern and so
  // differ from source.name.
  const HandOverPorts::Port* offer = provider.Ports().FindOffer(source.declaration->name);
  const HandOverPorts::Port* accept = user.Ports().FindAccept(d.name);
  if (!offer || !accept)
    Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", source.name, " from module ",
          provider.name, " to module ", user.name, ", but module ",
          (!offer ? provider.name : user.name), " has no port to ", (!offer ? "offer" : "take"),
          " it");
  // Nothing is recorded on this return, so the next pass tries again. The missing-port check
  // stands before it and therefore stops the set-up without waiting for tracers.
  if (!Ready(provider, *offer) || !Ready(user, *accept)) return;
  // A module that only reads it takes the offer's read-only form.
  const bool asWritten = accept->writable;
  if (offer->TypeFor(asWritten) != accept->type)
    Fatal(log_, error_code::kRequiredGridMissing, "the set-up hands ", source.name, " from module ",
          provider.name, " to module ", user.name, ", but module ", provider.name, " offers it as ",
          offer->TypeNameFor(asWritten), " and module ", user.name, " takes it as ",
          accept->typeName);
  accept->set(offer->ValueFor(asWritten));
  done_.push_back({source.name, &provider, &user});
  served_.emplace_back(&user, d.name);
}

bool HandOverWiring::Ready(const teilmodellklasse& module, const HandOverPorts::Port& port) const {
  return port.readiness == PortReadiness::kAtOnce ||
         std::ranges::find(withTracers_, &module) != withTracers_.end();
}

bool HandOverWiring::Connected(const teilmodellklasse& user, std::string_view declared) const {
  return std::ranges::any_of(
      served_, [&](const auto& s) { return s.first == &user && s.second == declared; });
}

// Gathers all open hand-overs before stopping, so one run names them all, separated by semicolons.
void HandOverWiring::CheckComplete(const CouplingGraph& graph) const {
  std::string missing;
  for (const CouplingLink& link : graph.Links()) {
    if (!link.provider) continue;
    for (const CouplingUser& u : link.users) {
      for (const GridDeclaration& d : u.module->Declarations()) {
        if (!IsHandOver(*u.module, d) || Connected(*u.module, d.name)) continue;
        const auto names = CouplingAlternatives(d.name);
        // A module can take several names; only the declaration that has this link's name among
        // its alternatives belongs to this link.
        if (std::ranges::find(names, u.name) == names.end()) continue;
        missing += (missing.empty() ? "" : "; ") + std::string(u.name) + " from module " +
                   link.provider->name + " to module " + u.module->name;
      }
    }
  }
  if (!missing.empty())
    Fatal(log_, error_code::kRequiredGridMissing,
          "the set-up never handed over (an end waits for tracers its module was not given): ",
          missing);
}
