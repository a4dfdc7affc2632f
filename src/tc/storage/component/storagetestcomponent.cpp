#include "tc/storage/component/storagetestcomponent.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "platform/storage/machine_storage.h"
#include "platform/usb/machine_usb.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/backplanes/backplane.h"
#include "tc/storage/backplanes/picbackplane.h"
#include "tc/storage/component/bootorder.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/discovery/logicaldisks.h"
#include "tc/storage/discovery/removablediscovery.h"
#include "tc/storage/discovery/scsiportwalk.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/fibre/fibrediscovery.h"
#include "tc/storage/passthrough/csmi/csmisatadrives.h"
#include "tc/storage/removable/rdxtapedevice.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/tests/access/accessengine.h"
#include "tc/storage/tests/access/diskinuse.h"
#include "tc/storage/waitingsteps.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"

ZUN_REGISTER_PERSISTENT(StorageTestComponent);

TestComponent* createStorageTestComponent(const std::string& initializeXml) {
    (void)initializeXml;
    return new StorageTestComponent();
}

StorageTestComponent::StorageTestComponent(const StorageTestComponent& other)
    : StorageClass<StorageTestComponent, TestComponent>(other) {}

StorageTestComponent::~StorageTestComponent() {
    ScsiController::DeleteAllControllers();
    releaseScsiDrivers();
    m_qaciDevices.clear();
}

// The restored devices point to controllers the device list does not hold and to drivers: those
// belong to nobody once read, so the controller registry and the port drivers take them, and this
// component's end frees them as it frees those of an identification.
void StorageTestComponent::adoptRestoredControllersAndDrivers() {
    std::set<const ScsiDevice*> seen;
    for (Device* device : devices) {
        // A damaged stream may chain adapters in a ring: each is visited once.
        for (auto* scsi = dynamic_cast<ScsiDevice*>(device); scsi && seen.insert(scsi).second;
             scsi = scsi->GetAdapter()) {
            // A USB tape and a cartridge drive delete the driver they hold.
            if (!dynamic_cast<UsbTape*>(scsi) && !dynamic_cast<RdxTapeDevice*>(scsi))
                adoptRestoredScsiDriver(scsi->GetDriver());
            auto* controller = dynamic_cast<ScsiController*>(scsi);
            if (!controller) continue;
            for (ScsiDriver* driver : controller->GetDrivers()) adoptRestoredScsiDriver(driver);
            if (std::find(devices.begin(), devices.end(), static_cast<Device*>(controller)) == devices.end())
                ScsiController::AddController(controller);
        }
    }
}

void StorageTestComponent::Serialize(ptstream& stream, bool storing, int32_t version) {
    TestComponent::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeObject(g_pciSummary);
        out.writeObjectList(m_qaciDevices);
        writeReservedAndPortState(out);
        return;
    }
    adoptRestoredControllersAndDrivers();
    iptstream& in = stream.input();
    XmlObject pciSummary;
    {
        // Read into a copy that dies with this call: later records naming it are refused, not handed it.
        iptstream::ScratchElement scratch(in);
        in.readObject(pciSummary);
    }
    // The controllers belong to the device list: an entry may only refer back to one of its devices
    // (compared by address: a refused entry may point at an object already discarded).
    std::vector<Device*> qaciDevices;
    for (std::uint64_t n = readBoundedCount(in, 1); n > 0; --n) {
        Device* device = nullptr;
        in.readBackReference(device);
        if (std::find(devices.begin(), devices.end(), device) == devices.end())
            throw std::runtime_error("Stream damaged: a QACI controller that is not one of the devices");
        qaciDevices.push_back(device);
    }
    ReservedAndPortState state;
    state.read(in);
    g_pciSummary = std::move(pciSummary);
    m_qaciDevices.insert(m_qaciDevices.end(), qaciDevices.begin(), qaciDevices.end());
    state.commit();
}

void StorageTestComponent::Initialize() {
    loadMessageCatalog("sdl");
    loadMessageCatalog("diskbench");
}

