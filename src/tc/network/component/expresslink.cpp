#include "tc/network/component/expresslink.h"

#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"

namespace {

// A configuration read that fails ends this adapter's identification with a clear error.
template <typename Read>
auto ConfigRead(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception& error) {
        throw ZunError("PCI configuration read failed", error.what(), "");
    }
}

}  // namespace

ExpressLink FindExpressLink(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    const PciConfigReads driver = DriverPciConfigReads(bus, device, function);
    PciConfigReads reads;
    reads.byte = [&](std::uint8_t offset) { return ConfigRead([&] { return driver.byte(offset); }); };
    reads.dword = [&](std::uint8_t index) { return ConfigRead([&] { return driver.dword(index); }); };
    reads.word = [&](std::uint8_t index) { return ConfigRead([&] { return driver.word(index); }); };
    ExpressLink link = FindExpressLink(reads);
    if (link.found) debugPrint("LinkWidth = %x LinkSpeed = %x", link.width, link.speed);
    return link;
}

ExpressLink FindExpressLink(const PciConfigReads& reads) {
    ExpressLink link;
    const PciExpressLinkRegisters registers = ReadPciExpressLink(reads);
    if (!registers.found) return link;
    link.found = true;
    link.speed = registers.status & 0xF;
    link.width = (registers.status >> 4) & 0x3F;
    return link;
}

std::string LinkSpeedText(const ExpressLink& link) {
    if (!link.found) return "";
    switch (link.speed) {
        case 1: return "2.5GT/s";
        case 2: return "5.0GT/s";
        case 3: return "8.0GT/s";
        default: return " ";
    }
}
