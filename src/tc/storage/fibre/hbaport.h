// One port of a Fibre Channel adapter as the HBA library describes it, the transceiver of a port as the
// adapter vendor's tool reports it, and the text forms of World Wide Names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "platform/storage/hba_layout.h"
#include "tc/storage/component/storageclass.h"
#include "tc/storage/fibre/tolmakproxy.h"

// "20 00 00 e0 8b 01 02 03".
std::string formatWwnSpaced(const std::uint8_t* wwn);
// "0x200000e08b010203".
std::string formatWwnHex(const std::uint8_t* wwn);
// 32 "%02x" pairs separated by blanks.
std::string formatFc4Types(const std::uint8_t* types);
// The version after "v." (trimmed), up to its first blank.
std::string cleanVersionText(std::string text);

// A text field of a library record: up to its NUL, never past the field.
template <std::size_t N>
std::string recordText(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

class HBAPort : public StorageClass<HBAPort, Persistent> {
public:
    static constexpr const char* className = "HBAPort";
    // The most ports one port is taken to see, whatever the library counts.
    static constexpr hba::HBA_UINT32 maxDiscoveredPorts = 256;

    HBAPort() = default;
    // Reads the port's record, then one per discovered port; throws the plain text "Could not get Port
    // attributes. Function call failed" when the port's own record cannot be read.
    HBAPort(TolmakProxy* proxy, hba::HBA_HANDLE handle, hba::HBA_UINT32 portIndex);
    // The proxy only.
    HBAPort(const HBAPort& other);

    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;

    std::size_t GetRecordCount() const { return records.size(); }
    const hba::HBA_PORTATTRIBUTES& GetRecord(std::size_t i) const { return records.at(i); }
    std::string GetNodeWWN(std::size_t i = 0) const { return formatWwnSpaced(GetRecord(i).NodeWWN.wwn); }
    std::string GetPortWWN(std::size_t i = 0) const { return formatWwnSpaced(GetRecord(i).PortWWN.wwn); }
    std::string GetPortWWNHex(std::size_t i = 0) const { return formatWwnHex(GetRecord(i).PortWWN.wwn); }
    std::string GetOSDeviceName(std::size_t i = 0) const { return recordText(GetRecord(i).OSDeviceName); }
    std::string GetPortSymbolicName(std::size_t i = 0) const { return recordText(GetRecord(i).PortSymbolicName); }
    std::string GetSupportedFc4Types(std::size_t i = 0) const {
        return formatFc4Types(GetRecord(i).PortSupportedFc4Types.bits);
    }
    std::string GetActiveFc4Types(std::size_t i = 0) const {
        return formatFc4Types(GetRecord(i).PortActiveFc4Types.bits);
    }
    std::string GetFabricName(std::size_t i = 0) const { return formatWwnSpaced(GetRecord(i).FabricName.wwn); }

private:
    TolmakProxy* proxy = nullptr;
    HbaLibraryHold hold;
    // The port's address at the library, kept with the records it was read from.
    [[maybe_unused]] hba::HBA_HANDLE handle = 0;
    std::vector<hba::HBA_PORTATTRIBUTES> records;
    [[maybe_unused]] hba::HBA_UINT32 portIndex = 0;
};

class HBAPortHelper : public StorageClass<HBAPortHelper, Persistent> {
public:
    static constexpr const char* className = "HBAPortHelper";
    static constexpr const char* notInstalled = "transceiver not installed";
    static constexpr const char* statusFile = "PortTransceiverStatus.txt";

    void Serialize(ptstream&, bool, std::int32_t) override {}

    // The vendor tool's argument list for a manufacturer and a spaced port WWN; empty for a maker
    // without a tool.
    static std::vector<std::string> TransceiverCommand(const std::string& manufacturer, const std::string& portWwn);
    // The vendor and part number lines of a tool's report, each trimmed, joined by blanks.
    static std::string TransceiverFromReport(const std::string& report);
    // Runs the tool through the platform runner; its report is kept in the write directory.
    std::string GetTransceiver(const std::string& manufacturer, const std::string& portWwn);
};
