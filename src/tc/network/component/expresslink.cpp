#include "tc/network/component/expresslink.h"

#include <set>
#include <stdexcept>

#include "common/debugoutput.h"
#include "common/zunerror.h"
#include "vm/hardware/pciaccess.h"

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
    ConfigReads reads;
    reads.byte = [=](std::uint8_t offset) {
        return ConfigRead([&] { return dvmGetPciConfigBYTE(bus, device, function, offset); });
    };
    reads.dword = [=](std::uint8_t index) {
        return ConfigRead([&] { return dvmGetPciConfigDWORD(bus, device, function, index); });
    };
    reads.word = [=](std::uint8_t index) {
        return ConfigRead([&] { return dvmGetPciConfigWORD(bus, device, function, index); });
    };
    ExpressLink link = FindExpressLink(reads);
    if (link.found) debugPrint("LinkWidth = %x LinkSpeed = %x", link.width, link.speed);
    return link;
}

ExpressLink FindExpressLink(const ConfigReads& reads) {
    ExpressLink link;
    std::uint8_t pointer = reads.byte(0x34);
    if (pointer <= 0x3F) return link;
    std::set<std::uint8_t> seen;
    for (int steps = 0; pointer != 0 && steps < 48; ++steps) {
        if (pointer < 0x40 || !seen.insert(pointer).second) break;
        std::uint8_t id = reads.byte(pointer);
        if (id == 0x10) {
            if (pointer > 0xED) break;
            std::uint32_t capabilities = reads.dword(static_cast<std::uint8_t>((pointer + 12) / 4));
            std::uint16_t status = reads.word(static_cast<std::uint8_t>((pointer + 18) / 2));
            link.found = true;
            link.speed = status & 0xF;
            link.width = (status >> 4) & 0x3F;
            debugPrint("Link capabilities = %08x status = %04x %d %d %d", capabilities, status, link.speed, link.width,
                       static_cast<int>(pointer));
            break;
        }
        pointer = reads.byte(static_cast<std::uint8_t>(pointer + 1));
    }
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

