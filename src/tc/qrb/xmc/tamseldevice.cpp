#include "tc/qrb/xmc/tamseldevice.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/qrb/component/infopages.h"
#include "tc/qrb/tests/testfactory.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/sysconf.h"
#include "vm/hardware/unprobeddevices.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(TamselDevice);

namespace {

// The tests of every identification, in their order.
const char* const testClasses[] = {
    "InitializeXMCTest",   "LogXMCTest",           "LogClearTest",          "ConfirmDnsNameTest",
    "ConfirmPasswordTest", "DiagTest",             "XmcVerifyLoginTest",    "NetworkInterfaceStatusTest",
    "NicMacAddressTest",   "ReadPasswordTest",     "ReadSerialNumberTest",  "SecurityJumperTest",
    "WriteSerialNumberTest", "EraseNvramTest",     "ConfirmLoginTest",      "MisclConfigTest",
    "WritePasswordTest",   "VerifySerialNumberTest", "VerifyPasswordTest",  "LogTextTest",
    "FirmwareXMCTest",     "LoopBackTest",         "FlashEpromTest",        "SerialTest",
    "ClearXMCIpAddressTest", "VerifyXMCTagPasswordTest", "XRegisterWriteTest"};

}  // namespace

TamselDevice* createTamselDevice(const std::string& name) {
  auto* created = new (std::nothrow) TamselDevice(name);
  if (!created) throw ZunError("Out of Memory", "", "");
  return created;
}

void TamselDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  XMCDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeByte(pciBus);
    out.writeByte(pciDevice);
    out.writeByte(pciFunction);
  } else {
    iptstream& in = stream.input();
    pciBus = in.readByte();
    pciDevice = in.readByte();
    pciFunction = in.readByte();
  }
}

void TamselDevice::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const TamselDevice*>(&other);
  if (!same || same == this) return;
  this->~TamselDevice();
  new (this) TamselDevice(*same);
}

void TamselDevice::Assign(const PersistentByProxy& other) {
  if (const auto* same = dynamic_cast<const TamselDevice*>(&other)) Assign(static_cast<const Persistent&>(*same));
}

std::array<std::uint16_t, 4> TamselDevice::boardIdentifiers(int generation) {
  switch (generation) {
    case 4: return {0x103D, 0x3306, 0x103D, 0x3381};
    case 3: return {0x103D, 0x3306, 0x103D, 0x3309};
    case 2: return {0x0E10, 0xB203, 0x103D, 0x3304};
    default: return {0x0E10, 0xB203, 0x0E10, 0xB206};
  }
}

std::uint32_t TamselDevice::logStartIndex(std::uint32_t count) {
  if (count > 3) return count - 3;
  return count == 3 ? 3 : 0xFFFFFFFFu;
}

void TamselDevice::addTest(XmlObject& element, const char* className) {
  if (Test* test = createQrbTest(className, this)) AddTestWithXml(test, element);
}

void TamselDevice::DoID(XmlObject& element, bool catalogOnly) {
  XMCDevice::DoID(element, catalogOnly);
  TamselInterface channel;
  const bool driver = channel.checkxmcdriver();
  if (!driver && !catalogOnly) {
    infopage::addPhraseRow(element, "XmcDriver", "XMC Driver", "Driver not installed - no information available");
  } else {
    if (!catalogOnly) {
      infopage::runPage(element, [&] { AddRemoteManagementPage(element, catalogOnly, true); });
      infopage::runPage(element, [&] { AddControllerPage(element, catalogOnly); });
      infopage::runPage(element, [&] {
        std::string product;
        try {
          product = trimString(dvmGetProductName());
        } catch (const std::exception& error) {
          debugPrint("Exception in dvmGetProductName: %s\n", error.what());
        } catch (...) {
          debugPrint("Unknown Exception in dvmGetProductName\n");
        }
        debugPrint("Product name: , %s\n", product.c_str());
        if (product.find("QY980") != std::string::npos) AddFmpFpgaPage(element, catalogOnly);
      });
      infopage::runPage(element, [&] { AddStatusPage(element, catalogOnly); });
      infopage::runPage(element, [&] { AddNetworkPage(element, catalogOnly); });
      infopage::runPage(element, [&] { AddSecurityPage(element, catalogOnly); });
      infopage::runPage(element, [&] { AddRemoteManagementPage(element, catalogOnly, false); });
      infopage::runPage(element, [&] { AddSecurityJumperRow(element, catalogOnly); });
    }
    for (const char* className : testClasses) addTest(element, className);
    AddVideoCaptureTest(element);
  }
  if (catalogOnly) {
    addTest(element, "BISTTest");
    return;
  }
  if (!dvmIsFactory()) return;
  XmlObject summary;
  summary.parseXml(dvmGetPCISummary());
  AddBistTest(summary.selectNode("structure", "$vendorId='0E10' $deviceId='B204'"), element);
}

