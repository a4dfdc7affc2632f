// A small machine of removable drives, described and built as a machine is (its pages and drives turned
// into blobs by the build's tools, its machine.xml read by the description reader): on the primary legacy
// IDE channel an ATAPI DVD writer holding a DVD (master) and a CD-RW drive without a disc (slave), on the
// secondary one a Zip drive holding a 100 MB disk, and a diskette drive without a diskette. A test shows a
// fault by editing the description before it is read; discovery finds the drives as it finds a machine's.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "atadrive.h"
#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "platform/storage/machine_storage.h"
#include "platform/windows/setupapi.h"
#include "tc/framework/component/device.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinestorage.h"

namespace removabletest {

// The drives' pages: INQUIRY (the revision is the firmware the identify data give), GET CONFIGURATION
// and the DVD's TOC. "writer-nolist.config" is the writer's answer with another feature first.
inline const char* const pages = R"(
blob writer.inq
inquiry 5 1 OSTREL DVD-RW_DW-16 1.B0
blob writer.config
config 0010
feature 0000 03 00 08 00 00 00 09 00 00 00 0A 00 00 00 10 01 00 00 11 00 00 00 13 00 00 00 14 00 00 00 1A 00 00 00 1B 00 00
feature 0001 0B 00 00 00 07 01 00 00 00
blob writer-nolist.config
config 0010
feature 0001 0B 00 00 00 07 01 00 00 00
feature 0000 03 00 08 00 00 00 0A 00 00 00 10 01 00
blob writer.toc
toc-track 01 14 0
toc-track AA 14 2295104
blob cdrw.inq
inquiry 5 1 OSTREL CD-RW_CW-52 2.10
blob cdrw.config
config 0000
feature 0000 03 00 08 00 00 00 09 00 00 00 0A 00 00
blob zip.inq
inquiry 0 1 IOMEGA ZIP_100 14.A
)";

// IDENTIFY PACKET DEVICE data: the writer with multiword DMA 2 and Ultra DMA 5 selected, the CD-RW drive
// with nothing selected, the Zip drive an ATAPI direct-access device (word 0 80A0h).
inline const char* const drives = R"(<ataDrives>
<identify blob='writer.id' model='OSTREL DVD-RW DW-16' serial='W0001' firmware='1.B0' packet='yes'>
  <word index='63' value='0x0407'/><word index='88' value='0x203F'/></identify>
<identify blob='cdrw.id' model='OSTREL CD-RW CW-52' serial='C0001' firmware='2.10' packet='yes'>
  <word index='63' value='0x0007'/><word index='88' value='0x0007'/></identify>
<identify blob='zip.id' model='IOMEGA ZIP 100' serial='Z0001' firmware='14.A' packet='yes'>
  <word index='0' value='0x80A0'/></identify>
</ataDrives>)";

inline const char* const machine = R"(<machine><storage>
  <controller kind="ide" port="0" description="Primary IDE Channel">
    <target bus="0" target="0" type="cdrom" drive="0" blocks="2295104" inquiryFile="writer.inq"
            configurationFile="writer.config" tocFile="writer.toc"><ata identifyFile="writer.id"/></target>
    <target bus="0" target="1" type="cdrom" drive="1" media="absent" inquiryFile="cdrw.inq"
            configurationFile="cdrw.config"><ata identifyFile="cdrw.id"/></target>
  </controller>
  <controller kind="ide" port="1" description="Secondary IDE Channel">
    <target bus="0" target="0" type="disk" drive="0" removable="1" blocks="196608" inquiryFile="zip.inq">
      <ata identifyFile="zip.id"/></target>
  </controller>
  <target type="floppy" letter="a" blocks="2880" media="absent"/>
</storage></machine>)";

// An edit of the description: the text to find (exactly once) and what it becomes.
using Edit = std::pair<std::string, std::string>;

inline std::string edited(std::string text, const std::vector<Edit>& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
            throw std::logic_error("the description holds \"" + from + "\" not exactly once");
        text.replace(at, from.size(), to);
    }
    return text;
}

