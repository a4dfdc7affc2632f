/*
 * Turns the figures given to SetVolume into the XML of one logical volume device. DoID writes
 * class, caption and description, then adds an interface link and the device paths, with
 * RaidLevelText supplying the level's wording.
 */
#include "tc/storage/arrays/csmilogicalvolume.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/discovery/logicaldisks.h"
#include "tc/storage/scsi/scsicontroller.h"

const char* CsmiLogicalVolume::RaidLevelText(std::uint8_t code) {
  switch (code) {
    case 0: return "None";
    case 1: return "0";
    case 2: return "1";
    case 3: return "1+0";
    case 4: return "5";
    case 5: return "1+5";
    case 255: return "Other";
    default: return "";
  }
}

void CsmiLogicalVolume::Assign(const Persistent& other) { assignSameClass(this, other); }

void CsmiLogicalVolume::DoID(XmlObject& element, bool) {
  debugPrint("============= IDing CSMI GENERIC LOGICAL VOLUME!\n");
  element.setStringAttribute("class", "logicalVolume");
  element.setStringAttribute("caption", formatString("Logical Volume %u Controller Slot %u bus %u", volumeNumber,
                                                     static_cast<unsigned>(controllerSlot),
                                                     static_cast<unsigned>(controllerBus)));
  // An empty text marks an unknown code and drops the RAID wording: 146 with code 3 reads "146
  // Gbytes RAID 1+0", while code 6 takes the other branch.
  const char* level = RaidLevelText(raidLevel);
  element.setStringAttribute("description", formatString("%u Gbytes", capacity) +
                                                (*level ? std::string(" RAID ") + level : std::string("Unknown")));
  // The volume number completes the link's name: volume 2 gives sata-ARRAY2.
  element.addChild(InterfaceDescriptor("sata-ARRAY", static_cast<std::int32_t>(volumeNumber), "child").ToXml());
  debugPrint("----->Leaving P2PLogicalInfo<------\n");
  addVolumeDevicePaths(element);
}

ZUN_REGISTER_PERSISTENT(CsmiLogicalVolume);
