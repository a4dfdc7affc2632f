// The server's identity (machine id, product name, generation, the system key built from them) and the
// system configuration database: one SYSTEM entry per server model ("sysconf.xml", or its scrambled
// form "sysconf.dat", in the current directory), with the default entry under the key "0000". Nothing
// is cached: every lookup reads the identity and the database again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/xml/xmlobject.h"

std::uint16_t dvmGetMachineId();
std::string dvmGetProductName();
int dvmGetServerGeneration();
// The machine id as upper-case hexadecimal, or the product name when the id is 0; never throws.
std::string dvmGetMachineOrProductId();
bool IsMachineIdUnknown();

XmlObject LoadSysconfXml();
// The SYSTEM entry whose key is the text (ignoring case, as filters compare); null for none.
const XmlObject* systemEntryOf(const XmlObject& wholeSysconf, const std::string& key);
// This system's entry (never throws; empty when there is none).
XmlObject GetUnprobedDeviceXml();
std::string GetUnprobedDeviceXmlString();
std::string GetApparatusXml(const std::string& deviceName);
bool IsApparatusInSysconf(const std::string& deviceName);
// The default entry (loader errors propagate).
XmlObject GetDefaultSystemXml();
std::string GetDefaultSystemXmlString();
std::string findApparatus(const std::string& deviceName);
int dvmGetHvznEnable();

namespace vm::detail {
// Where the identity's SMBIOS document comes from (GetSmbiosXml unless a test says otherwise).
void setSmbiosSourceForTests(std::function<void(XmlObject&)> source);
// A machine that has no system id and the given product name.
void setSmbiosProductNameForTests(const std::string& product);
}  // namespace vm::detail
