// An optical drive the operating system lists as a CD-ROM drive (IDE/ATAPI, SATA or USB): its identify
// facts, type, capacity, connector and DMA modes, the medium it holds and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/ideblockdevice.h"
#include "tc/storage/removable/removabledrive.h"

class IdeCdrom : public IdeBlockDevice {
public:
    static constexpr std::uint16_t noMedium = 0xEEEE;

    IdeCdrom() = default;
    explicit IdeCdrom(const std::string& name, bool makeUnique = true) : IdeBlockDevice(name, makeUnique) {}
    // The block part only: type, model, firmware and the identify block start empty.
    IdeCdrom(const IdeCdrom& other) : IdeBlockDevice(other) {}
    ~IdeCdrom() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "IdeCdrom"; }
    IdeCdrom* Clone() const override { return new IdeCdrom(*this); }
    std::string GetDeviceClass() const override { return "cdrom"; }
    void Uninitialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;
    bool IsUnitReady() override;

    // The MMC profile of the loaded medium, 8 when the drive does not tell, EEEEh without a medium.
    virtual std::uint16_t GetMediaType();
    virtual bool IsCdRwCapable();
    // Names the drive from its profiles and "driveTypes.txt"; a damaged file throws ZunError.
    void UpdateOpticalDriveType();
    void AddAudioAndLabelTests(XmlObject& element, bool catalogOnly);

    std::string GetOpticalDriveType() const { return driveType; }
    void SetOpticalDriveType(const std::string& text) { driveType = text; }
    const std::string& GetModel() const { return model; }
    void SetModel(const std::string& text) { model = text; }
    const std::string& GetFirmware() const { return firmware; }
    void SetFirmware(const std::string& text) { firmware = text; }
    const std::uint8_t* IdentifyData() const { return identify; }

private:
    bool readIdentify(int number);
    void addDmaProperties(XmlObject& element, bool identified);

    std::string driveType;
    std::uint8_t identify[removabledrive::identifyBytes] = {};
    std::string model;
    std::string firmware;
};

// The current MMC profile of the disc in the optical drive at the path (its tray closed first): EEEEh
// without a disc or while it settles, 8 when the drive does not tell.
std::uint16_t opticalMediaType(const std::string& path);

// The multiword-DMA texts of identify word 63: supported modes (low byte), selected mode (high byte).
std::string multiwordDmaSupportedText(std::uint16_t word63);
std::string multiwordDmaSelectedText(std::uint16_t word63);
