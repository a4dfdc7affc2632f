#include "tc/sysman/i2c/xmcdevices.h"

#include <exception>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/i2c/i2cdevice.h"
#include "tc/sysman/i2c/xmctests.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(XMCDevice);
ZUN_REGISTER_PERSISTENT(OverTempDevice);
ZUN_REGISTER_PERSISTENT(AirControlDevice);
ZUN_REGISTER_PERSISTENT(WriteProtEEPROMDevice);

void XMCDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(controller);
  } else {
    TamselController* restored = nullptr;
    stream.input().readObjectPointer(restored);
    keepRestoredController(restored);
    controller = restored;
  }
  for (std::uint8_t* value : {&bus, &address, &localTempRegister, &remote1TempRegister, &remote2TempRegister,
                              &lowLimitRegister, &highLimitRegister, &statusRegister})
    controllerstream::streamByte(stream, storing, *value);
  controllerstream::streamText(stream, storing, category);
  controllerstream::streamText(stream, storing, classText);
}

void XMCDevice::Initialize() {
  const std::string text = GetApparatusXml(GetName());
  const XmlObject entry = text.empty() ? XmlObject() : XmlObject(text);
  controller = dynamic_cast<TamselController*>(ControllerORB::Instance().GetController(entry.getAttribute("controller", "")));
  if (!controller) throw i2cdevice::noControllerError();
  SetCaption(entry.getAttribute("type", ""));
  SetDescription(entry.getAttribute("desc", ""));
  const struct {
    const char* attribute;
    const char* line;
    std::uint8_t* member;
  } numbers[] = {{"bus", "bus: 0x%x\n", &bus},
                 {"device", "device: 0x%x\n", &address},
                 {"localtemp", "localtemp: 0x%x\n", &localTempRegister},
                 {"remote1temp", "remote1temp: 0x%x\n", &remote1TempRegister},
                 {"remote2temp", "remote2temp: 0x%x\n", &remote2TempRegister},
                 {"lowlimit", "lowlimit: 0x%x\n", &lowLimitRegister},
                 {"hilimit", "hilimit: 0x%x\n", &highLimitRegister},
                 {"Status", "status: 0x%x\n", &statusRegister}};
  for (const auto& n : numbers) {
    try {
      *n.member = static_cast<std::uint8_t>(parselong(entry.getAttribute(n.attribute, ""), 16));
      debugPrint(n.line, unsigned{*n.member});
    } catch (const std::exception& error) {
      debugPrint("exception: %s\n", error.what());
    }
  }
  category = entry.getAttribute("category", "XMC");
  classText = entry.getAttribute("class", "XMC");
}

void XMCDevice::DoID(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly) Initialize();
  element.setAttribute("caption", GetCaption().c_str());
  element.setAttribute("description", GetDescription().c_str());
}

TamselController& XMCDevice::Channel() const {
  if (!controller) throw i2cdevice::noControllerError();
  return *controller;
}

std::uint8_t XmcChip::ReadRegister(std::uint8_t offset) {
  if (Traced()) debugPrint("bus=%d device=%d offset=%d\n", GetBus(), GetAddress(), offset);
  return Channel().ReadByte(0, GetBus(), GetAddress(), offset, 0, 0, 0);
}

void XmcChip::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  if (Traced()) debugPrint("bus=%d device=%d offset=%d data=%d\n", GetBus(), GetAddress(), offset, value);
  Channel().WriteByte(0, GetBus(), GetAddress(), value, offset, 0, 0, 0);
}

void XmcChip::ReadBlock16(std::uint8_t onBus, std::uint8_t at, std::uint8_t offset, std::uint8_t* buffer) {
  Channel().ReadI2CBlock(onBus, at, offset, buffer);
}

void XmcChip::ReadBlock128(std::uint8_t onBus, std::uint8_t at, bool upperHalf, std::uint8_t* buffer) {
  Channel().ReadEepromHalf(onBus, at, upperHalf, buffer);
}

void XmcChip::WriteBlock(std::uint8_t onBus, std::uint8_t at, std::uint8_t count, const std::uint8_t* data) {
  Channel().WriteI2CBlock(onBus, at, count, data);
}

void XmcChip::WriteRead(std::uint8_t onBus, std::uint8_t at, std::uint8_t* readBuffer, const std::uint8_t* writeData,
                        std::uint8_t readCount, std::uint8_t writeCount) {
  Channel().WriteReadI2C(onBus, at, readBuffer, writeData, readCount, writeCount);
}

void XmcChip::SendManufacturingBlock(const std::uint8_t* block) { Channel().SendEepromPacket(block); }
void XmcChip::OpenChannel() { Channel().XmcInitialize(); }
void XmcChip::SendPacket(const std::uint8_t* request, std::uint8_t* reply) { Channel().SendRawPacket(request, reply); }
void XmcChip::ClearRequest() { Channel().ClearRequest(); }
void XmcChip::CloseChannel() { Channel().Close(); }

void XmcChip::IdentifyWith(XmlObject& element, bool catalogOnly, Test* test, bool (*kept)(Test& test)) {
  std::unique_ptr<Test> owned(test);
  if (!catalogOnly && !TamselInterface().checkxmcdriver()) {
    addProperty(element, "XmcDriver", getLocalizedString("XMC Driver"),
                getLocalizedString("Driver not installed - no information available"));
    return;
  }
  if (!catalogOnly) {
    try {
      IdentifyDetails(element, catalogOnly);
    } catch (const ZunError& error) {
      element.addChild(XmlObject(error.toString()));
    }
  }
  if (!catalogOnly && kept && !kept(*owned)) return;
  AddTestWithXml(owned.release(), element);
}

void OverTempDevice::DoID(XmlObject& element, bool catalogOnly) {
  XMCDevice::DoID(element, catalogOnly);
  IdentifyWith(element, catalogOnly, new OverTempTest(this), [](Test& test) {
    auto& t = static_cast<OverTempTest&>(test);
    auto* device = t.GetDeviceAs<OverTempDevice>();
    return t.ReadSensorRegister(device->GetAddress(), device->GetRemote1TempRegister(), false) != 0xFF &&
           t.ReadSensorRegister(device->GetAddress(), device->GetRemote2TempRegister(), false) != 0xFF;
  });
}

void AirControlDevice::DoID(XmlObject& element, bool catalogOnly) {
  XMCDevice::DoID(element, catalogOnly);
  IdentifyWith(element, catalogOnly, new AirFlowTest(this),
               [](Test& test) { return static_cast<AirFlowTest&>(test).SetAirAdjustment(0, true) == 0; });
}

void WriteProtEEPROMDevice::DoID(XmlObject& element, bool catalogOnly) {
  XMCDevice::DoID(element, catalogOnly);
  IdentifyWith(element, catalogOnly, new EEPromWriteProtectTest(this), nullptr);
}
