#include "tc/qrb/component/qrbtestcomponent.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/qrb/bmc/nubodevice.h"
#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/xmc/tamseldevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/scanchain.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"

ZUN_REGISTER_PERSISTENT(QRBTestComponent);

namespace {

const char* const boardFirstModel = "$vendorId='8086' $deviceId='1960' $subVendorId='0e10' $subsystemID='c000'";
const char* const boardSecondModel = "$vendorId='0e10' $deviceId='005a' $subVendorId='0e10' $subsystemID='00b2'";
const char* const firstGenerationOlderInGroup =
    "$vendorID='0e10' $deviceID='b203' $subVendorID='0e10' $subsystemID='b206'";
const char* const firstGenerationOlderTop =
    "$vendorId='0e10' $deviceId='b203' $subVendorId='0e10' $subsystemID='b206'";
const char* const firstGeneration = "$vendorID='0e10' $deviceID='b203' $subVendorID='103d' $subsystemID='3304'";
const char* const secondGeneration = "$vendorID='0e10' $deviceID='b203' $subVendorID='103d' $subsystemID='3305'";
const char* const thirdGenerationA = "$vendorID='103d' $deviceID='3306' $subVendorID='103d' $subsystemID='3309'";
const char* const thirdGenerationB = "$vendorID='103d' $deviceID='3306' $subVendorID='103d' $subsystemID='330e'";
const char* const fourthGeneration = "$vendorID='103d' $deviceID='3306' $subVendorID='103d' $subsystemID='3381'";
const char* const videoFirst = "$vendorId='102B' $deviceId='0522' $subVendorId='103D' $subsystemID='31FA'";
const char* const videoSecond = "$vendorId='102B' $deviceId='0522' $subVendorId='19A2' $subsystemID='0100'";

bool holds(XmlObject& node, const char* pattern) { return node.selectNode("structure", pattern) != nullptr; }

// Devices of type XMC named by the entry's APPARATUS children; false when the entry has none.
bool configuredXmcDevices(QRBTestComponent& component, const std::string& entryText) {
  XmlObject entry;
  entry.parseXml(entryText);
  const std::vector<XmlObject*> apparatus = entry.selectNodes("APPARATUS", "@type='XMC'");
  if (apparatus.empty()) return false;
  for (XmlObject* node : apparatus) component.AddDevice(createTamselDevice(node->getAttribute("name", "")));
  return true;
}

// Runs one configuration lookup; exceptions are logged and mean "did not serve".
bool guarded(const std::function<bool()>& lookup) {
  try {
    return lookup();
  } catch (const std::exception& error) {
    debugPrint("exception: %s\n", error.what());
  } catch (...) {
    debugPrint("unknown exception\n");
  }
  return false;
}

}  // namespace

void QRBTestComponent::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const QRBTestComponent*>(&other);
  if (!same || same == this) return;
  this->~QRBTestComponent();
  new (this) QRBTestComponent(*same);
}

