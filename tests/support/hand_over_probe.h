#pragma once
// What a test reads and hands through a module's hand-overs, by the names
// the driver connects: an offer as its provider holds it, an accept with
// the value the driver would hand it.

#include <any>
#include <stdexcept>
#include <string>
#include <string_view>

#include "submodel_base/teilmod.h"

namespace kalmo_test {

template <typename T>
T Offered(const teilmodellklasse& module, std::string_view name) {
  const HandOverPorts::Port* port = module.Ports().FindOffer(name);
  if (port == nullptr) throw std::logic_error("no offer " + std::string(name));
  return std::any_cast<T>(port->get());
}

template <typename T>
void HandOver(teilmodellklasse& module, std::string_view name, T value) {
  const HandOverPorts::Port* port = module.Ports().FindAccept(name);
  if (port == nullptr) throw std::logic_error("no accept " + std::string(name));
  port->set(value);
}

}  // namespace kalmo_test