namespace {

// Each controller of the QACI list with its position, outside manufacturing mode only.
void visitQaciDevices(const std::vector<Device*>& qaciDevices, const char* operation, const char* notFactoryLine,
                      const char* controllerLine, void (QaciDevice::*senseReporting)()) {
    debugPrint("StorageTestComponent::%s \n", operation);
    if (dvmIsFactory()) return;
    debugPrint("%s", notFactoryLine);
    for (std::size_t i = 0; i < qaciDevices.size(); ++i) {
        debugPrint(controllerLine, static_cast<int>(i));
        if (auto* controller = dynamic_cast<QaciDevice*>(qaciDevices[i])) (controller->*senseReporting)();
    }
}

}  // namespace

void StorageTestComponent::DiagRunBegin(XmlObject&) {
    visitQaciDevices(m_qaciDevices, "DiagRunBegin", "DiagRunBegin is NOT dvmIsFactory\n",
                     "disabling on qaci device #%d\n", &QaciDevice::DisableSenseReporting);
}

void StorageTestComponent::DiagRunEnd(XmlObject&) {
    visitQaciDevices(m_qaciDevices, "DiagRunEnd", "DiagRunEnd is NOT dvmIsFactory\n", "enabling on qaci device #%d\n",
                     &QaciDevice::EnableSenseReporting);
}

void runGuardedSteps(const std::vector<GuardedStep>& steps) {
    for (const GuardedStep& step : steps) {
        try {
            step.run();
        } catch (...) {
            debugPrint("%s", step.failureLine);
        }
    }
}

std::vector<std::string> StorageTestComponent::DeviceUnits(Device* device) {
    // A backplane restored from the state and one the next identification finds go by different names:
    // both hold their processor.
    if (auto* backplane = dynamic_cast<Backplane*>(device); backplane && !backplane->ProcessorKey().empty())
        return {"backplane " + backplane->ProcessorKey()};
    std::vector<std::string> units = storageDeviceUnits(device);
    if (units.empty()) return NamedUnits(device);
    for (std::string& unit : units) unit = "disk " + unit;
    // The USB component's file and tester tests change a key whichever disk it is: both hold its unit.
    if (storageDeviceIsUsbDisk(device)) units.push_back(platform::usbDriveKeysUnit);
    return units;
}

std::string StorageTestComponent::ID() {
    try {
        XmlObject summary(dvmGetPCISummary());
        g_pciSummary = std::move(summary);
    } catch (...) {
        // Whatever the failure (a missing library, damaged text), the previous summary stays.
    }
    // The registries still point into the devices about to be deleted: they go first.
    ScsiController::DeleteAllControllers();
    releaseScsiDrivers();
    DeleteDevices();
    // The list points into the devices just deleted; only a QACI discovery refills it, and that may be
    // switched off.
    m_qaciDevices.clear();

    XmlObject diskDiagnosis;
    diskDiagnosis.setName("DiskDiagnosisResult");
    const std::string ddResult = joinPath(GetWriteDirectory(), "ddResult.xml");
    if (!diskDiagnosis.saveToFile(ddResult)) debugPrint("StorageTestComponent::ID(): cannot write %s\n", ddResult.c_str());

    XmlObject idResult;
    idResult.setName("idResult");
    IdentifyAtaControllers(idResult);
    IdentifyStorageControllers(idResult);
    if (!isSubsystemDisabled("FibreChannel"))
        IdentifyFibreChannel(idResult);
    else
        debugPrint("StorageTestComponent::ID(): skipped FibreChannel Discovery!\n");
    IdentifyRemovableDrives(idResult);
    if (!isSubsystemDisabled("MountedDisks"))
        IdentifyMountedDisks(idResult);
    else
        debugPrint("StorageTestComponent::ID(): skipped MountedDisks Discovery!\n");
    if (!isSubsystemDisabled("PendrixBackplanes"))
        IdentifyPicBackplanes(idResult);
    else
        debugPrint("StorageTestComponent::ID(): skipped PendrixBackplanes Discovery!\n");
    addBiosBootOrder(idResult);
    RemoveDuplicateControllers(idResult);
    RemoveDuplicateEnclosureElements(idResult);
    PutBackKilledSteps();
    // What the machine left out as damaged is named, so a missing device never goes unexplained.
    if (const auto tree = platform::machineStorage())
        addDamagedDescriptionErrors(idResult, tree->descriptionErrors);
    return idResult.toString();
}

