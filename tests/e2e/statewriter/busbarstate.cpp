// busbarstate STATEFILE: the system-management component's state with the bus-bar fixture added (its
// device and the tests its identification creates), as a factory line's saved state holds it.
#include <stdexcept>

#include "statewriter.h"
#include "tc/sysman/fixtures/busbar.h"

std::vector<Device*> addToState(TestComponent& component, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) throw std::invalid_argument("no arguments are taken");
  auto* bar = new BusBarDevice("busbar");
  XmlObject element;
  element.setName("device");
  bar->DoID(element, true);
  const std::string name = bar->GetName();
  if (!component.AddDevice(bar)) throw std::runtime_error("the component already has a device " + name);
  return {component.FindDevice(name)};
}
