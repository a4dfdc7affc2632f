// The Fibre Channel HBA library the machine answers with: its adapters, their ports and the ports each
// port sees, and the faults the library shows. Thread-safe; the library keeps no state between calls.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/process/library.h"
#include "platform/storage/hba_layout.h"

namespace platform {

struct HbaPortDescription {
  hba::HBA_PORTATTRIBUTES attributes{};
  std::vector<hba::HBA_PORTATTRIBUTES> remotePorts;
  bool attributesFail = false;
};

struct HbaAdapterDescription {
  std::string name;
  hba::HBA_ADAPTERATTRIBUTES attributes{};
  std::vector<HbaPortDescription> ports;
  bool openFails = false;
  bool attributesFail = false;
  // A name that fills its whole field, with no NUL after it.
  bool unterminatedName = false;
};

struct HbaLibraryDescription {
  hba::HBA_UINT32 version = 2;
  hba::HBA_STATUS loadStatus = hba::HBA_STATUS_OK;
  // Entry points the library does not export.
  std::set<std::string> hiddenEntries;
  std::vector<HbaAdapterDescription> adapters;
};

// Installs the library (null: the machine has none). Thread-safe.
void setHbaLibrary(std::shared_ptr<const HbaLibraryDescription> library);
std::shared_ptr<const HbaLibraryDescription> hbaLibrary();

// The host's adapters as the library would name them: one per Fibre Channel host under
// `sysfs`/class/fc_host, its remote ports from class/fc_remote_ports, the driver from its SCSI host's
// proc_name and the vendor and device ids from its PCI parent. Read only.
HbaLibraryDescription readHostHbaLibrary(const std::string& sysfs);

// A library's ten entry points by the names it exports them under.
StandInSymbols hbaEntryPoints(hba::GetVersionFn* getVersion, hba::LoadLibraryFn* loadLibrary,
                              hba::FreeLibraryFn* freeLibrary, hba::GetNumberOfAdaptersFn* numberOfAdapters,
                              hba::GetAdapterNameFn* adapterName, hba::OpenAdapterFn* openAdapter,
                              hba::CloseAdapterFn* closeAdapter, hba::GetAdapterAttributesFn* adapterAttributes,
                              hba::GetAdapterPortAttributesFn* portAttributes,
                              hba::GetDiscoveredPortAttributesFn* discoveredPortAttributes);

namespace sim {
// The library's entry points, as it exports them, answered from the installed description; the hidden
// ones are left out.
StandInSymbols hbaLibrarySymbols();
}  // namespace sim

}  // namespace platform
