/*
 * Answers which PCI functions exist, which system slot a function sits in and how its location
 * reads. The factory stacks two layers: the Windows one lists functions through the device browser
 * and hands slot and text questions down to the common one, which takes slots from the SMBIOS
 * table. Slots are recognised by the dynamic type of a table's structures, then copied out. The
 * table is fetched anew from the SMBIOS operations for a slot lookup, so no slot list is kept here
 * between calls.
 */
#include "tc/thermal/os/pcioperations.h"

#include <boost/make_shared.hpp>

#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/base/versions.h"
#include "tc/thermal/err/exception.h"

std::vector<SystemSlot> getSystemSlots(const SMBIOS_Table& table) {
  std::vector<SystemSlot> slots;
  for (auto s = table.structuresBegin(); s != table.structuresEnd(); ++s)
    if (isSystemSlot(*s)) slots.push_back(toSystemSlot(*s));
  return slots;
}

bool isSystemSlot(const boost::shared_ptr<SMBIOS_Structure>& structure) {
  return boost::dynamic_pointer_cast<SystemSlot>(structure) != nullptr;
}

SystemSlot toSystemSlot(const boost::shared_ptr<SMBIOS_Structure>& structure) {
  // The cast gives null for another kind of structure, which then falls through to the empty slot.
  // The result is returned by value, so the caller needs no pointer to the structure.
  if (boost::shared_ptr<SystemSlot> slot = boost::dynamic_pointer_cast<SystemSlot>(structure)) return *slot;
  return SystemSlot();
}

CommonPCI_Operations::CommonPCI_Operations(boost::shared_ptr<SMBIOS_Operations> smbios) : smbios_(std::move(smbios)) {}

std::vector<PCI::PCI_Header> CommonPCI_Operations::getPCI_Headers(Filter) const {
  throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Function not implemented");
}

boost::shared_ptr<PCI::PCI_ExpressCapability> CommonPCI_Operations::getPCI_ExpressCapabilities(const PCI::PCI_Header&) const {
  throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Function not implemented");
}

Optional<std::uint16_t> CommonPCI_Operations::getSystemSlotID(const PCI::PCI_Header& header) {
  boost::shared_ptr<SMBIOS_Table> table = smbios_->getTable();
  // Stays empty on both early returns below, where the answer is unknown; 0 is a definite answer
  // and is set after the loop.
  Optional<std::uint16_t> id;
  // The slots' PCI addresses came with version 2.6.
  if (compareVersions(table->getVersion(), "2.6") < 0) return id;
  for (const SystemSlot& slot : getSystemSlots(*table)) {
    Optional<std::uint8_t> bus = slot.busNumber(), device = slot.deviceNumber(), function = slot.functionNumber();
    // A slot the firmware gave no address leaves the answer unknown, rather than 0 (in no slot).
    if (!bus.isValid() || !device.isValid() || !function.isValid()) return id;
    // Addresses are compared part by part; a slot elsewhere is skipped.
    if (std::uint8_t(bus) != header.getBus() || std::uint8_t(device) != header.getDevice() ||
        std::uint8_t(function) != header.getFunction())
      continue;
    // A slot at the right address but without an ID does not end the search, as a later slot at
    // that address may have one.
    Optional<std::uint16_t> slotId = slot.slotID();
    if (slotId.isValid()) return slotId;
  }
  // Reached when the slots read all had an address and none gave an ID for this function.
  id = std::uint16_t(0);
  return id;
}

std::string CommonPCI_Operations::getPCI_LocationText(const PCI::PCI_Header& header) {
  return Utility::toHexString(header.getBus(), true) + ":" + Utility::toHexString(header.getDevice(), true) + ":" +
         Utility::toHexString(header.getFunction(), true);
}

WindowsPCI_Operations::WindowsPCI_Operations(boost::shared_ptr<PCI_Operations> common) : common_(std::move(common)) {}

std::vector<PCI::PCI_Header> WindowsPCI_Operations::getPCI_Headers(Filter filter) const {
  // The browser and its device set live for this one call, so a later call enumerates again.
  WindowsBrowserImpl browser(std::make_shared<SetupDiImpl>("PCI", platform::digcfAllClasses | platform::digcfPresent));
  // The filter is captured by reference, which holds because the browser is gone before this
  // method returns. An empty filter throws boost::bad_function_call when it is called.
  return browser.getPCI_Headers([&](const PCI::PCI_Header& header) { return filter(header); });
}

Optional<std::uint16_t> WindowsPCI_Operations::getSystemSlotID(const PCI::PCI_Header& header) {
  return common_->getSystemSlotID(header);
}

boost::shared_ptr<PCI::PCI_ExpressCapability> WindowsPCI_Operations::getPCI_ExpressCapabilities(const PCI::PCI_Header&) const {
  return boost::shared_ptr<PCI::PCI_ExpressCapability>();
}

std::string WindowsPCI_Operations::getPCI_LocationText(const PCI::PCI_Header& header) {
  return common_->getPCI_LocationText(header);
}

PCI_OperationsFactory::PCI_OperationsFactory() : smbios_(boost::make_shared<SMBIOS_OperationsFactory>()) {}

PCI_OperationsFactory::PCI_OperationsFactory(boost::shared_ptr<SMBIOS_OperationsFactory> smbios) : smbios_(std::move(smbios)) {}

// Makes a new pair of layers, and asks for new SMBIOS operations, on each call; the shared
// pointers keep the lower layer alive as long as the upper one.
boost::shared_ptr<PCI_Operations> PCI_OperationsFactory::createPCI_Operations() {
  return boost::make_shared<WindowsPCI_Operations>(
      boost::make_shared<CommonPCI_Operations>(smbios_->createSMBIOS_Operations()));
}
