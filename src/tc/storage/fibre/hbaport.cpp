#include "tc/storage/fibre/hbaport.h"

#include <algorithm>
#include <regex>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "platform/files/fs.h"
#include "platform/process/command_runner.h"

ZUN_REGISTER_PERSISTENT(HBAPort);
ZUN_REGISTER_PERSISTENT(HBAPortHelper);

namespace {

std::string hexPairs(const std::uint8_t* bytes, std::size_t count, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += separator;
        text += formatString("%02x", bytes[i]);
    }
    return text;
}

}  // namespace

std::string formatWwnSpaced(const std::uint8_t* wwn) { return hexPairs(wwn, 8, " "); }

std::string formatWwnHex(const std::uint8_t* wwn) { return "0x" + hexPairs(wwn, 8, ""); }

std::string formatFc4Types(const std::uint8_t* types) { return hexPairs(types, 32, " "); }

std::string cleanVersionText(std::string text) {
    auto v = text.find("v.");
    if (v != std::string::npos) text = trimString(text.substr(v + 2));
    auto blank = text.find(' ');
    if (blank != std::string::npos) text = text.substr(0, blank);
    return text;
}

HBAPort::HBAPort(TolmakProxy* proxy, hba::HBA_HANDLE handle, hba::HBA_UINT32 portIndex)
    : proxy(proxy), handle(handle), portIndex(portIndex) {
    if (proxy) hold = proxy->Hold();
    hba::HBA_PORTATTRIBUTES own{};
    if (!proxy || proxy->GetAdapterPortAttributes(handle, portIndex, &own) != hba::HBA_STATUS_OK)
        throw "Could not get Port attributes. Function call failed";
    records.push_back(own);
    hba::HBA_UINT32 discovered = std::min(own.NumberofDiscoveredPorts, maxDiscoveredPorts);
    for (hba::HBA_UINT32 i = 0; i < discovered; ++i) {
        hba::HBA_PORTATTRIBUTES remote{};
        proxy->GetDiscoveredPortAttributes(handle, i, portIndex, &remote);
        records.push_back(remote);
    }
}

HBAPort::HBAPort(const HBAPort& other) : StorageClass(other), proxy(other.proxy), hold(other.hold) {}

void HBAPort::Serialize(ptstream& stream, bool storing, std::int32_t) {
    // The proxy belongs to discovery: only a link to one already in the stream is kept.
    if (storing) {
        stream.output().writeBackReference(proxy);
    } else {
        stream.input().readBackReference(proxy);
        hold = proxy ? proxy->Hold() : HbaLibraryHold();
    }
}

std::vector<std::string> HBAPortHelper::TransceiverCommand(const std::string& manufacturer,
                                                           const std::string& portWwn) {
    struct Tool {
        const char* maker;
        std::vector<std::string> before;
        std::vector<std::string> after;
        char separator;
    };
    static const Tool tools[] = {
        {"Emulex", {"/usr/sbin/hbacmd", "GetXcvrData"}, {}, ':'},
        {"Brocade", {"bcu", "diag", "--sfpshow"}, {}, ':'},
        {"QLogic", {"scli", "-dm"}, {"det"}, '-'},
    };
    for (const Tool& tool : tools) {
        if (manufacturer.find(tool.maker) == std::string::npos) continue;
        std::string wwn = portWwn;
        for (char& c : wwn)
            if (c == ' ') c = tool.separator;
        std::vector<std::string> argv = tool.before;
        argv.push_back(wwn);
        argv.insert(argv.end(), tool.after.begin(), tool.after.end());
        return argv;
    }
    return {};
}

std::string HBAPortHelper::TransceiverFromReport(const std::string& report) {
    static const std::regex vendorLine("vendor ?(name|pn):[ \\S]+", std::regex::icase);
    std::string result;
    std::size_t start = 0;
    while (start < report.size()) {
        auto end = report.find('\n', start);
        std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? report.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!std::regex_search(line, vendorLine)) continue;
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        result += trimString(line.substr(colon + 2)) + " ";
    }
    result = trimString(result);
    return result.empty() ? notInstalled : result;
}

std::string HBAPortHelper::GetTransceiver(const std::string& manufacturer, const std::string& portWwn) {
    std::vector<std::string> argv = TransceiverCommand(manufacturer, portWwn);
    if (argv.empty()) return notInstalled;
    const std::string dir = getWriteDirectory();
    const std::string out = platform::joinPath(dir, std::string(statusFile) + ".out");
    const std::string err = platform::joinPath(dir, std::string(statusFile) + ".err");
    platform::CommandRequest request;
    request.argv = argv;
    request.stdoutPath = out;
    request.stderrPath = err;
    platform::runCommand(request);
    std::string report, errors;
    platform::readFile(out, report, platform::ReadLimits{platform::maxDocumentBytes, false});
    platform::readFile(err, errors, platform::ReadLimits{platform::maxDocumentBytes, false});
    platform::removeFile(out);
    platform::removeFile(err);
    report += errors;
    platform::writeFileAtomic(platform::joinPath(dir, statusFile), report);
    return TransceiverFromReport(report);
}
