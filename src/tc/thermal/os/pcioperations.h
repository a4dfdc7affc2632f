// The PCI questions of the component: which functions there are (from the device browser, never from
// configuration space), the SMBIOS slot number of a function and its location text; and the system slots
// of an SMBIOS table they are answered from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/os/devicebrowser.h"
#include "tc/thermal/smbios/smbiostable.h"

// Every System Slots structure of the table, in table order.
std::vector<SystemSlot> getSystemSlots(const SMBIOS_Table& table);
bool isSystemSlot(const boost::shared_ptr<SMBIOS_Structure>& structure);
// A copy of the slot; an empty SystemSlot for any other structure.
SystemSlot toSystemSlot(const boost::shared_ptr<SMBIOS_Structure>& structure);

namespace PCI {
class PCI_ExpressCapability;
}

class PCI_Operations : boost::noncopyable {
 public:
  using Filter = boost::function<bool(const PCI::PCI_Header&)>;
  virtual ~PCI_Operations() = default;
  virtual std::vector<PCI::PCI_Header> getPCI_Headers(Filter filter) const = 0;
  virtual Optional<std::uint16_t> getSystemSlotID(const PCI::PCI_Header& header) = 0;
  virtual boost::shared_ptr<PCI::PCI_ExpressCapability> getPCI_ExpressCapabilities(const PCI::PCI_Header& header) const = 0;
  // "0xBB:0xDD:0xFF".
  virtual std::string getPCI_LocationText(const PCI::PCI_Header& header) = 0;
};

// The slot lookup and the text over the SMBIOS table; the listings are err::SoftwareAssertionError
// "Function not implemented".
class CommonPCI_Operations : public PCI_Operations {
 public:
  explicit CommonPCI_Operations(boost::shared_ptr<SMBIOS_Operations> smbios);
  std::vector<PCI::PCI_Header> getPCI_Headers(Filter filter) const override;
  // Empty below SMBIOS 2.6; the ID of the first slot at the header's bus, device and function that has
  // one; 0 for a function in no slot. A slot without bus numbers is passed over.
  Optional<std::uint16_t> getSystemSlotID(const PCI::PCI_Header& header) override;
  boost::shared_ptr<PCI::PCI_ExpressCapability> getPCI_ExpressCapabilities(const PCI::PCI_Header& header) const override;
  std::string getPCI_LocationText(const PCI::PCI_Header& header) override;

 private:
  boost::shared_ptr<SMBIOS_Operations> smbios_;
};

class WindowsPCI_Operations : public PCI_Operations {
 public:
  explicit WindowsPCI_Operations(boost::shared_ptr<PCI_Operations> common);
  // A new "PCI" device set of the present functions of every class, read through the browser.
  std::vector<PCI::PCI_Header> getPCI_Headers(Filter filter) const override;
  Optional<std::uint16_t> getSystemSlotID(const PCI::PCI_Header& header) override;
  // This platform reads no capabilities: always empty.
  boost::shared_ptr<PCI::PCI_ExpressCapability> getPCI_ExpressCapabilities(const PCI::PCI_Header& header) const override;
  std::string getPCI_LocationText(const PCI::PCI_Header& header) override;

 private:
  boost::shared_ptr<PCI_Operations> common_;
};

class PCI_OperationsFactory : boost::noncopyable {
 public:
  PCI_OperationsFactory();
  explicit PCI_OperationsFactory(boost::shared_ptr<SMBIOS_OperationsFactory> smbios);
  virtual ~PCI_OperationsFactory() = default;
  virtual boost::shared_ptr<PCI_Operations> createPCI_Operations();

 private:
  boost::shared_ptr<SMBIOS_OperationsFactory> smbios_;
};