void QRBTestComponent::Initialize() {
  loadMessageCatalog("sdl");
  loadMessageCatalog("mgmtbench");
  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

std::string QRBTestComponent::Catalog() {
  XmlObject result;
  result.setName("catResult");
  TamselDevice xmc("xmcDevice");
  xmc.SetCaption(getLocalizedString("XMC Device"));
  QRBDevice board("QRB", true);
  board.SetCaption(getLocalizedString("Remote Pellix"));
  TevronZQLDevice tevron("TevronDevice", true);
  tevron.SetCaption(getLocalizedString("Tevron Device"));
  NuboDevice nubo("nuboDevice", true);
  nubo.SetCaption(getLocalizedString("Nubo Device"));
  nubo.SetDescription(getLocalizedString("Nubo Device"));
  for (Device* device : std::initializer_list<Device*>{&xmc, &board, &tevron, &nubo})
    result.addChild(XmlObject(device->Discover(true)));
  return result.toString();
}

void QRBTestComponent::createDevices() {
  XmlObject summary;
  summary.parseXml(dvmGetPCISummary());
  std::vector<XmlObject*> groups = summary.selectNodes("structure", "@#name='pciSummary'");
  const std::string boardCaption = getLocalizedString("Remote Pellix Board");
  std::string description;
  for (XmlObject* group : groups) {
    if (holds(*group, boardFirstModel))
      description = getLocalizedString("Remote Pellix");
    else if (holds(*group, boardSecondModel))
      description = getLocalizedString("Remote Pellix Tevron Edition II (NAVDU II)");
  }
  if (description.empty()) {
    if (holds(summary, boardFirstModel))
      description = getLocalizedString("Remote Pellix");
    else if (holds(summary, boardSecondModel))
      description = getLocalizedString("Remote Pellix Tevron Edition II (NAVDU II)");
  }
  if (!description.empty()) {
    auto* board = new QRBDevice("QRB", true);
    board->SetCaption(boardCaption);
    board->SetDescription(description);
    AddDevice(board);
  }

  description.clear();
  for (XmlObject* group : groups)
    if (holds(*group, firstGenerationOlderInGroup)) description = getLocalizedString("Integrated Tevron");
  if (description.empty() && holds(summary, firstGenerationOlderTop)) description = getLocalizedString("Integrated Tevron");
  if (!description.empty()) {
    // The first generation with the older subsystem is named by the system configuration.
    if (!guarded([&] { return configuredXmcDevices(*this, GetUnprobedDeviceXmlString()); }))
      guarded([&] { return configuredXmcDevices(*this, GetDefaultSystemXmlString()); });
    return;
  }

  struct Generation {
    const char* pattern;
    const char* line;
    const char* text;
  };
  const Generation inGroups[] = {{firstGeneration, "Found XMC device!\n", "Integrated Tevron"},
                                 {secondGeneration, "Found XMC II device!\n", "Integrated Tevron II"}};
  const Generation atTop[] = {{firstGeneration, "Found XMC device!\n", "Integrated Tevron"},
                              {secondGeneration, "Found XMC II device!\n", "Integrated Tevron II"},
                              {thirdGenerationA, "Found XMC III device!\n", "Integrated Tevron III"},
                              {thirdGenerationB, "Found XMC III device!\n", "Integrated Tevron III"},
                              {fourthGeneration, "Found XMC IV device!\n", "Integrated Tevron IV"}};
  for (XmlObject* group : groups)
    for (const Generation& generation : inGroups)
      if (holds(*group, generation.pattern)) {
        debugPrint("%s", generation.line);
        description = getLocalizedString(generation.text);
        break;
      }
  if (description.empty())
    for (const Generation& generation : atTop)
      if (holds(summary, generation.pattern)) {
        debugPrint("%s", generation.line);
        description = getLocalizedString(generation.text);
        break;
      }
  if (description.empty()) {
    debugPrint("No XMC device found\n");
  } else {
    debugPrint("Adding new xmcDevice\n");
    TamselDevice* xmc = createTamselDevice("xmcDevice");
    xmc->SetCaption(getLocalizedString("XMC"));
    xmc->SetDescription(description);
    AddDevice(xmc);
    return;
  }

  const bool video = holds(summary, videoFirst) || holds(summary, videoSecond);
  if (!video && !(IsIpmiAvailable() && !IsIpmiThroughHealthDriver())) return;
  auto nubo = std::make_unique<NuboDevice>("nuboDevice", true);
  if (nubo->IsNuboDevice()) {
    nubo->SetCaption(getLocalizedString("Nubo Device"));
    nubo->SetDescription(getLocalizedString("Nubo Device"));
    AddDevice(nubo.release());
    return;
  }
  nubo.reset();
  auto* tevron = new TevronZQLDevice("TevronDevice", true);
  tevron->SetCaption(getLocalizedString("Tevron Device"));
  tevron->SetDescription(getLocalizedString("Tevron Device"));
  AddDevice(tevron);
}

std::string QRBTestComponent::ID() {
  debugPrint("Hello from mgmtbench ID() \n");
  DeleteDevices();
  createDevices();
  XmlObject result;
  result.setName("idResult");
  if (dvmIsFactory()) {
    debugPrint("*** mgmtbench::ID getting SC info ***\n");
    // Without the processor's driver the data is the empty text: nothing to list.
    const std::string switchData = dvmGetScanChainSwitchData();
    if (!switchData.empty()) result.addChild(XmlObject(switchData));
  }
  for (Device* device : DeviceList()) {
    try {
      debugPrint("QRBTestComponent::ID, Starting device ID phase on device: %s\n", device->GetName().c_str());
      XmlObject element(device->Discover(false));
      debugPrint("QRBTestComponent::ID, Ending device ID phase on device: %s\n", device->GetName().c_str());
      result.addChild(std::move(element));
    } catch (ZunError& error) {
      XmlObject element(error.toString());
      const std::string message = element.getAttribute("errorCode", "") + " - " + element.getAttribute("key", "") +
                                  ";" + element.getText();
      SendDiagEvent(getLocalizedString("Error"), message);
      debugPrint("QRBTestComponent::ID, Error during device ID:\n %s\n", message.c_str());
      result.addChild(std::move(element));
    }
  }
  const std::string text = result.toString();
  debugPrint("QRBTestComponent::ID, Returning with Xml String:\n %s\n", text.c_str());
  return text;
}