void StorageTestComponent::PutBackKilledSteps() {
    for (Device* device : DeviceList()) {
        auto* blocks = dynamic_cast<BlockDevice*>(device);
        if (!blocks || !accessengine::keptStepLeft(device)) continue;
        // A live run's pattern is its own; a disk the system holds now, or not ready (no medium), keeps the
        // file for a run that may write it.
        DeviceHold hold;
        if (!hold.TakeIfFree(DeviceUnits(device))) continue;
        try {
            if (!storageDeviceInUse(device) && blocks->IsUnitReady())
                accessengine::putBackKeptSteps(device, *blocks, blocks->GetBlockSize());
        } catch (const ZunError& error) {
            debugPrint("StorageTestComponent::ID(): the blocks a killed run left on %s stay kept: %s\n",
                       device->GetName().c_str(), error.toString().c_str());
        }
    }
}

void StorageTestComponent::IdentifyAtaControllers(XmlObject& idResult) { IdentifyAtaAndSetupApiDevices(idResult, this); }

void StorageTestComponent::IdentifyStorageControllers(XmlObject& idResult) {
    debugPrint("**** DISCOVERING STORAGE CONTROLLERS ***\n");
    if (!isSubsystemDisabled("QACI"))
        runGuardedSteps({{"Caught error while running QaciDevice::IdentifyAll()\n", [this, &idResult] {
                              QaciDevice::IdentifyAll(idResult, [this](Device* device) { return AddDevice(device); },
                                                      m_qaciDevices);
                          }}});
    if (!isSubsystemDisabled("LACI"))
        runGuardedSteps({{"Caught error while running LaciDevice::IdentifyPhysical()\n", [this, &idResult] {
                              LaciDevice::IdentifyPhysical([this](Device* device) { return AddDevice(device); },
                                                           &idResult);
                          }}});
    runGuardedSteps({
        {"Caught error while running ScsiController::IdentifyAllPci()\n",
         [] { ScsiController::IdentifyAllPci(); }},
        {"Caught error while running ScsiIdentify::IdentifyAll()\n", [this] { identifyScsiControllers([this](Device* device) { return AddDevice(device); }); }},
        {"Caught error while running ScsiIdentify::IdentifyUSB()\n", [this] { identifyUsbScsiPorts([this](Device* device) { return AddDevice(device); }); }},
        {"Caught error while running ScsiController::DoDeviceCatalog()\n",
         [&idResult] { ScsiController::DoDeviceCatalog(idResult); }},
    });
}

void StorageTestComponent::IdentifyFibreChannel(XmlObject& idResult) { discoverFibreChannel(idResult, *this); }

void StorageTestComponent::IdentifyRemovableDrives(XmlObject& idResult) { identifyRemovableDrives(idResult, *this); }

void StorageTestComponent::IdentifyMountedDisks(XmlObject& idResult) {
    if (dvmIsFactory() || dvmIsEmberlin() || dvmIsDiagsCD()) return;
    identifyLogicalDisks(idResult);
}

void StorageTestComponent::IdentifySataDrives(XmlObject& idResult) {
    debugPrint("\n       Identifying SATA Hard Drives\n");
    IdentifyCsmiSataDrives([this](Device* device) { return AddDevice(device); }, idResult);
    debugPrint("Finished Identifying SATA Hard Drives\n");
}

void StorageTestComponent::IdentifyPicBackplanes(XmlObject& idResult) {
    if (!dvmIsFactory()) return;
    runGuardedSteps({{"Caught error while running PIC_Backplane::IdentifyAll()\n", [this, &idResult] {
                          PIC_Backplane::IdentifyAll(idResult, [this](Device* device) { return AddDevice(device); });
                      }}});
}
