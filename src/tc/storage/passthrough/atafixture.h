// The I/O layer's small storage tree with ATA drives: the disk a SATA disk with SMART on, the DVD-ROM an
// ATAPI drive; each test reshapes the blobs or faults it needs.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "atadrive.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace storageiotest {

inline const char* const defaultSmart = "short='2' extended='300' conveyance='5' capability='0x7b'";

// The drives' description; `smart` holds the <smart> element's timing attributes.
inline std::string ataDrives(const std::string& smart = defaultSmart, const std::string& udma = "0x7f' udmaMode='6") {
  return "<ataDrives>"
         "<identify blob='disk' model='OSTREL SATA 1TB 7200' serial='OS1T01' firmware='OS04' sectors='1953525168'"
         " udma='" + udma + "'/>"
         "<identify blob='dvd' model='OSTREL DVD-ROM DV-28S' serial='D0001' firmware='1.B0' packet='yes'/>"
         "<smart data='smart' thresholds='thresholds' " +
         smart +
         ">"
         "<attribute id='5' flags='0x0033' value='100' worst='100' raw='0' threshold='36'/>"
         "<attribute id='194' flags='0x0022' value='60' worst='45' raw='40' threshold='0'/>"
         "</smart></ataDrives>";
}

struct AtaIoFixture : IoFixture {
  std::map<std::string, std::vector<std::uint8_t>> blobs;
  std::shared_ptr<platform::StorageAta> ataDisk = std::make_shared<platform::StorageAta>();
  std::shared_ptr<platform::StorageAta> ataDvd = std::make_shared<platform::StorageAta>();

  explicit AtaIoFixture(const std::string& description = ataDrives()) {
    blobs = atadrive::buildFromXml(description);
    for (auto [ata, identify] : {std::pair{ataDisk.get(), "disk"}, {ataDvd.get(), "dvd"}}) {
      ata->identify = blobs.at(identify);
      ata->smartData = blobs.at("smart");
      ata->thresholds = blobs.at("thresholds");
    }
    disk().ata = ataDisk;
    dvd().ata = ataDvd;
    install();
  }
};

// Runs a body in a directory of its own (where the drive-type file is read), back in the previous one on
// every way out.
struct InDirectory {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit InDirectory(const std::string& dir) { std::filesystem::current_path(dir); }
  ~InDirectory() { std::filesystem::current_path(previous); }
};

}  // namespace storageiotest
