// The operating system's version record as the system's version query reports it. The numbers are the
// machine description's (an NT 5.2 server by default): the system's version gates read them, and no other
// system's release is passed off as one of these versions. Only a description that names this host as
// the source gives the host kernel's numbers, with its release text beside them; those numbers name no
// system the gates were written for, so the gates read the record through gatedOsVersion.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct OsVersionInfo {
  std::uint32_t major = 5;
  std::uint32_t minor = 2;
  std::uint32_t build = 3790;
  std::uint32_t platformId = 2;  // the NT platform
  std::string servicePack;       // at most 127 characters
  std::uint16_t servicePackMajor = 0;
  std::uint16_t servicePackMinor = 0;
  std::uint16_t suiteMask = 0;
  std::uint8_t productType = 3;  // 1 workstation, 2 domain controller, 3 server
  std::string release;           // the host kernel's release text (uname -r) for the host's record, else empty
};

enum class OsVersionQuery { Answers, BasicOnly, Fails };
// Installs the record (from above the platform layer) and how the query answers: BasicOnly refuses the
// extended record (the service-pack numbers, suite and product type) and gives the basic one.
void setOsVersion(const OsVersionInfo& version, OsVersionQuery query = OsVersionQuery::Answers);
// The extended record, or the basic one (the fields after the service-pack text left at 0); false when
// the query fails.
bool getOsVersion(OsVersionInfo& version, bool extended = true);
// The record as the system's version gates read it: a host kernel's (its release set) takes the default
// record's platform and numbers (an NT 5.2 server), so that a 3.10 and a 7.0 kernel take the same paths;
// any other record as it is.
OsVersionInfo gatedOsVersion(const OsVersionInfo& version);

}  // namespace platform
