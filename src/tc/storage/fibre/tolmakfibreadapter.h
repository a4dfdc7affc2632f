// A Fibre Channel host bus adapter as the HBA library reports it: its attributes, and at identification
// the properties of the adapter and of each of its ports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/storage/hba_layout.h"
#include "tc/storage/component/storageclass.h"
#include "tc/storage/fibre/tolmakproxy.h"
#include "tc/storage/scsi/scsidevice.h"

class TolmakFibreAdapter : public StorageClass<TolmakFibreAdapter, ScsiDevice> {
public:
    static constexpr const char* className = "TolmakFibreAdapter";
    // The most ports of an adapter that are read, whatever its record counts: a damaged record may count
    // billions, each asked for in turn.
    static constexpr std::uint32_t maxReadPorts = 256;

    TolmakFibreAdapter();
    // The catalog's template.
    explicit TolmakFibreAdapter(const std::string& name);
    // Opens the library's adapter and reads its attributes; throws the plain text "Could not get adapter
    // attributes. Function call failed" when they cannot be read.
    TolmakFibreAdapter(const std::string& name, TolmakProxy* proxy, const char* adapterName, std::uint32_t index);
    // Shares the proxy and the open adapter: the last copy closes it.
    TolmakFibreAdapter(const TolmakFibreAdapter& other);

    // A stored adapter-name count other than 256 refuses the stream.
    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    // The properties, then the WWN tests: the FRU one, outside the catalog, only in a mezzanine slot.
    void DoID(XmlObject& element, bool catalogOnly) override;
    virtual void AddAdapterProperties(XmlObject& element, bool catalogOnly);

    void SetPciLocation(bool found, std::uint8_t bus, std::uint8_t device, std::uint8_t function);
    bool IsPciLocationFound() const { return pciFound; }
    std::uint8_t GetPciBus() const { return pciBus; }
    std::uint8_t GetPciDevice() const { return pciDevice; }
    std::uint8_t GetPciFunction() const { return pciFunction; }
    std::uint8_t GetSlot() const { return slot; }
    hba::HBA_HANDLE GetHandle() const { return handle; }
    std::uint32_t GetVendorSpecificId() const { return vendorSpecificId; }
    std::uint32_t GetNumberOfPorts() const { return numberOfPorts; }
    // The ports to read: those the record counts, up to maxReadPorts.
    std::uint32_t GetReadablePorts() const { return std::min(numberOfPorts, maxReadPorts); }
    std::string GetManufacturer() const { return manufacturer; }
    std::string GetSerialNumber() override { return serialNumber; }
    std::string GetModel() override { return model; }
    std::string GetModelDescription() const { return modelDescription; }
    std::string GetDriverName() const { return driverName; }
    std::string GetFirmwareVersion() const { return firmwareVersion; }
    const std::list<std::string>& GetPortWwnList() const { return portWwns; }
    std::string GetWwnListText() const { return wwnListText; }
    void SetCurrentPortWwn(const std::string& text) { currentPortWwn = text; }
    void SetWwnListText(const std::string& text) { wwnListText = text; }

private:
    // Copies the entries of the PCI summary at the adapter's place, and takes its slot number.
    void AddPciProperties(XmlObject& element);

    // The open library adapter, closed with the last adapter sharing it through the library's own entry,
    // which the claim keeps loaded, so that it never calls through a proxy that is gone.
    struct OpenAdapter {
        hba::CloseAdapterFn* close = nullptr;
        hba::HBA_HANDLE handle = 0;
        HbaLibraryHold hold;
        ~OpenAdapter();
    };

    TolmakProxy* proxy = nullptr;
    std::shared_ptr<OpenAdapter> open;
    std::list<std::string> portWwns;
    char adapterName[hba::adapterNameSize] = {};
    std::uint32_t adapterIndex = 0;
    hba::HBA_HANDLE handle = 0;
    hba::HBA_ADAPTERATTRIBUTES attributes{};
    std::string manufacturer, serialNumber, model, modelDescription, nodeSymbolicName, hardwareVersion,
        driverVersion, optionRomVersion, firmwareVersion, driverName;
    std::uint8_t nodeWwn[8] = {};
    std::string currentPortWwn, wwnListText;
    std::uint32_t vendorSpecificId = 0;
    std::uint32_t numberOfPorts = 0;
    std::uint8_t pciBus = 0, pciDevice = 0, pciFunction = 0, slot = 0;
    bool pciFound = false;
};