// The writer holding an audio CD instead of its DVD: a CD-ROM (current profile 0008h) with a data track,
// audio tracks 2-4 of 1000 blocks and the lead-out, its ISO volume named `label`. `drive` gives the
// writer's further attributes (its audio cable) and children (its tones).
inline std::vector<Edit> audioDiscPages(const std::string& label) {
    return {{"blob zip.inq", "blob disc.img\nmedia 2048\niso-label " + label +
                                 " 1000\nblob disc.toc\ntoc-track 01 14 0\ntoc-track 02 10 1000\n"
                                 "toc-track 03 10 2000\ntoc-track 04 10 3000\ntoc-track AA 10 4000\n"
                                 "blob disc.config\nconfig 0008\nfeature 0000 03 00 08 01 00\nblob zip.inq"}};
}
inline Edit audioDiscDrive(const std::string& attributes = "", const std::string& children = "") {
    return {"configurationFile=\"writer.config\" tocFile=\"writer.toc\"><ata identifyFile=\"writer.id\"/>",
            "configurationFile=\"disc.config\" tocFile=\"disc.toc\" mediaFile=\"disc.img\" " + attributes +
                "><ata identifyFile=\"writer.id\"/>" + children};
}

// The storage component as the one whose devices are named.
struct CurrentComponent {
    StorageTestComponent component;
    TestComponent* previous = currentTestComponent;
    CurrentComponent() { currentTestComponent = &component; }
    ~CurrentComponent() { currentTestComponent = previous; }
};

struct RemovableMachine {
    storageiotest::Installed installed;
    testsupport::TempWriteDir write;
    testsupport::TempDir dir{"removablemachine"};
    std::shared_ptr<const platform::MachineStorage> previous = platform::machineStorage();
    std::int32_t previousCount = g_opticalDriveCount;
    std::shared_ptr<const platform::MachineStorage> tree;

    // `edits` change the machine.xml; `pageEdits` the page source.
    explicit RemovableMachine(const std::vector<Edit>& edits = {}, const std::vector<Edit>& pageEdits = {}) {
        std::ofstream(dir.file("pages.txt")) << edited(pages, pageEdits);
        int status = -1;
        const std::string out = dmidecode::runTool(
            {std::string(OSTREL_BIN_DIR) + "/../tools/ostrelscsipages", dir.file("pages.txt"), dir.path}, &status);
        if (status != 0) throw std::runtime_error("the page tool failed: " + out);
        for (const auto& [name, bytes] : atadrive::buildFromXml(drives)) dmidecode::writeBytes(dir.file(name), bytes);
        std::ofstream(dir.file("machine.xml")) << edited(machine, edits);
        tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
        if (!tree || tree->targets.size() != 4) throw std::runtime_error("the removable machine lost a drive");
        platform::setMachineStorage(tree);
        platform::setDeviceTree(nullptr);
        // The optical drives are "\\.\CDROM0" and "\\.\CDROM1" in the order discovery finds them.
        g_opticalDriveCount = 0;
    }
    ~RemovableMachine() {
        platform::setMachineStorage(previous);
        g_opticalDriveCount = previousCount;
    }

    // Runs the SetupAPI pass of one device class into the component; answers the elements by device name.
    static std::map<std::string, XmlObject> discover(StorageTestComponent& component, const char* classGuid,
                                                     const char* interfaceGuid) {
        XmlObject result("<idResult/>");
        SetupAPI api;
        api.Enumerate(classGuid, interfaceGuid, &component, result);
        std::map<std::string, XmlObject> elements;
        for (const XmlObject* device : result.findChildren("device"))
            elements.emplace(device->getAttribute("name"), *device);
        return elements;
    }
};

// The drives of one class the component holds, in name order.
template <class Drive>
std::vector<Drive*> drivesOf(const StorageTestComponent& component) {
    std::vector<Drive*> found;
    for (Device* device : component.GetDevices())
        if (auto* drive = dynamic_cast<Drive*>(device)) found.push_back(drive);
    return found;
}

}  // namespace removabletest
