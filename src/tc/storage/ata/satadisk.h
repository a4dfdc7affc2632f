// An ATA hard disk a RAID host controller reports through its management interface rather than through a
// drive path of its own: an IDE disk that also keeps the controller's record of the drive, the phy it is
// attached to, the registers of the last ATA command sent to it through the controller, and the
// controller itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/storage/ata/idedisk.h"

class ScsiController;

// The set's 36-byte head (its reserved bytes zero) and the drive's 136-byte entry.
inline constexpr std::size_t raidDriveRecordSize = 172;
inline constexpr std::size_t csmiPhyEntitySize = 64;
inline constexpr std::size_t fisSize = 20;
inline constexpr std::size_t scrSize = 6;

// The numbers of the drive paths the SATA disk page gives (from 1) and of the drives the CSMI
// identification finds (from 0, raised before use); process-wide, never reset.
extern std::uint32_t sataDrivePathCounter;
extern std::uint32_t csmiSataDriveCounter;

class SataDisk : public IdeDisk {
public:
    SataDisk();
    // The name, made unique, is also the class word.
    explicit SataDisk(const std::string& name);
    // The registers of the last command and the controller are not copied.
    SataDisk(const SataDisk& other);
    ~SataDisk() override = default;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "SataDisk"; }
    SataDisk* Clone() const override { return new SataDisk(*this); }
    std::string GetDeviceClass() const override { return classWord; }
    // The DMA-state hooks never pass an exception on.
    void Initialize() override;
    void Uninitialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;

    virtual void SetCsmiSataDisk(bool on) { csmiSataDisk = on; }
    virtual bool IsCsmiSataDisk() const { return csmiSataDisk; }
    // "ATA" anywhere in the record's model text.
    virtual bool IsAtaModel() const;
    virtual bool IsCsmiDevice() const { return IsCsmiSataDisk(); }
    // "sataDisk" for an ATA model, else "sasDisk".
    std::string DriveTypeString() const;

    // Each clears its member, then keeps at most the member's size.
    void SetCommandFISData(const std::uint8_t* bytes, std::size_t length);
    void SetStatusFIS(const std::uint8_t* bytes, std::size_t length);
    void SetSCRData(const std::uint8_t* bytes, std::size_t length);
    // Copies at most the record's (the entity's) size over its start.
    void SetCsmiSasRaidDrvConfig(const std::uint8_t* bytes, std::size_t length);
    void SetCsmiPhyEntity(const std::uint8_t* bytes, std::size_t length);
    void SetHasCsmiSasRaidDrvConfig(bool on) { hasRaidDriveRecord = on; }
    void SetHasCsmiPhyEntity(bool on) { hasPhyEntity = on; }
    bool HasCsmiSasRaidDrvConfig() const { return hasRaidDriveRecord; }
    bool HasCsmiPhyEntity() const { return hasPhyEntity; }
    const std::uint8_t* GetCsmiSasRaidDrvConfig() const { return raidDriveRecord; }
    const std::uint8_t* GetCsmiPhyEntity() const { return phyEntity; }
    const std::uint8_t* GetCommandFIS() const { return commandFis; }
    const std::uint8_t* GetStatusFIS() const { return statusFis; }
    const std::uint8_t* GetSCRData() const { return scrData; }
    // Not owned, not streamed, not copied.
    void SetController(ScsiController* value) { controller = value; }
    ScsiController* GetController() const { return controller; }

    // The disk's own identify data and self-test times (the IDE disk part keeps its own).
    const std::uint8_t* SataIdentifyData() const { return sataIdentify; }
    std::uint32_t SataConveyanceSelfTestTime() const { return conveyanceTime; }
    std::uint32_t SataExtendedSelfTestTime() const { return extendedTime; }

private:
    void saveAndEnableDmaState();
    void choosePath();
    void identifyFromRecord(XmlObject& element);
    void identifyFromDrive(XmlObject& element);
    void addTests(bool catalogOnly);

    std::uint8_t sataIdentify[identifySize] = {};
    std::int32_t reserved = 0;
    std::uint32_t conveyanceTime = 0;
    std::uint32_t extendedTime = 0;
    std::uint8_t commandFis[fisSize] = {};
    std::uint8_t statusFis[fisSize] = {};
    std::uint8_t scrData[scrSize] = {};
    bool hasRaidDriveRecord = false;
    bool hasPhyEntity = false;
    bool csmiSataDisk = false;
    std::string classWord = "sataDisk";
    std::uint8_t raidDriveRecord[raidDriveRecordSize] = {};
    std::uint8_t phyEntity[csmiPhyEntitySize] = {};
    ScsiController* controller = nullptr;
};
