// A simulated array controller for tests: the machine description's QACI firmware (platform/arrays/qaci_controller.cpp)
// on port 6 at PCI 3:0.0, PCI slot 1 in the summary, found through the controllers' own discovery.
#pragma once

#include <memory>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/process/library.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"

namespace qacitest {

struct ArrayMachine : storageiotest::Installed {
  testsupport::TempWriteDir write;
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<Device*> qaciList;
  XmlObject xml{"<idResult/>"};

  ArrayMachine() {
    g_claimedScsiPorts.clear();
    platform::StorageController c;
    c.kind = "raid";
    c.port = 6;
    c.pciBus = 3;
    c.description = "Array controller";
    tree->controllers.push_back(c);
    tree->csmi[6].controllerClass = 0;
    tree->csmi[6].vendorSignatures["DIRAVAD"] = 4;
    platform::StorageQaci& q = tree->qaci[6];
    q.boardId = 0x3245103D;
    q.vendor = "ORVID";
    q.product = "OSR840 Array";
    q.revision = "6.60";
    q.firmware = "6.60";
    q.serial = "PBKUC0ARH7R0AB";
    g_pciSummary = XmlObject(summaryText());
  }
  ~ArrayMachine() {
    vm::detail::resetHardwareSummaryLibraryForTests();
    platform::setMachineStorage(nullptr);
    g_pciSummary = XmlObject();
  }
  platform::StorageQaci& array() { return tree->qaci[6]; }
  static const char* summaryText() {
    return "<pciSummary><structure name='pciDevice'><property name='bus' value='3'/><property name='device' value='0'/>"
           "<property name='function' value='0'/><property name='slotNumber' value='1'/>"
           "<property name='subsystemID' value='3245'/></structure></pciSummary>";
  }
  void identify() {
    // The controller's identification looks its board up in the summary library too.
    platform::registerStandInModule("qaci-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&summaryText)}});
    vm::detail::resetHardwareSummaryLibraryForTests("qaci-summary.dll");
    platform::setMachineStorage(tree);
    QaciDevice::IdentifyAll(
        xml,
        [this](Device* device) {
          devices.emplace_back(device);
          return true;
        },
        qaciList);
  }
  std::vector<const XmlObject*> elements(const char* name) const { return xml.selectNodes(name); }
};

}  // namespace qacitest
