// The root object of the storage library: the one component behind its C interface. It identifies the
// storage devices of the machine in a fixed order of discovery steps, builds the catalog of every kind of
// storage device it can find, and carries the library's discovery state in its state file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/storage/component/storageclass.h"

class StorageTestComponent : public StorageClass<StorageTestComponent, TestComponent> {
public:
    static constexpr const char* className = "StorageTestComponent";

    StorageTestComponent() = default;
    // The devices are copied; the QACI controllers are not known to the copy until it identifies.
    StorageTestComponent(const StorageTestComponent& other);
    ~StorageTestComponent() override;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    void Initialize() override;
    void Uninitialize() override {}
    void DiagRunBegin(XmlObject& diagRun) override;
    void DiagRunEnd(XmlObject& diagRun) override;
    std::string Catalog() override;
    std::string ID() override;
    // A disk's unit and, for a volume, its members, whichever device reaches them; other devices by name.
    std::vector<std::string> DeviceUnits(Device* device) override;

    virtual void RemoveDuplicateControllers(XmlObject& idResult);
    virtual void RemoveDuplicateEnclosureElements(XmlObject& idResult);
    virtual void IdentifyRemovableDrives(XmlObject& idResult);
    virtual void IdentifyAtaControllers(XmlObject& idResult);
    virtual void IdentifyStorageControllers(XmlObject& idResult);
    virtual void IdentifyFibreChannel(XmlObject& idResult);
    virtual void IdentifyMountedDisks(XmlObject& idResult);
    virtual void IdentifyPicBackplanes(XmlObject& idResult);
    // The drives of the CSMI controllers' RAID sets as SATA disks; not a step of ID.
    virtual void IdentifySataDrives(XmlObject& idResult);

    // The QACI array controllers of the last discovery; owned by the device list.
    const std::vector<Device*>& QaciDevices() const { return m_qaciDevices; }

private:
    // What a host killed in a save-write-read-compare-restore step left over a disk's data is put back
    // by the identification too, not only by the disk's next such run.
    void PutBackKilledSteps();
    // After a restore: the controllers and drivers the devices point to go to the registries.
    void adoptRestoredControllersAndDrivers();
    std::vector<Device*> m_qaciDevices;
};

// The factory the library's Initialize calls when there is no state file to restore.
TestComponent* createStorageTestComponent(const std::string& initializeXml);

// Steps that each catch whatever they raise: the failure is logged with the step's line and the next
// step runs.
struct GuardedStep {
    const char* failureLine;
    std::function<void()> run;
};
void runGuardedSteps(const std::vector<GuardedStep>& steps);