void TamselDevice::AddVideoCaptureTest(XmlObject& element) {
  if (!dvmIsFactory()) return;
  std::uint32_t major = 0, minor = 0;
  dvmGetXmcFirmwareVersion(major, minor);
  debugPrint("Tamsel FW Major is %d\n", static_cast<int>(major));
  debugPrint("Tamsel FW Minor is %d\n", static_cast<int>(minor));
  const std::uint32_t hardware = dvmGetXmcHardwareVersion();
  const bool firmware124 = (major == 1 && minor >= 24) || major >= 2;
  if ((hardware > 1 && firmware124) || hardware > 2) addTest(element, "DvcEngineTest");
}

void TamselDevice::AddBistTest(const XmlObject* pciFunction, XmlObject& element) {
  if (!pciFunction) return;
  pciBus = static_cast<std::uint8_t>(std::atoi(getPropertyValue(*pciFunction, "bus").c_str()));
  pciDevice = static_cast<std::uint8_t>(std::atoi(getPropertyValue(*pciFunction, "device").c_str()));
  this->pciFunction = static_cast<std::uint8_t>(std::atoi(getPropertyValue(*pciFunction, "function").c_str()));
  try {
    if (dvmGetPciConfigDWORD(pciBus, pciDevice, this->pciFunction, 3) & 0x80000000u) addTest(element, "BISTTest");
  } catch (ZunError&) {
  }
}

// ---- the channel ----

TamselController& TamselDevice::bound() {
  if (!controller) Initialize();
  return *controller;
}

std::uint8_t TamselDevice::ReadRegister(std::uint8_t offset) {
  return bound().ReadByte(0, pciBus, pciDevice, offset, 0, 0, 0);
}

void TamselDevice::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  bound().WriteByte(0, pciBus, pciDevice, value, offset, 0, 0, 0);
}

void TamselDevice::ReadBlock16(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t* buffer) {
  bound().ReadI2CBlock(bus, address, offset, buffer);
}

void TamselDevice::ReadBlock128(std::uint8_t bus, std::uint8_t address, bool upperHalf, std::uint8_t* buffer) {
  bound().ReadEepromHalf(bus, address, upperHalf, buffer);
}

void TamselDevice::WriteBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t count, const std::uint8_t* data) {
  bound().WriteI2CBlock(bus, address, count, data);
}

void TamselDevice::WriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t* readBuffer,
                             const std::uint8_t* writeData, std::uint8_t readCount, std::uint8_t writeCount) {
  bound().WriteReadI2C(bus, address, readBuffer, writeData, readCount, writeCount);
}

void TamselDevice::SendManufacturingBlock(const std::uint8_t* block) { bound().SendEepromPacket(block); }
void TamselDevice::OpenChannel() { bound().XmcInitialize(); }
void TamselDevice::SendPacket(const std::uint8_t* request, std::uint8_t* reply) { bound().SendRawPacket(request, reply); }
void TamselDevice::ClearRequest() { bound().ClearRequest(); }
void TamselDevice::CloseChannel() { bound().Close(); }
void TamselDevice::XmcOpen(const std::function<bool()>& canceled) { bound().XmcOpen(canceled); }

std::vector<std::uint8_t> TamselDevice::exchange(std::uint16_t length, std::uint16_t command,
                                                 const std::function<void(std::uint8_t*)>& fill) {
  std::vector<std::uint8_t> request(GetPacketBufferSize(), 0);
  std::vector<std::uint8_t> reply(GetPacketBufferSize(), 0);
  request[0] = static_cast<std::uint8_t>(length);
  request[1] = static_cast<std::uint8_t>(length >> 8);
  request[4] = static_cast<std::uint8_t>(command);
  request[5] = static_cast<std::uint8_t>(command >> 8);
  if (fill) fill(request.data());
  SendPacket(request.data(), reply.data());
  return reply;
}
