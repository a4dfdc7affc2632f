// A diskette drive the operating system presents as a drive letter: a fixed 2880-block interface to
// its tests, a media-ready check and a fixed list of tests.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/ideblockdevice.h"

// Numbers the default captions; every construction by name raises it, and nothing resets it.
extern std::int32_t disketteDriveCounter;

class IdeFloppy : public IdeBlockDevice {
public:
    static constexpr std::uint64_t disketteBlocks = 2880;

    IdeFloppy() = default;
    explicit IdeFloppy(const std::string& name);
    IdeFloppy(const IdeFloppy& other) = default;
    ~IdeFloppy() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "IdeFloppy"; }
    IdeFloppy* Clone() const override { return new IdeFloppy(*this); }
    std::string GetDeviceClass() const override { return "Diskette"; }
    void Uninitialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;
    std::uint64_t GetBlockCount() override { return disketteBlocks; }
    bool IsUnitReady() override;
};
