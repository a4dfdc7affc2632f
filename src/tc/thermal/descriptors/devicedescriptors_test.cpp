// Device captions, descriptions and drive locations over a small repository and the shipped catalog
// and board list.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <typeinfo>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/descriptors/devicedescriptors.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/files/pciboardsreader.h"

namespace {

class Repository : public DiscoveryRepository {
 public:
  void add(const DiscoveredDevice& device, const std::vector<std::string>& parents = {}) {
    devices_.erase(device.getIdentifier());
    devices_.emplace(device.getIdentifier(), device);
    parents_[device.getIdentifier()] = parents;
  }
  DiscoveredDevice getDiscoveredDevice(const std::string& identifier) const override {
    const auto found = devices_.find(identifier);
    if (found == devices_.end())
      throw std::domain_error("DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier '" + identifier +
                              "' not found.");
    return found->second;
  }
  std::vector<std::string> getParents(const std::string& identifier) const override {
    const auto found = parents_.find(identifier);
    return found == parents_.end() ? std::vector<std::string>() : found->second;
  }
  // The descriptor tables read devices and parents only.
  void addDiscoveredDevice(const DiscoveredDevice& device) override { add(device); }
  bool hasDiscoveredDevice(const std::string& identifier) const override { return devices_.count(identifier) != 0; }
  std::vector<std::string> getDeviceIdentifiers() const override { throw std::logic_error("not read"); }
  void associate(const std::string&, const std::string&) override { throw std::logic_error("not read"); }
  std::vector<std::string> getChildren(const std::string&) const override { throw std::logic_error("not read"); }
  std::vector<std::string> findDeviceIdentifiers(const DeviceType&, const std::vector<Property>&) const override {
    throw std::logic_error("not read");
  }
  void swap(DiscoveryRepository&) override { throw std::logic_error("not read"); }

