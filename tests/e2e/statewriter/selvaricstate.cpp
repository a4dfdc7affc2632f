// selvaricstate STATEFILE IDFILE: the storage component's identified state with a Selvaric backplane on
// the processor behind the array controller, as a line whose chassis has one keeps it. The backplane's
// identification (the framework's, on the machine, which makes its tests) goes to IDFILE.
#include <stdexcept>
#include <string>

#include "common/xml/xmlobject.h"
#include "statewriter.h"
#include "tc/framework/component/framework.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/backplanes/selvaricbackplane.h"

std::vector<Device*> addToState(TestComponent& component, const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) throw std::invalid_argument("the identification file is the one argument");
  const Backplane* found = nullptr;
  for (Device* device : component.GetDevices()) {
    auto* backplane = dynamic_cast<Backplane*>(device);
    if (backplane && std::string(backplane->GetClassName()) == "Backplane" &&
        dynamic_cast<QaciDevice*>(backplane->GetAdapter()))
      found = backplane;
  }
  if (!found) throw std::runtime_error("the state holds no processor behind an array controller");
  auto* selvaric = new SelvaricBackplane("backPlane", found->GetAdapter(), found->GetBusID(), found->GetDevID(),
                                         found->GetLun(), found->GetAddress());
  selvaric->SetDriver(found->GetDriver());
  const std::string name = selvaric->GetName();
  // No front end watches the writer: the identification's events go nowhere.
  component.SetCallback([](const char*) -> char* { return nullptr; });
  const std::string identification = selvaric->Discover(false);
  if (!component.AddDevice(selvaric)) throw std::runtime_error("the component already has a device " + name);
  if (!XmlObject(identification).saveToFile(arguments[0])) throw std::runtime_error("cannot write " + arguments[0]);
  return {component.FindDevice(name)};
}
