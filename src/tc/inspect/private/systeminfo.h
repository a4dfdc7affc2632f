// The system summary ("systemSummary"): the computer's names, the operating system's family, version
// and commercial name, and the machine type.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/os_version.h"

class XmlObject;

std::string GetSystemSummary();
void GetHostInfo(XmlObject& summary);
void AddOsCommercialName(XmlObject& summary);
bool IsComputeClusterEdition(std::uint16_t suiteMask);
// The name made from the version record when WMI gives none; "Microsoft Windows" when no record can
// be had.
std::string ComposeOsCommercialName();
void AddOsVersionProperties(const platform::OsVersionInfo& version, XmlObject& parent);