 private:
  std::map<std::string, DiscoveredDevice> devices_;
  std::map<std::string, std::vector<std::string>> parents_;
};

struct Case {
  int type;
  std::string identifier;
  std::vector<Property> properties;
  std::vector<std::string> parents;
  std::string caption;
  std::string description;
};

class DeviceDescriptors : public testing::Test {
 protected:
  DeviceDescriptors() {
    // The slot comes from the first storage-controller parent that has one.
    repository_.add(DiscoveredDevice("storageController1", 38,
                                     {{"controllerType", "QACI"}, {"pciSlotNumber", "3"}, {"modelNumber", "S420"}}));
    repository_.add(DiscoveredDevice("storageController2", 38,
                                     {{"controllerType", "SAS"}, {"pciSlotNumber", "(Invalid)"}}));
    repository_.add(DiscoveredDevice("enclosure1", 41, {{"pciSlotNumber", "9"}}));
    repository_.add(DiscoveredDevice("hardDrive12", 12, {}),
                    {"enclosure1", "storageController2", "storageController1"});
  }
  DiscoveredDevice device(const Case& c) {
    const DiscoveredDevice made(c.identifier, c.type, c.properties);
    repository_.add(made, c.parents);
    return made;
  }
  void expect(const std::vector<Case>& cases, const std::string& language) {
    catalog_.stringifier().setLanguage(language);
    for (const Case& c : cases) {
      const DiscoveredDevice made = device(c);
      EXPECT_EQ(manager_.getCaption(made), c.caption) << c.type << " " << c.identifier;
      EXPECT_EQ(manager_.getDescription(made), c.description) << c.type << " " << c.identifier;
    }
  }
  thermaltest::Catalog catalog_;
  Repository repository_;
  PCI_BoardsFileReader boards_{
      boost::make_shared<TextFileAccessor>(std::string(OSTREL_SOURCE_DIR) + "/data/allboards.xml")};
  DeviceDescriptorManagerImpl manager_{&catalog_.stringifier(), &repository_, &boards_};
};

const std::vector<std::string> slot3 = {"storageController1"};
const std::vector<Property> drive = {
    {"capacity", "300 GB"}, {"spindleSpeed", "(Not Available)"}, {"driveType", "SAS"}, {"modelNumber", "(Invalid)"}};
const std::vector<Property> boardIds = {{"pci/vendorID", "0x1E4B"},
                                        {"pci/deviceID", "0x1650"},
                                        {"pci/subsystemVendorID", "0x103D"},
                                        {"pci/subsystemDeviceID", "0x22BE"},
                                        {"model", "Adapter"}};

TEST_F(DeviceDescriptors, EveryTypeInEnglish) {
  expect({
             {0, "batteryModule1", {}, {}, "batteryModule1", ""},
             {1, "backplane2", {}, slot3, "Backplane 2, Slot 3", ""},
             {2, "bmc1", {}, {}, "BMC Device", "Provides BMC Information"},
             {3, "bpNVMe1", {{"bpPlatform", "Quad"}}, {}, "NVMe Backplane 1", "Quad"},
             {4, "dsi1", {}, {}, "dsi1", ""},
             {5, "expressBaySwitch4", {{"productName", "Bay Switch"}}, {}, "Express Bay Switch 4", "Bay Switch"},
             {6, "hardDriveOtherPort5", drive, slot3, "Hard Drive 5 (Other Port), Slot 3", "300 GB, SAS"},
             {7, "fanSlot3", {{"tempSensorIDString", "Zone 1"}}, {}, "Fan 3", "Zone 1"},
             // An identifier of digits alone has no device number.
             {7, "12345", {}, {}, "Fan ", ""},
             {8, "fanGroup", {}, {}, "Fan Group", "Device Grouping All Fans"},
             {9, "fca1", {}, {}, "fca1", ""},
             {10, "fcp1", {}, {}, "fcp1", ""},
             {11, "flashDrive1", {}, {}, "Flash Drive 1", "Internal USB flash drive"},
             {12, "hardDrive12", drive, {"enclosure1", "storageController2", "storageController1"},
              "Hard Drive 12, Slot 3", "300 GB, SAS"},
             {12, "hardDrive7",
              {{"capacity", "146 GB"}, {"spindleSpeed", "15000"}, {"driveType", "SAS"}, {"modelNumber", "DG146"}},
              {}, "Hard Drive 7", "146 GB, 15000, SAS, DG146"},
             {12, "hardDrive8", {{"capacity", "(Invalid)"}, {"modelNumber", "DG146"}}, {}, "Hard Drive 8", "DG146"},
             {13, "healthLED", {}, {}, "Internal Health LED", "Shows the server's internal health"},
             {14, "powerSupplyGroup", {}, {}, "Power Supply Group", "Device Grouping All Power Supplies"},
             {15, "grevantis2", {}, {}, "Grevantis 2", "Power and cooling controller"},
             {16, "ioAccelerator1", boardIds, {}, "ioAccelerator1", "Korvane 4-port 1Gb Ethernet Adapter 331i"},
             // Ids the list does not know, or cannot be read, give the model.
             {16, "ioAccelerator2", {{"pci/vendorID", "0x1E4B"}, {"model", "Adapter"}}, {}, "ioAccelerator2",
              "Adapter"},
             {17, "keyboard1", {{"model", "Keys"}}, {}, "Keyboard 1", "Keys"},
             {18, "logicalDrive3",
              {{"logicalIndex", "1"}, {"faultToleranceDescription", "RAID 1"}, {"statusDescription", "OK"}}, slot3,
              "Logical Drive 1, Slot 3", "RAID 1 - OK"},
             {18, "logicalDrive4", {{"capacity", "(Invalid)"}, {"statusDescription", "OK"}}, {}, "Logical Drive 4",
              "OK"},
             {19, "mouse1", {{"model", "Wheel"}}, {}, "Mouse 1", "Wheel"},
             {20, "nonDiskDevice2", {}, slot3, "Non-Disk Device 2, Slot 3", ""},
             {21, "nvmeDrive1", {{"modelNumber", "NV1"}}, {}, "NVMe Drive 1", "NV1"},
             {22, "passThrough1", {}, {}, "passThrough1", ""},
             {23, "oaExpander1", {}, {}, "oaExpander1", ""},
             {24, "offlinePhysicalDrive8", {}, slot3, "Offline Physical Drive 8, Slot 3", ""},
             {25, "opticalDrive1", {{"driveType", "DVD-ROM"}, {"modelNumber", "DV1"}}, {}, "Optical Drive 1",
              "DVD-ROM, DV1"},
             {26, "pic", {}, {}, "Power Management Controller", "Controls the server's power and cooling"},
             {27, "powerSlot1", {{"powerSupplyLabel", "PS 2"}}, {}, "Power Supply Bay 2",
              "Holds a hot-pluggable power supply"},
             {27, "powerSlot2", {{"powerSupplyLabel", "PSB"}}, {}, "Power Supply Bay ",
              "Holds a hot-pluggable power supply"},
             {28, "powerSupply1", {}, {}, "powerSupply1", ""},
             {29, "processorPackage2", {{"model", "Test CPU"}}, {}, "Processor 2", "Test CPU"},
             {30, "processors", {}, {}, "Processor Subsystem", ""},
             {31, "rdx1", {{"capacity", "1 TB"}, {"modelNumber", "RD1"}}, {}, "RDX Removable Drive 1", "1 TB, RD1"},
             {32, "removableDrive2", {{"modelNumber", "RM"}}, {}, "Removable Drive 2", "RM"},
             {33, "redundancy1", {}, {}, "redundancy1", ""},
             {34, "sasCable1", {}, {}, "SAS Cable 1", ""},
             {35, "sdCard1", {}, {}, "SD Card 1", "Internal SD card"},
             {36, "pennock4", {}, {"storageController1", "hardDrive12"}, "Pennock 4, Hard Drive 12", ""},
             {36, "pennock5", {}, slot3, "Pennock 5", ""},
             {37, "pennocks1", {}, slot3, "Pennocks 1, Slot 3", ""},
             {38, "storageController1", {{"controllerType", "QACI"}, {"pciSlotNumber", "3"}, {"modelNumber", "S420"}},
              {}, "QACI Array Controller, Slot 3", "S420"},
             {38, "storageController2", {{"controllerType", "SAS"}, {"pciSlotNumber", "(Invalid)"}}, {},
              "SAS Controller", ""},
             {38, "storageController3", {{"controllerType", "SATA"}}, {}, "SATA Controller", ""},
             {38, "storageController4", {{"controllerType", "SCSI"}, {"pciSlotNumber", "1"}}, {},
              "SCSI Controller, Slot 1", ""},
             {38, "storageController5", {{"controllerType", "CSMI"}}, {}, "CSMI Controller", ""},
             {38, "storageController6", {{"controllerType", "qaci"}}, {}, "Storage Controller", ""},
             {38, "storageController7", {}, {}, "Storage Controller", ""},
             {39, "cache1", {{"totalMemorySize", "2 GB"}}, slot3, "Controller Cache, Slot 3", "2 GB"},
             {40, "backupPower1", {{"backupPowerType", "Battery"}}, slot3, "Cache Backup Power Source, Slot 3",
              "Battery"},
             {41, "enclosure2", {}, {}, "enclosure2", ""},
             {42, "coolingFan1", {}, {}, "Storage Enclosure Cooling Fan 1", ""},
             {43, "portA1_1", {}, {}, "Port A1 SAS Connector 1", ""},
             {44, "portA2_1", {}, {}, "Port A2 SAS Connector 1", ""},
             {45, "portB1_1", {}, {}, "Port B1 SAS Connector 1", ""},
             {46, "portB2_1", {}, {}, "Port B2 SAS Connector 1", ""},
             {47, "enclosurePowerSupply1", {}, {}, "Storage Enclosure Power Supply 1", ""},
             {48, "enclosureProcessor1", {}, {}, "Storage Enclosure Processor 1", ""},
             {49, "enclosureTemperature1", {}, {}, "Storage Enclosure Temperature Sensor 1", ""},
             {50, "storageExpander1", {}, {}, "Storage Expander 1", ""},
             // A USB tape drive says so and never takes a slot.
             {51, "tapeDrive1", {{"driveType", "USB"}, {"modelNumber", "LTO"}}, slot3, "Tape Drive 1 (USB)", "LTO"},
             {51, "tapeDrive2", {{"driveType", "SAS"}}, slot3, "Tape Drive 2, Slot 3", ""},
             {52, "temp3", {}, {}, "Temperature Sensor 3", "Reports a temperature reading"},
             {53, "tpm1", {}, {}, "Trusted Platform Module 1", ""},
             {54, "uid", {}, {}, "UID Light", "Identifies the server with a blue light"},
             {55, "unsupported1", {}, {}, "unsupported1", ""},
         },
         "en");
}

TEST_F(DeviceDescriptors, TheDefaultMachinesDevicesInGerman) {
  expect({
             {7, "fanSlot3", {}, {}, "Lüfter 3", ""},
             {12, "hardDrive12", drive, {"storageController1"}, "Festplatte 12, Steckplatz 3", "300 GB, SAS"},
             {27, "powerSlot1", {{"powerSupplyLabel", "PS 2"}}, {}, "Netzteilschacht 2",
              "Nimmt ein Hot-Plug-Netzteil auf"},
             {29, "processorPackage1", {{"model", "Test CPU"}}, {}, "Prozessor 1", "Test CPU"},
             {38, "storageController1", {{"controllerType", "QACI"}, {"pciSlotNumber", "3"}}, {},
              "QACI-Array-Controller, Steckplatz 3", ""},
             {52, "temp1", {}, {}, "Temperatursensor 1", "Meldet einen Temperaturwert"},
             {54, "uid", {}, {}, "UID-Leuchte", "Kennzeichnet den Server mit einer blauen Leuchte"},
         },
         "de");
}

TEST_F(DeviceDescriptors, AParentTheRepositoryDoesNotHoldReachesTheCaller) {
  const DiscoveredDevice orphan = device({12, "hardDrive3", {}, {"storageController9"}, "", ""});
  EXPECT_THROW(manager_.getCaption(orphan), std::domain_error);
}

TEST_F(DeviceDescriptors, BoardNamesComeFromTheListAndUnreadableIdsAreLoggedAsFalse) {
  std::ostringstream info;
  dbg::setDestination(dbg::infoTier, &info);
  const std::string head =
      "bool DeviceDescriptorManagerImpl::getDescription_PCI_Boards(const DiscoveredDevice&, std::string&) const has "
      "caught an exception of type '" +
      std::string(typeid(std::invalid_argument).name()) + "' with message of: ";
  struct Board {
    std::vector<Property> properties;
    bool found;
    std::string description;
    std::string logged;
  } cases[] = {
      {boardIds, true, "Korvane 4-port 1Gb Ethernet Adapter 331i", ""},
      // Decimal ids of the same board.
      {{{"pci/vendorID", "7755"}, {"pci/deviceID", "5712"}, {"pci/subsystemVendorID", "4157"},
        {"pci/subsystemDeviceID", "8894"}},
       true, "Korvane 4-port 1Gb Ethernet Adapter 331i", ""},
      {{{"pci/vendorID", "0x1234"}, {"pci/deviceID", "0x5678"}, {"pci/subsystemVendorID", "0x1"},
        {"pci/subsystemDeviceID", "0x2"}},
       false, "unchanged", ""},
      {{{"pci/vendorID", "0x1E4B"}, {"pci/subsystemVendorID", "0x103D"}}, false, "unchanged",
       head + "DiscoveredDevice::getPropertyValue(): propertyName 'pci/deviceID' not found for device board1; "
              "returning false.\n"},
      {{{"pci/vendorID", "0x1E4B"}, {"pci/deviceID", "0x1650"}, {"pci/subsystemVendorID", "0x103D"},
        {"pci/subsystemDeviceID", "0x22ZZ"}},
       false, "unchanged",
       head + "Utility::our_lexical_cast: bad cast while converting input '0x22ZZ': entire string was not converted -- "
              "remaining in buffer: 'ZZ'; returning false.\n"},
  };
  for (const Board& c : cases) {
    info.str("");
    std::string description = "unchanged";
    const DiscoveredDevice board = device({16, "board1", c.properties, {}, "", ""});
    EXPECT_EQ(manager_.getDescription_PCI_Boards(board, description), c.found);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(info.str(), c.logged);
  }
  dbg::setDestination(dbg::infoTier, nullptr);
}

TEST_F(DeviceDescriptors, DriveLocations) {
  const std::vector<Property> full = {
      {"drivePosition/connector", "1I"}, {"drivePosition/enclosureNumber", "1"}, {"drivePosition/enclosureBay", "2"}};
  const std::vector<Property> noConnector = {{"drivePosition/connector", "(Not Available)"},
                                             {"drivePosition/enclosureNumber", "1"},
                                             {"drivePosition/enclosureBay", "2"}};
  repository_.add(DiscoveredDevice("storageController3", 38,
                                   {{"controllerType", "CSMI"}, {"pciSlotNumber", ""}, {"modelNumber", "(Invalid)"}}));
  repository_.add(DiscoveredDevice("storageController4", 38,
                                   {{"controllerType", "Adaptec"}, {"pciSlotNumber", "2"}, {"modelNumber", "A1"}}));
  repository_.add(DiscoveredDevice("storageController5", 38, {{"pciSlotNumber", "4"}, {"modelNumber", "M5"}}));
  repository_.add(DiscoveredDevice("storageController6", 38,
                                   {{"controllerType", "qaci"}, {"pciSlotNumber", "1"}, {"modelNumber", "M6"}}));
  struct Location {
    int type;
    std::vector<Property> properties;
    std::vector<std::string> parents;
    std::string location;
  } cases[] = {
      {12, full, {"enclosure1", "storageController1"},
       "Connector 1I, Enclosure 1, Bay 2 on S420 QACI Array Controller, Slot 3."},
      {24, noConnector, {"storageController1"}, "Enclosure 1, Bay 2 on S420 QACI Array Controller, Slot 3."},
      {36, full, {}, "Connector 1I, Enclosure 1, Bay 2"},
      // Usable but empty values show as "?"; an unusable model is left out.
      {12, {{"drivePosition/enclosureNumber", ""}, {"drivePosition/enclosureBay", "5"}}, {"storageController3"},
       "Enclosure ?, Bay 5 on  CSMI Controller, Slot ?."},
      {12, full, {"storageController4"}, "Connector 1I, Enclosure 1, Bay 2 on A1 Storage Controller, Slot 2."},
      // A controller of any other kind, or of none, is the generic controller alone: no head, no model.
      {12, full, {"storageController2"}, "Connector 1I, Enclosure 1, Bay 2 Storage Controller, Slot ."},
      {12, full, {"storageController5"}, "Connector 1I, Enclosure 1, Bay 2 Storage Controller, Slot 4."},
      {12, full, {"storageController6"}, "Connector 1I, Enclosure 1, Bay 2 Storage Controller, Slot 1."},
      // Without a bay or an enclosure there is no location.
      {12, {{"drivePosition/connector", "1I"}, {"drivePosition/enclosureNumber", "1"}}, slot3, ""},
      {12, {{"drivePosition/enclosureNumber", "1"}, {"drivePosition/enclosureBay", "(Invalid)"}}, slot3, ""},
      // Only drives have one.
      {7, full, slot3, ""},
      {38, full, {}, ""},
  };
  for (const Location& c : cases) {
    const DiscoveredDevice drive = device({c.type, "drive1", c.properties, c.parents, "", ""});
    EXPECT_EQ(manager_.getLocation(drive), c.location) << c.type << " " << c.location;
  }
  catalog_.stringifier().setLanguage("fr");
  EXPECT_EQ(manager_.getLocation(device({12, "drive1", full, slot3, "", ""})),
            "Connecteur 1I, boîtier 1, baie 2 sur S420 Contrôleur de grappe QACI, Emplacement 3.");
}

}  // namespace
