#include "tc/storage/fibre/fibrenode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "tc/storage/fibre/fibreadapter.h"

ZUN_REGISTER_PERSISTENT(FibrePort);
ZUN_REGISTER_PERSISTENT_BY_PROXY(FibreNode);

namespace {

// Exactly `size` bytes behind a 64-bit count of `size`; any other count refuses the stream.
void streamExact(ptstream& stream, bool storing, std::uint8_t* member, std::size_t size) {
    if (storing) {
        stream.output().writeUInt64(size);
        for (std::size_t i = 0; i < size; ++i) stream.output().writeByte(member[i]);
        return;
    }
    if (stream.input().readUInt64() != size) throw std::runtime_error("stored byte count differs from its member");
    for (std::size_t i = 0; i < size; ++i) member[i] = stream.input().readByte();
}

}  // namespace

const char* formatWwnDashed(const std::uint8_t* wwn) {
    static char text[24];
    std::snprintf(text, sizeof text, "%02x%02x-%02x%02x-%02x%02x-%02x%02x", wwn[0], wwn[1], wwn[2], wwn[3], wwn[4],
                  wwn[5], wwn[6], wwn[7]);
    return text;
}

const char* formatFcAddress(const std::uint8_t* address) {
    static char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", address[0], address[1], address[2]);
    return text;
}

std::array<std::uint8_t, 16> laciRequestCdb(std::uint8_t command, std::uint16_t length, std::uint32_t parameter,
                                            std::uint8_t unit) {
    std::array<std::uint8_t, 16> cdb{};
    cdb[0] = command == 0xA0 || command == 0x17 ? 0x26 : 0x27;
    cdb[1] = unit;
    for (int i = 0; i < 4; ++i) cdb[2 + i] = static_cast<std::uint8_t>(parameter >> (8 * i));
    cdb[6] = command;
    cdb[7] = static_cast<std::uint8_t>(length >> 8);
    cdb[8] = static_cast<std::uint8_t>(length);
    return cdb;
}

FibrePort::FibrePort(const std::uint8_t* wwnBytes, const std::uint8_t* addressBytes, std::uint32_t portIndex)
    : index(portIndex) {
    std::memcpy(wwn, wwnBytes, sizeof wwn);
    std::memcpy(address, addressBytes, sizeof address);
}

void FibrePort::Serialize(ptstream& stream, bool storing, std::int32_t) {
    streamExact(stream, storing, wwn, sizeof wwn);
    streamExact(stream, storing, address, sizeof address);
    if (storing) {
        optstream& out = stream.output();
        out.writeBool(initiator);
        out.writeBool(target);
        out.writeUInt32(index);
    } else {
        iptstream& in = stream.input();
        initiator = in.readBool();
        target = in.readBool();
        index = in.readUInt32();
    }
}

XmlObject FibrePort::ToXml() const {
    XmlObject element("<structure/>");
    element.setStringAttribute("name", formatString("PORT%u", index + 1));
    element.setStringAttribute("caption", formatString("Port %u", index + 1));
    addProperty(element, "WWName", getLocalizedString("World Wide Name"), formatWwnDashed(wwn));
    addProperty(element, "FcAddress", getLocalizedString("Fibre Channel Address"), formatFcAddress(address));
    const char* function = initiator && target ? "Initiator / Target" : initiator ? "Initiator" : target ? "Target" : nullptr;
    if (function) addProperty(element, "Function", getLocalizedString("Function"), getLocalizedString(function));
    return element;
}

FibreNode::FibreNode(const std::uint8_t* wwnBytes, FibreAdapter* nodeOwner) : owner(nodeOwner) {
    std::memcpy(wwn, wwnBytes, sizeof wwn);
}

FibreNode::FibreNode(const FibreNode& other)
    : PersistentByProxy(other), owner(other.owner), ports(other.ports), selected(other.selected) {
    std::memcpy(wwn, other.wwn, sizeof wwn);
}

FibreNode::~FibreNode() {
    ports.clear();
    selected = nullptr;
    owner = nullptr;
}

void FibreNode::Assign(const PersistentByProxy& other) {
    const auto* same = dynamic_cast<const FibreNode*>(&other);
    if (!same || same == this) return;
    std::memcpy(wwn, same->wwn, sizeof wwn);
    owner = same->owner;
    ports = same->ports;
    selected = same->selected;
}

void FibreNode::Serialize(ptstream& stream, bool storing, std::int32_t) {
    streamExact(stream, storing, wwn, sizeof wwn);
    if (storing) {
        optstream& out = stream.output();
        // The owner holds the node: only a link to it is kept.
        out.writeBackReference(owner);
        out.writeObjectList(ports);
        out.writeBackReference(selected);
        return;
    }
    iptstream& in = stream.input();
    in.readBackReference(owner);
    ports.clear();
    in.readObjectList(ports);
    ports.remove(nullptr);
    in.readBackReference(selected);
    if (selected && std::find(ports.begin(), ports.end(), selected) == ports.end())
        throw std::runtime_error("selected port is none of the node's ports");
}

std::size_t FibreNode::AppendNodeXml(XmlObject& element) {
    addProperty(element, "WWName", getLocalizedString("World Wide Name"), formatWwnDashed(wwn));
    if (owner) owner->AddNodeProperties(element, *this);
    for (FibrePort* port : ports) {
        XmlObject x = port->ToXml();
        if (owner) owner->AddPortProperties(x, *port);
        element.addChild(std::move(x));
    }
    return ports.size();
}
