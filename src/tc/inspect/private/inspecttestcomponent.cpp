#include "tc/inspect/private/inspecttestcomponent.h"

#include <new>
#include <string>
#include <string_view>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/machine/machine_hardware.h"
#include "tc/inspect/private/chipsetrevisions.h"
#include "tc/inspect/private/miscosinfo.h"
#include "tc/inspect/private/osperfinfo.h"
#include "tc/inspect/private/systeminfo.h"
#include "vm/hardware/cmos.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/health.h"
#include "vm/health/healthhelpers.h"
#include "vm/osi/private/hwresio.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(InspectTestComponent);

namespace {

// Parses a section's text as the next child; an empty text is an empty node.
XmlObject* appendSection(XmlObject& root, const std::string& text) {
  XmlObject node;
  if (!text.empty()) node.parseXml(text);
  return root.addChild(std::move(node));
}

}  // namespace

InventoryModes InventoryModes::current() {
  InventoryModes modes;
  modes.healthAvailable = dvmIsHealthAvailable();
  modes.factory = dvmIsFactory() != 0;
  modes.online = dvmIsOnline() != 0;
  return modes;
}

std::string BuildInventory(const InventoryModes& modes) {
  // The SMBIOS section is most of the answer: it goes in as the text its walk writes, so no tree of it is
  // built or copied here. The sections before and after it are written as the children of an idResult.
  static constexpr std::string_view open = "<idResult>\n", close = "</idResult>\n";
  XmlObject head;
  head.setName("idResult");
  debugPrint("*** inventorybench::ID getting system summary ***\n");
  appendSection(head, GetSystemSummary());
  debugPrint("*** inventorybench::ID getting smbios info ***\n");
  std::string out = head.toString();
  out.resize(out.size() - close.size());
  AppendSmbiosXmlText(out, 1);
  XmlObject root;
  root.setName("idResult");
  debugPrint("*** inventorybench::ID getting pci summary ***\n");
  // Kept apart: the chipset lookup reads it after devices may have been appended.
  XmlObject pciSummary;
  pciSummary.parseXml(dvmGetPCISummary());
  root.addChild(pciSummary);
  if (!modes.healthAvailable && modes.factory) {
    debugPrint("*** inventorybench::ID getting pci chipset revision info ***\n");
    AppendChipsetRevisions(root, pciSummary);
  }
  debugPrint("*** inventorybench::ID getting cmos dump ***\n");
  appendSection(root, GetCmosDumpXml());
  debugPrint("*** inventorybench::ID getting ASR info ***\n");
  appendSection(root, dvmGetAsrInfoXml());
  if (modes.online) {
    debugPrint("*** inventorybench::ID getting hw resource info ***\n");
    appendSection(root, GetHardwareResourceSummary());
    debugPrint("*** inventorybench::ID getting OS Performance info ***\n");
    appendSection(root, GetOsPerformanceInfo());
    if (!modes.factory) {
      debugPrint("*** inventorybench::ID getting OS info ***\n");
      appendSection(root, GetMiscOsInfo());
    }
  }
  // A PCI function, port, memory region or CMOS bytes of the simulated machine that do not read are
  // named, not just absent from the summaries.
  if (const auto hardware = platform::machineHardware())
    addDamagedDescriptionErrors(root, hardware->busDescriptionErrors());
  debugPrint("*** inventorybench::ID finished inspecting system ***\n");
  // The root always has the PCI summary, so its text opens with `open`.
  out.append(root.toString(), open.size());
  return out;
}

void InspectTestComponent::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const InspectTestComponent*>(&other);
  if (same == nullptr || same == this) return;
  // The component holds nothing of its own: what the framework keeps is copied whole.
  this->~InspectTestComponent();
  new (this) InspectTestComponent(*same);
}

void InspectTestComponent::Initialize() {
  loadMessageCatalog("sdl");
  loadMessageCatalog("vmosi");
  loadMessageCatalog("dranex");
}

std::string InspectTestComponent::Catalog() { return "<catResult/>"; }

std::string InspectTestComponent::ID() { return BuildInventory(InventoryModes::current()); }
