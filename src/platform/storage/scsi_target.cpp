// One simulated SCSI target as the primary command set, the block commands and the multimedia commands
// define it: every command answers a status, CHECK CONDITION carries fixed-format sense, and a medium
// that changed reports UNIT ATTENTION once. The diskette is no SCSI device: it answers the disk controls
// and the file interface only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/removable/tape_layout.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {

ScsiReply checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  using namespace storage;
  ScsiReply r;
  r.status = statusCheckCondition;
  r.sense.assign(fixedSenseSize, 0);
  r.sense[0] = 0x70;
  r.sense[2] = key;
  r.sense[7] = fixedSenseSize - 8;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  return r;
}

// A transfer's sense names the first block it failed at (VALID set) when the fixed format can hold it.
void setInformation(ScsiReply& reply, std::uint64_t lba) {
  using namespace storage;
  if (lba > 0xFFFFFFFFu) return;
  reply.sense[0] |= 0x80;
  writeBe(&reply.sense[3], lba, 4);
}

ScsiReply illegalField() { return checkCondition(storage::senseIllegalRequest, 0x24, 0x00); }

ScsiReply dataReply(const ScsiRequest& r, const std::vector<std::uint8_t>& answer, std::uint32_t allocation) {
  using namespace storage;
  ScsiReply reply;
  if (r.direction != dataIn && !answer.empty() && allocation) return illegalField();
  std::uint32_t n = std::min<std::uint32_t>({static_cast<std::uint32_t>(answer.size()), allocation, r.dataLength});
  if (n) std::memcpy(r.data, answer.data(), n);
  reply.transferred = n;
  return reply;
}

Transfer transferOf(const ScsiRequest& r) {
  using namespace storage;
  Transfer x;
  switch (r.cdb[0]) {
    case op::read10: case op::write10: case op::verify10:
      x.lba = readBe(&r.cdb[2], 4);
      x.count = readBe(&r.cdb[7], 2);
      break;
    case op::read16: case op::write16: case op::verify16:
      x.lba = readBe64(&r.cdb[2]);
      x.count = readBe(&r.cdb[10], 4);
      break;
    default:
      break;
  }
  return x;
}

namespace {

using namespace storage;

// The tray, the medium and the saved mode pages, kept in "storage-<key>-media". A damaged item is
// refused whole: the target starts again from its description.
struct MediaState {
  bool trayOpen = false;
  bool present = true;
  std::uint32_t generation = 0;
  std::uint32_t reported = 0;
  // A FORMAT UNIT with CMPLST discarded the grown defect list.
  bool grownDiscarded = false;
  // The write-protect tab as an operator set it; -1: as the description has it.
  int protect = -1;
  std::map<std::uint8_t, std::vector<std::uint8_t>> savedPages;
  // The background self test under way (self-test code 1 short, 2 extended; 0 none), its start and
  // length on the scaled clock, and the results of the tests that ended, newest first (code << 5 |
  // results value).
  std::uint8_t selfTest = 0;
  std::uint64_t selfTestStart = 0;
  std::uint64_t selfTestLength = 0;
  std::vector<std::uint8_t> selfTestResults;
  // A FORMAT UNIT with IMMED: its start and length on the scaled clock (0: none under way).
  std::uint64_t formatStart = 0;
  std::uint64_t formatLength = 0;
  // The application client parameters LOG SELECT wrote, by parameter code.
  std::map<std::uint16_t, std::vector<std::uint8_t>> clientParameters;
};

// An immediate format reports its progress for ten minutes after the medium was zeroed.
constexpr std::uint64_t immediateFormatMs = 600000;

constexpr std::size_t selfTestParameters = 20;
constexpr std::size_t selfTestParameterSize = 20;
// The application client page of a target that lists page 0Fh: parameters 0000h-003Fh, 252 bytes each
// (general usage: DU set, binary format and list), zeros until written.
constexpr std::uint16_t clientParameterCount = 0x40;
constexpr std::size_t clientParameterSize = 252;
constexpr std::uint8_t clientParameterControl = 0x83;

std::string mediaItem(const StorageTarget& t) { return "storage-" + t.key() + "-media"; }

MediaState initialMedia(const StorageTarget& t) {
  MediaState m;
  m.trayOpen = t.trayOpen;
  m.present = t.mediaPresent;
  return m;
}

bool parseMedia(const std::string& content, MediaState& m) {
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    unsigned a = 0, b = 0;
    char hex[1100] = {};
    if (std::sscanf(line.c_str(), "tray %u", &a) == 1 && a <= 1) {
      m.trayOpen = a;
    } else if (std::sscanf(line.c_str(), "present %u", &a) == 1 && a <= 1) {
      m.present = a;
    } else if (std::sscanf(line.c_str(), "protect %u", &a) == 1 && a <= 1) {
      m.protect = static_cast<int>(a);
    } else if (std::sscanf(line.c_str(), "grown discarded %u", &a) == 1 && a <= 1) {
      m.grownDiscarded = a;
    } else if (unsigned long long start = 0, length = 0;
               std::sscanf(line.c_str(), "selftest %u %llu %llu", &a, &start, &length) == 3 && a >= 1 && a <= 2) {
      m.selfTest = static_cast<std::uint8_t>(a);
      m.selfTestStart = start;
      m.selfTestLength = length;
    } else if (unsigned long long start = 0, length = 0;
               std::sscanf(line.c_str(), "format %llu %llu", &start, &length) == 2 && length > 0) {
      m.formatStart = start;
      m.formatLength = length;
    } else if (line.size() < sizeof hex && std::sscanf(line.c_str(), "results %1099s", hex) == 1) {
      if (!parseStateHexText(hex, m.selfTestResults) || m.selfTestResults.size() > selfTestParameters) return false;
    } else if (std::sscanf(line.c_str(), "generation %u reported %u", &a, &b) == 2 && b <= a) {
      m.generation = a;
      m.reported = b;
    } else if (line.size() < sizeof hex && std::sscanf(line.c_str(), "client %x %1099s", &a, hex) == 2 &&
               a < clientParameterCount) {
      std::vector<std::uint8_t> bytes;
      if (!parseStateHexText(hex, bytes) || bytes.size() != clientParameterSize) return false;
      m.clientParameters[static_cast<std::uint16_t>(a)] = bytes;
    } else if (line.size() < sizeof hex && std::sscanf(line.c_str(), "page %x %1099s", &a, hex) == 2 && a < 0x40) {
      std::vector<std::uint8_t> bytes;
      if (!parseStateHexText(hex, bytes) || bytes.size() < 2) return false;
      m.savedPages[static_cast<std::uint8_t>(a)] = bytes;
    } else {
      return false;
    }
  }
  return true;
}

std::string encodeMedia(const MediaState& m) {
  std::string s = "tray " + std::to_string(m.trayOpen) + "\npresent " + std::to_string(m.present) +
                  "\ngeneration " + std::to_string(m.generation) + " reported " + std::to_string(m.reported) + "\n";
  if (m.grownDiscarded) s += "grown discarded 1\n";
  if (m.protect >= 0) s += "protect " + std::to_string(m.protect) + "\n";
  if (m.selfTest)
    s += "selftest " + std::to_string(m.selfTest) + " " + std::to_string(m.selfTestStart) + " " +
         std::to_string(m.selfTestLength) + "\n";
  if (m.formatLength) s += "format " + std::to_string(m.formatStart) + " " + std::to_string(m.formatLength) + "\n";
  if (!m.selfTestResults.empty())
    s += "results " + stateHexText(m.selfTestResults.data(), m.selfTestResults.size()) + "\n";
  char code[8];
  for (const auto& [page, bytes] : m.savedPages) {
    std::snprintf(code, sizeof code, "%02x", page);
    s += std::string("page ") + code + " " + stateHexText(bytes.data(), bytes.size()) + "\n";
  }
  for (const auto& [parameter, bytes] : m.clientParameters) {
    std::snprintf(code, sizeof code, "%04x", parameter);
    s += std::string("client ") + code + " " + stateHexText(bytes.data(), bytes.size()) + "\n";
  }
  return s;
}

// The media items as this process read them last, and the state made of one with the target's
// initial medium (made again when either changes).
struct HeldMedia {
  HeldFile file;
  std::string content;
  bool present = false;
  bool looked = false;
  std::uint64_t version = 0;  // of the state directory when it was looked at last
  bool trayOpen = false;
  bool mediaPresent = false;
  // Null until made; replaced, never changed, so a command keeps the one it took.
  std::shared_ptr<const MediaState> media;
};
std::mutex heldMediaMutex;
std::map<std::string, HeldMedia> heldMedia;
// Moves when the held states are forgotten.
std::uint64_t heldMediaForgotten = 0;

// Asked on every command: the item is read again only when it was replaced.
std::shared_ptr<const MediaState> loadMedia(const StorageTarget& t) {
  const std::string& writeDirectory = commandWriteDirectory();
  // The target of this thread's last command, found again without building its item's name.
  thread_local struct {
    KeptTargetName target;
    std::string writeDirectory;
    std::uint64_t forgotten = 0;
    HeldMedia* held = nullptr;
  } last;
  std::lock_guard<std::mutex> guard(heldMediaMutex);
  if (!last.held || last.forgotten != heldMediaForgotten || !last.target.names(t) ||
      last.writeDirectory != writeDirectory) {
    last.held = &heldMedia[writeDirectory + '\n' + mediaItem(t)];
    last.target.keep(t);
    last.writeDirectory = writeDirectory;
    last.forgotten = heldMediaForgotten;
  }
  HeldMedia& h = *last.held;
  // Nothing of the state directory moved since the last look: the item is as it was.
  const std::uint64_t version = machineStateVersion(writeDirectory);
  if (!h.looked || h.version != version) {
    std::string read;
    switch (readMachineStateAgain(writeDirectory, mediaItem(t), h.file, read)) {
      case StateRead::Unchanged:
        break;
      case StateRead::Read:
        h.content = std::move(read);
        h.present = true;
        h.media.reset();
        break;
      default:
        h.present = false;
        h.content.clear();
        h.media.reset();
    }
    h.looked = true;
    h.version = version;
  }
  if (!h.media || h.trayOpen != t.trayOpen || h.mediaPresent != t.mediaPresent) {
    MediaState made = initialMedia(t);
    if (h.present) {
      MediaState stored = initialMedia(t);
      if (parseMedia(h.content, stored)) made = std::move(stored);
    }
    h.media = std::make_shared<const MediaState>(std::move(made));
    h.trayOpen = t.trayOpen;
    h.mediaPresent = t.mediaPresent;
  }
  return h.media;
}

// Changes the state under the machine-state lock; `change` returns false to leave it.
bool changeMedia(const StorageTarget& t, const std::function<bool(MediaState&)>& change) {
  return updateMachineState(currentWriteDirectory(), mediaItem(t), [&](std::string& content, bool exists) {
    MediaState m = initialMedia(t);
    if (exists && !parseMedia(content, m)) m = initialMedia(t);
    if (!change(m)) return false;
    content = encodeMedia(m);
    return true;
  });
}

bool ready(const MediaState& m) { return !m.trayOpen && m.present; }

bool writeProtected(const StorageTarget& t, const MediaState& m) { return m.protect >= 0 ? m.protect == 1 : t.writeProtected; }


// NOT READY with the work done in 65536ths (SKSV set); work that never ends stays short of its end.
ScsiReply inProgress(std::uint8_t ascq, std::uint64_t start, std::uint64_t length, std::uint64_t now) {
  ScsiReply r = checkCondition(senseNotReady, 0x04, ascq);
  std::uint64_t done = now > start ? now - start : 0;
  std::uint64_t progress = length ? std::min<std::uint64_t>(done * 65536 / length, 65535) : 0;
  r.sense[15] = 0x80;
  writeBe(&r.sense[16], progress, 2);
  return r;
}

ScsiReply selfTestInProgress(const MediaState& m, std::uint64_t now) {
  return inProgress(0x09, m.selfTestStart, m.selfTestLength, now);
}

bool formatting(const MediaState& m, std::uint64_t now) { return m.formatLength && now < m.formatStart + m.formatLength; }

void recordSelfTest(MediaState& m, std::uint8_t code, std::uint8_t result) {
  m.selfTestResults.insert(m.selfTestResults.begin(), static_cast<std::uint8_t>(code << 5 | (result & 0x0F)));
  if (m.selfTestResults.size() > selfTestParameters) m.selfTestResults.resize(selfTestParameters);
  m.selfTest = 0;
  m.selfTestStart = m.selfTestLength = 0;
}

// A background self test whose time is up ends with the disk's results value.
bool endSelfTest(const StorageTarget& t, MediaState& m, std::uint64_t now) {
  if (!m.selfTest || t.selfTestResult >= 0x0F || now < m.selfTestStart + m.selfTestLength) return false;
  recordSelfTest(m, m.selfTest, t.selfTestResult);
  return true;
}

// Page 10h: the tests run here, newest first, then the description's own entries, twenty in all.
std::vector<std::uint8_t> selfTestResultsPage(const StorageTarget& t, const MediaState& m) {
  auto described = t.logPages.find(0x10);
  if (!m.selfTest && m.selfTestResults.empty() && described != t.logPages.end()) return described->second;
  std::vector<std::vector<std::uint8_t>> entries;
  auto entry = [](std::uint8_t codeAndResult) {
    std::vector<std::uint8_t> p(selfTestParameterSize, 0);
    p[4] = codeAndResult;
    // No failing block known.
    std::fill(p.begin() + 8, p.begin() + 16, 0xFF);
    return p;
  };
  if (m.selfTest) entries.push_back(entry(static_cast<std::uint8_t>(m.selfTest << 5 | 0x0F)));
  for (std::uint8_t r : m.selfTestResults) entries.push_back(entry(r));
  if (described != t.logPages.end() && described->second.size() >= 4) {
    const std::vector<std::uint8_t>& page = described->second;
    std::size_t end = std::min<std::size_t>(page.size(), 4 + readBe(&page[2], 2));
    for (std::size_t at = 4; at + selfTestParameterSize <= end; at += selfTestParameterSize)
      if (std::any_of(page.begin() + at + 4, page.begin() + at + selfTestParameterSize, [](std::uint8_t b) { return b; }))
        entries.emplace_back(page.begin() + at, page.begin() + at + selfTestParameterSize);
  }
  entries.resize(selfTestParameters, std::vector<std::uint8_t>(selfTestParameterSize, 0));
  std::vector<std::uint8_t> answer = {0x10, 0x00, 0x00, 0x00};
  writeBe(&answer[2], selfTestParameters * selfTestParameterSize, 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    writeBe(&entries[i][0], i + 1, 2);
    entries[i][2] = 0x03;
    entries[i][3] = 0x10;
    answer.insert(answer.end(), entries[i].begin(), entries[i].end());
  }
  return answer;
}
ScsiReply notReady(const MediaState& m) { return checkCondition(senseNotReady, 0x3A, m.trayOpen ? 0x02 : 0x01); }

// Moves an answer into the data-in buffer: at most the allocation length and the buffer.

std::vector<std::uint8_t> pagePayload(const std::vector<std::uint8_t>& page, std::uint8_t pageControl) {
  std::vector<std::uint8_t> p = page;
  // Nothing is changeable through MODE SELECT but what the description marks saveable: the
  // changeable values are a mask of zeros.
  if (pageControl == 1) std::fill(p.begin() + 2, p.end(), 0);
  return p;
}

ScsiReply modeSense(const StorageTarget& t, const ScsiRequest& r, const MediaState& m) {
  bool ten = r.cdb[0] == op::modeSense10;
  bool dbd = r.cdb[1] & 0x08;
  std::uint8_t pc = r.cdb[2] >> 6, page = r.cdb[2] & 0x3F, subpage = r.cdb[3];
  std::uint32_t allocation = ten ? readBe(&r.cdb[7], 2) : r.cdb[4];
  if (subpage != 0 && subpage != 0xFF) return illegalField();
  std::vector<std::uint8_t> pages;
  auto add = [&](std::uint8_t code) {
    auto it = t.modePages.find(code);
    auto saved = m.savedPages.find(code);
    const std::vector<std::uint8_t>& bytes = (pc == 0 || pc == 3) && saved != m.savedPages.end() ? saved->second
                                                                                                  : it->second;
    auto p = pagePayload(bytes, pc);
    pages.insert(pages.end(), p.begin(), p.end());
  };
  if (page == 0x3F) {
    for (const auto& [code, bytes] : t.modePages) add(code);
  } else {
    if (!t.modePages.count(page)) return illegalField();
    add(page);
  }
  std::vector<std::uint8_t> block;
  bool tape = t.type == StorageTargetType::Tape;
  if (!dbd && t.type == StorageTargetType::Disk) {
    block.assign(8, 0);
    writeBe(&block[0], std::min<std::uint64_t>(t.blocks, 0xFFFFFFFFu), 4);
    writeBe(&block[5], t.blockSize, 3);
  } else if (!dbd && tape) {
    // The density of the cartridge, no block count, block length 0: variable-length records.
    block.assign(8, 0);
    block[0] = t.tape ? t.tape->density : 0;
  }
  std::uint8_t deviceSpecific = (t.type == StorageTargetType::Disk || tape) && writeProtected(t, m) ? 0x80 : 0;
  if (tape) deviceSpecific |= tapelayout::modeBuffered;
  std::vector<std::uint8_t> answer(ten ? 8 : 4, 0);
  std::size_t total = answer.size() + block.size() + pages.size();
  if (ten) {
    writeBe(&answer[0], total - 2, 2);
    answer[3] = deviceSpecific;
    writeBe(&answer[6], block.size(), 2);
  } else {
    if (total - 1 > 0xFF) total = 0x100;
    answer[0] = static_cast<std::uint8_t>(total - 1);
    answer[2] = deviceSpecific;
    answer[3] = static_cast<std::uint8_t>(block.size());
  }
  answer.insert(answer.end(), block.begin(), block.end());
  answer.insert(answer.end(), pages.begin(), pages.end());
  return dataReply(r, answer, allocation);
}

ScsiReply modeSelect(const StorageTarget& t, const ScsiRequest& r) {
  bool ten = r.cdb[0] == op::modeSelect10;
  std::uint32_t length = ten ? readBe(&r.cdb[7], 2) : r.cdb[4];
  std::size_t header = ten ? 8 : 4;
  if (length == 0) return {};
  if (r.direction != dataOut || length > r.dataLength || length < header) return illegalField();
  const std::uint8_t* p = r.data;
  std::size_t at = header + (ten ? readBe(&p[6], 2) : p[3]);
  std::map<std::uint8_t, std::vector<std::uint8_t>> pages;
  while (at < length) {
    if (length - at < 2) return checkCondition(senseIllegalRequest, 0x1A, 0x00);
    std::uint8_t code = p[at] & 0x3F;
    std::size_t size = 2u + p[at + 1];
    auto it = t.modePages.find(code);
    if (it == t.modePages.end() || size != it->second.size() || size > length - at)
      return checkCondition(senseIllegalRequest, 0x26, 0x00);
    pages[code].assign(p + at, p + at + size);
    pages[code][0] = it->second[0];
    at += size;
  }
  changeMedia(t, [&](MediaState& m) {
    for (auto& [code, bytes] : pages) m.savedPages[code] = bytes;
    return true;
  });
  return {};
}

std::vector<std::uint8_t> clientPage(const MediaState& m) {
  std::vector<std::uint8_t> page = {0x0F, 0x00, 0x00, 0x00};
  for (std::uint16_t code = 0; code < clientParameterCount; ++code) {
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code),
                                    clientParameterControl, static_cast<std::uint8_t>(clientParameterSize)};
    page.insert(page.end(), header, header + 4);
    auto written = m.clientParameters.find(code);
    if (written != m.clientParameters.end())
      page.insert(page.end(), written->second.begin(), written->second.end());
    else
      page.insert(page.end(), clientParameterSize, 0);
  }
  writeBe(&page[2], page.size() - 4, 2);
  return page;
}

// The page's parameters from the parameter pointer on, its length field set to what is left; none
// left past a pointer is an error in the CDB. A parameter whose length runs past the page ends it.
bool fromParameter(std::vector<std::uint8_t>& page, std::uint16_t pointer) {
  if (pointer == 0 || page.size() < 4) return true;
  std::vector<std::uint8_t> kept(page.begin(), page.begin() + 4);
  const std::size_t end = std::min<std::size_t>(page.size(), 4 + readBe(&page[2], 2));
  for (std::size_t at = 4; at + 4 <= end;) {
    const std::size_t next = std::min(end, at + 4 + page[at + 3]);
    if (readBe(&page[at], 2) >= pointer) kept.insert(kept.end(), page.begin() + at, page.begin() + next);
    at = next;
  }
  if (kept.size() == 4) return false;
  writeBe(&kept[2], kept.size() - 4, 2);
  page = std::move(kept);
  return true;
}

ScsiReply logSense(const StorageTarget& t, const ScsiRequest& r, const MediaState& m) {
  if (r.cdb[1] & 0x01) return illegalField();
  std::uint8_t page = r.cdb[2] & 0x3F;
  const std::uint16_t pointer = static_cast<std::uint16_t>(readBe(&r.cdb[5], 2));
  std::uint32_t allocation = readBe(&r.cdb[7], 2);
  std::vector<std::uint8_t> answer;
  if (page == 0) {
    // The list has no parameters to point at.
    if (pointer) return illegalField();
    answer = {0x00, 0x00, 0x00, 0x00, 0x00};
    for (const auto& [code, bytes] : t.logPages)
      if (code) answer.push_back(code);
    writeBe(&answer[2], answer.size() - 4, 2);
  } else {
    auto it = t.logPages.find(page);
    bool selfTests = page == 0x10 && (m.selfTest || !m.selfTestResults.empty());
    if (it == t.logPages.end() && !selfTests) return illegalField();
    answer = page == 0x10 ? selfTestResultsPage(t, m) : page == 0x0F ? clientPage(m) : it->second;
    if (!fromParameter(answer, pointer)) return illegalField();
  }
  return dataReply(r, answer, allocation);
}

ScsiReply inquiry(const StorageTarget& t, const ScsiRequest& r) {
  std::uint32_t allocation = readBe(&r.cdb[3], 2);
  if (r.cdb[1] & 0x01) {
    std::uint8_t page = r.cdb[2];
    if (page == 0 && !t.vpdPages.count(0)) {
      std::vector<std::uint8_t> list = {t.inquiry.empty() ? std::uint8_t(0) : t.inquiry[0], 0, 0, 0, 0};
      for (const auto& [code, bytes] : t.vpdPages) list.push_back(code);
      writeBe(&list[2], list.size() - 4, 2);
      return dataReply(r, list, allocation);
    }
    auto it = t.vpdPages.find(page);
    if (it == t.vpdPages.end()) return illegalField();
    return dataReply(r, it->second, allocation);
  }
  if (r.cdb[2] != 0) return illegalField();
  return dataReply(r, t.inquiry, allocation);
}

ScsiReply reportLuns(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  std::vector<std::uint8_t> answer(8, 0);
  for (const StorageTarget& other : tree.targets)
    if (other.port == t.port && other.bus == t.bus && other.target == t.target) {
      std::uint8_t entry[8] = {0, other.lun, 0, 0, 0, 0, 0, 0};
      answer.insert(answer.end(), entry, entry + 8);
    }
  writeBe(&answer[0], answer.size() - 8, 4);
  return dataReply(r, answer, readBe(&r.cdb[6], 4));
}

ScsiReply readToc(const ScsiRequest& r, const StorageTarget& t) {
  std::uint8_t format = r.cdb[2] & 0x0F;
  if (format != 0 || t.toc.size() < 4) return illegalField();
  std::uint8_t track = r.cdb[6];
  // The descriptors from the track asked for on, the lead-out (AAh) always last.
  std::vector<std::uint8_t> answer(t.toc.begin(), t.toc.begin() + 4);
  for (std::size_t at = 4; at + 8 <= t.toc.size(); at += 8)
    if (t.toc[at + 2] >= track) answer.insert(answer.end(), t.toc.begin() + at, t.toc.begin() + at + 8);
  if (answer.size() == 4) return illegalField();
  // With MSF the described block addresses go out as minute, second and frame (MMC: LBA + 150 frames).
  if (r.cdb[1] & 0x02)
    for (std::size_t at = 4; at + 8 <= answer.size(); at += 8) {
      const std::uint64_t frames = readBe(&answer[at + 4], 4) + 150;
      answer[at + 4] = 0;
      answer[at + 5] = static_cast<std::uint8_t>(std::min<std::uint64_t>(frames / (60 * 75), 0xFF));
      answer[at + 6] = static_cast<std::uint8_t>(frames / 75 % 60);
      answer[at + 7] = static_cast<std::uint8_t>(frames % 75);
    }
  writeBe(&answer[0], answer.size() - 2, 2);
  return dataReply(r, answer, readBe(&r.cdb[7], 2));
}

ScsiReply getConfiguration(const ScsiRequest& r, const StorageTarget& t) {
  if (t.configuration.size() < 8) return checkCondition(senseIllegalRequest, 0x20, 0x00);
  std::uint8_t type = r.cdb[1] & 0x03;
  std::uint32_t start = readBe(&r.cdb[2], 2);
  std::vector<std::uint8_t> answer(t.configuration.begin(), t.configuration.begin() + 8);
  for (std::size_t at = 8; at + 4 <= t.configuration.size();) {
    std::uint32_t code = readBe(&t.configuration[at], 2);
    std::size_t size = 4u + t.configuration[at + 3];
    bool current = t.configuration[at + 2] & 0x01;
    bool wanted = (type == 2 && code == start) || (type == 1 && code >= start && current) || (type == 0 && code >= start);
    // A damaged list: the feature whose length runs past the data goes out as the drive holds it.
    size = std::min(size, t.configuration.size() - at);
    if (wanted) answer.insert(answer.end(), t.configuration.begin() + at, t.configuration.begin() + at + size);
    at += size;
  }
  writeBe(&answer[0], answer.size() - 4, 4);
  return dataReply(r, answer, readBe(&r.cdb[7], 2));
}


bool isTransfer(std::uint8_t opcode) {
  switch (opcode) {
    case op::read10: case op::write10: case op::verify10: case op::read16: case op::write16: case op::verify16:
      return true;
    default:
      return false;
  }
}

// A disc takes writes only when its current profile is a rewritable one (CD-RW 0Ah, DVD+RW 1Ah).
bool readOnlyMedia(const StorageTarget& t) {
  if (t.type != StorageTargetType::Cdrom) return false;
  const std::uint32_t profile = t.configuration.size() >= 8 ? readBe(&t.configuration[6], 2) : 0;
  return profile != 0x0A && profile != 0x1A;
}

// `bytes` from block `lba` on: the whole blocks straight into `out`, a last part block through a copy.
bool readStoreBytes(const StorageTarget& t, std::uint64_t lba, std::uint64_t bytes, std::uint8_t* out) {
  const std::uint64_t whole = bytes / t.blockSize, part = bytes % t.blockSize;
  if (whole && !readStoreBlocks(t, lba, whole, out)) return false;
  if (part == 0) return true;
  std::vector<std::uint8_t> last(t.blockSize);
  if (!readStoreBlocks(t, lba + whole, 1, last.data())) return false;
  std::memcpy(out + whole * t.blockSize, last.data(), part);
  return true;
}

// A write the store could not take: for want of room it is the platform's own failure, in its words,
// never the disk's medium error.
ScsiReply storeWriteFailure() {
  std::uint64_t free = 0;
  if (!storeWantedRoom(free)) return checkCondition(senseMediumError, 0x0C, 0x00);
  ScsiReply reply;
  reply.error = errorDiskFull;
  return reply;
}

ScsiReply blocks(const StorageTarget& t, const ScsiRequest& r, const MediaState& m, const StorageFault* shortFault) {
  Transfer x = transferOf(r);
  std::uint8_t opcode = r.cdb[0];
  bool write = opcode == op::write10 || opcode == op::write16;
  bool verify = opcode == op::verify10 || opcode == op::verify16;
  if (!ready(m)) return notReady(m);
  if (write && readOnlyMedia(t)) return checkCondition(senseIllegalRequest, 0x20, 0x00);
  if (write && writeProtected(t, m)) return checkCondition(senseDataProtect, 0x27, 0x00);
  if (x.lba > t.blocks || x.count > t.blocks - x.lba) return checkCondition(senseIllegalRequest, 0x21, 0x00);
  if (x.count == 0) return {};
  // VERIFY without byte check moves no data.
  bool moves = !verify || (r.cdb[1] & 0x06);
  std::uint64_t bytes = x.count * t.blockSize;
  if (moves && (bytes > r.dataLength || r.direction != (write || verify ? dataOut : dataIn))) return illegalField();
  std::uint64_t moved = moves ? bytes : 0;
  if (shortFault) moved = std::min<std::uint64_t>(moved, static_cast<std::uint64_t>(shortFault->shortBytes));
  std::uint64_t whole = moved / t.blockSize;
  ScsiReply reply;
  if (write) {
    // A block that arrived in part is not written.
    if (whole && !writeStoreBlocks(t, x.lba, whole, r.data)) return storeWriteFailure();
  } else if (verify && !moves) {
    std::vector<std::uint8_t> scratch(t.blockSize);
    for (std::uint64_t i = 0; i < x.count; ++i)
      if (!readStoreBlocks(t, x.lba + i, 1, scratch.data())) return checkCondition(senseMediumError, 0x11, 0x00);
  } else if (!verify) {
    if (!readStoreBytes(t, x.lba, moved, r.data)) return checkCondition(senseMediumError, 0x11, 0x00);
  }
  reply.transferred = static_cast<std::uint32_t>(moved);
  return reply;
}

ScsiReply readCapacity(const StorageTarget& t, const ScsiRequest& r, const MediaState& m, bool sixteen) {
  if (!ready(m)) return notReady(m);
  // A last address of 0 would count one block, which no read reaches: a target of no blocks answers
  // as the host's reader does for one.
  if (t.blocks == 0) return checkCondition(senseNotReady, 0x3A, 0x00);
  std::uint64_t last = t.blocks - 1;
  std::vector<std::uint8_t> answer(sixteen ? 32 : 8, 0);
  if (sixteen) {
    writeBe(&answer[0], last, 8);
    writeBe(&answer[8], t.blockSize, 4);
    return dataReply(r, answer, readBe(&r.cdb[10], 4));
  }
  writeBe(&answer[0], std::min<std::uint64_t>(last, 0xFFFFFFFFu), 4);
  writeBe(&answer[4], t.blockSize, 4);
  return dataReply(r, answer, 8);
}

// Short block descriptors are 4 bytes, the other formats 8.
std::size_t defectDescriptorSize(std::uint8_t format) { return format == 0 ? 4 : 8; }

// The grown defects spread evenly over the medium, in the description's list format.
std::vector<std::uint8_t> grownDefectList(const StorageTarget& t) {
  std::size_t size = defectDescriptorSize(t.defectFormat);
  std::vector<std::uint8_t> list(t.grownDefects * size, 0);
  std::uint64_t spacing = t.blocks / (t.grownDefects + 1ull);
  for (std::uint32_t i = 0; i < t.grownDefects; ++i) {
    std::uint64_t lba = spacing * (i + 1ull);
    std::uint8_t* d = &list[i * size];
    if (t.defectFormat == 0) {
      writeBe(d, std::min<std::uint64_t>(lba, 0xFFFFFFFFu), 4);
    } else if (t.defectFormat == 3) {
      writeBe(d, lba, 8);
    } else {
      // Cylinder, head, then the sector (or bytes from index) of a 255-head, 63-sector geometry.
      writeBe(d, lba / (255 * 63), 3);
      d[3] = static_cast<std::uint8_t>(lba / 63 % 255);
      writeBe(d + 4, t.defectFormat == 4 ? lba % 63 * t.blockSize : lba % 63, 4);
    }
  }
  return list;
}

ScsiReply readDefectData(const StorageTarget& t, const ScsiRequest& r, const MediaState& m) {
  bool twelve = r.cdb[0] == op::readDefectData12;
  std::uint8_t flags = r.cdb[twelve ? 1 : 2];
  bool primary = flags & 0x10, grown = flags & 0x08;
  std::vector<std::uint8_t> list;
  if (grown && !m.grownDiscarded) list = grownDefectList(t);
  std::vector<std::uint8_t> answer(twelve ? 8 : 4, 0);
  answer[1] = static_cast<std::uint8_t>((primary ? 0x10 : 0) | (grown ? 0x08 : 0) | t.defectFormat);
  if (twelve)
    writeBe(&answer[4], list.size(), 4);
  else
    writeBe(&answer[2], std::min<std::size_t>(list.size(), 0xFFFF), 2);
  answer.insert(answer.end(), list.begin(), list.end());
  ScsiReply reply = dataReply(r, answer, twelve ? readBe(&r.cdb[6], 4) : readBe(&r.cdb[7], 2));
  // Another format than the one asked for: the list goes, then RECOVERED ERROR, DEFECT LIST NOT FOUND.
  if (reply.status == 0 && (primary || grown) && (flags & 0x07) != t.defectFormat) {
    ScsiReply recovered = checkCondition(senseRecoveredError, 0x1C, 0x00);
    recovered.transferred = reply.transferred;
    return recovered;
  }
  return reply;
}

// The whole medium becomes a zero extent of the overlay; a parameter list is taken without a defect list.
ScsiReply formatUnit(const StorageTarget& t, const ScsiRequest& r, const MediaState& m) {
  if (!ready(m)) return notReady(m);
  if (writeProtected(t, m)) return checkCondition(senseDataProtect, 0x27, 0x00);
  bool formatData = r.cdb[1] & 0x10, complete = r.cdb[1] & 0x08, longList = r.cdb[1] & 0x20;
  if (formatData) {
    std::size_t header = longList ? 8 : 4;
    if (r.direction != dataOut || r.dataLength < header) return illegalField();
    bool pattern = r.data[1] & 0x08;
    std::uint32_t listLength = longList ? readBe(&r.data[4], 4) : readBe(&r.data[2], 2);
    if (pattern || listLength) return checkCondition(senseIllegalRequest, 0x26, 0x00);
  } else if (complete || (r.cdb[1] & 0x07)) {
    return illegalField();
  }
  if (!zeroStoreBlocks(t, 0, t.blocks)) return checkCondition(senseMediumError, 0x31, 0x00);
  // IMMED returns at once; TEST UNIT READY then tells the progress until the format's time is up.
  bool immediate = formatData && (r.data[1] & 0x02);
  std::uint64_t now = scaledCountMs();
  changeMedia(t, [&](MediaState& s) {
    if (formatData && complete) s.grownDiscarded = true;
    s.formatStart = immediate ? now : 0;
    s.formatLength = immediate ? immediateFormatMs : 0;
    return true;
  });
  return {};
}

// Background self tests (codes 1 and 2) run on the clock until code 4 aborts them; the default and the
// foreground ones run within the command. Each ends with the disk's results value; diagnostic pages
// are not kept.
ScsiReply sendDiagnostic(const StorageTarget& t, const ScsiRequest& r, const MediaState& m) {
  std::uint8_t code = r.cdb[1] >> 5;
  bool selfTest = r.cdb[1] & 0x04;
  std::uint32_t listLength = readBe(&r.cdb[3], 2);
  if ((selfTest && code) || code == 3 || code == 7 || (selfTest && listLength)) return illegalField();
  if (listLength) return checkCondition(senseIllegalRequest, 0x26, 0x00);
  if (code == 4) {
    if (!m.selfTest) return illegalField();
    changeMedia(t, [](MediaState& s) {
      if (s.selfTest) recordSelfTest(s, s.selfTest, 1);
      return true;
    });
    return {};
  }
  if (!ready(m)) return notReady(m);
  std::uint64_t now = scaledCountMs();
  if (m.selfTest) return selfTestInProgress(m, now);
  if (code == 1 || code == 2) {
    std::uint64_t seconds = 90;
    auto control = t.modePages.find(0x0A);
    if (code == 2) seconds = control != t.modePages.end() && control->second.size() >= 12 ? readBe(&control->second[10], 2) : 600;
    changeMedia(t, [&](MediaState& s) {
      s.selfTest = code;
      s.selfTestStart = now;
      s.selfTestLength = std::max<std::uint64_t>(seconds, 1) * 1000;
      return true;
    });
    return {};
  }
  if (code == 5 || code == 6) {
    changeMedia(t, [&](MediaState& s) {
      recordSelfTest(s, code & 0x03, t.selfTestResult);
      return true;
    });
  }
  // LOGICAL UNIT FAILED SELF-TEST.
  if ((selfTest || code) && t.selfTestResult >= 3 && t.selfTestResult <= 7) return checkCondition(senseHardwareError, 0x3E, 0x03);
  return {};
}

// Parameters of pages the target has are taken; of them only the application client parameters are
// kept, in machine-state. A reset (PCR) clears those.
ScsiReply logSelect(const StorageTarget& t, const ScsiRequest& r) {
  std::uint32_t length = readBe(&r.cdb[7], 2);
  const bool clientPageListed = t.logPages.count(0x0F) != 0;
  if (length == 0) {
    if ((r.cdb[1] & 0x02) && clientPageListed)
      changeMedia(t, [](MediaState& m) {
        m.clientParameters.clear();
        return true;
      });
    return {};
  }
  if (r.direction != dataOut || length > r.dataLength) return illegalField();
  std::map<std::uint16_t, std::vector<std::uint8_t>> client;
  for (std::uint32_t at = 0; at < length;) {
    if (length - at < 4 || !t.logPages.count(r.data[at] & 0x3F)) return checkCondition(senseIllegalRequest, 0x26, 0);
    const std::uint32_t pageLength = readBe(&r.data[at + 2], 2);
    if (at + 4 + pageLength > length) return checkCondition(senseIllegalRequest, 0x26, 0x00);
    if ((r.data[at] & 0x3F) == 0x0F) {
      for (std::uint32_t p = at + 4; p < at + 4 + pageLength;) {
        const std::uint8_t* parameter = r.data + p;
        const std::uint16_t code = static_cast<std::uint16_t>(readBe(parameter, 2));
        if (at + 4 + pageLength - p < 4 || code >= clientParameterCount || parameter[3] != clientParameterSize ||
            p + 4 + clientParameterSize > at + 4 + pageLength)
          return checkCondition(senseIllegalRequest, 0x26, 0x00);
        client[code].assign(parameter + 4, parameter + 4 + clientParameterSize);
        p += 4 + static_cast<std::uint32_t>(clientParameterSize);
      }
    }
    at += 4 + pageLength;
  }
  if (!client.empty() &&
      !changeMedia(t, [&](MediaState& m) {
        for (auto& [code, bytes] : client) m.clientParameters[code] = bytes;
        return true;
      }))
    return checkCondition(senseHardwareError, 0x44, 0x00);
  return {};
}

const StorageFault* commandFault(const StorageTarget& t, const ScsiRequest& r) {
  Transfer x = transferOf(r);
  for (const StorageFault& f : t.faults) {
    if (f.kind != StorageFault::Kind::Command || f.opcode != r.cdb[0]) continue;
    if (f.count && isTransfer(r.cdb[0]) && (x.lba + x.count <= f.lba || x.lba >= f.lba + f.count)) continue;
    return &f;
  }
  return nullptr;
}

// UNIT ATTENTION is not reported to the commands that SPC lets through it.
bool reportsAttention(std::uint8_t opcode) {
  return opcode != op::inquiry && opcode != op::requestSense && opcode != op::reportLuns;
}

}  // namespace

const StorageFault* findControlFault(const StorageTarget& t, StorageFault::Kind kind, std::uint32_t control) {
  for (const StorageFault& f : t.faults)
    if (f.kind == kind && (kind != StorageFault::Kind::Control || (f.control == control && f.count == 0))) return &f;
  return nullptr;
}

ScsiReply simulateScsi(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  if (t.type == StorageTargetType::Floppy) {
    ScsiReply refused;
    refused.error = errorInvalidFunction;
    return refused;
  }
  std::uint8_t opcode = r.cdb[0];
  const std::shared_ptr<const MediaState> held = loadMedia(t);
  // Only a self test under way asks the clock: a command reads the state as it stands.
  MediaState ended;
  const MediaState* state = held.get();
  if (state->selfTest) {
    ended = *state;
    if (std::uint64_t now = scaledCountMs(); endSelfTest(t, ended, now)) {
      changeMedia(t, [&](MediaState& s) { return endSelfTest(t, s, now); });
      state = &ended;
    }
  }
  const MediaState& m = *state;
  if (m.reported < m.generation && reportsAttention(opcode)) {
    changeMedia(t, [](MediaState& s) {
      s.reported = s.generation;
      return true;
    });
    return checkCondition(senseUnitAttention, 0x28, 0x00);
  }
  const StorageFault* fault = commandFault(t, r);
  if (fault && fault->hang) {
    sleepMs(static_cast<std::uint64_t>(r.timeoutSeconds) * 1000);
    ScsiReply timedOut;
    timedOut.error = errorSemTimeout;
    return timedOut;
  }
  if (fault && fault->shortBytes < 0) {
    ScsiReply reply = checkCondition(fault->senseKey, fault->asc, fault->ascq);
    reply.status = fault->status;
    if (fault->status != statusCheckCondition) reply.sense.clear();
    else if (fault->count && isTransfer(opcode)) setInformation(reply, std::max(transferOf(r).lba, fault->lba));
    // RECOVERED ERROR reports a command the drive completed: a transfer moves its blocks with it.
    if (fault->status == statusCheckCondition && fault->senseKey == senseRecoveredError && isTransfer(opcode) &&
        t.type == StorageTargetType::Disk) {
      ScsiReply done = blocks(t, r, m, nullptr);
      if (done.error != 0 || done.status != 0) return done;
      reply.transferred = done.transferred;
    }
    return reply;
  }
  if (auto translated = satCommand(tree, t, r)) return *translated;
  if (t.type == StorageTargetType::Tape)
    if (auto answered = tapeCommand(t, r)) return *answered;
  if (t.type == StorageTargetType::Processor) {
    if (auto answered = backplaneCommand(tree, t, r)) return *answered;
    // A processor has no medium: of the rest it answers the primary commands only.
    if (opcode != op::testUnitReady && opcode != op::requestSense && opcode != op::inquiry && opcode != op::reportLuns)
      return checkCondition(senseIllegalRequest, 0x20, 0x00);
  }
  switch (opcode) {
    case op::testUnitReady:
      if (std::uint64_t now = scaledCountMs(); ready(m) && formatting(m, now))
        return inProgress(0x04, m.formatStart, m.formatLength, now);
      return ready(m) ? ScsiReply{} : notReady(m);
    case op::requestSense: {
      std::uint64_t now = scaledCountMs();
      std::vector<std::uint8_t> sense = !ready(m)             ? notReady(m).sense
                                        : formatting(m, now)  ? inProgress(0x04, m.formatStart, m.formatLength, now).sense
                                        : m.selfTest          ? selfTestInProgress(m, now).sense
                                                              : checkCondition(0, 0, 0).sense;
      return dataReply(r, sense, r.cdb[4]);
    }
    case op::inquiry:
      return inquiry(t, r);
    case op::modeSense6: case op::modeSense10: {
      ScsiReply reply = modeSense(t, r, m);
      // A short answer: fewer bytes than the mode header counts.
      if (fault && fault->shortBytes >= 0)
        reply.transferred = std::min<std::uint32_t>(reply.transferred, static_cast<std::uint32_t>(fault->shortBytes));
      return reply;
    }
    case op::modeSelect6: case op::modeSelect10:
      return modeSelect(t, r);
    case op::logSense:
      return logSense(t, r, m);
    case op::reportLuns:
      return reportLuns(tree, t, r);
    case op::readCapacity10:
      return readCapacity(t, r, m, false);
    case op::serviceActionIn16:
      if ((r.cdb[1] & 0x1F) != op::readCapacity16ServiceAction) return checkCondition(senseIllegalRequest, 0x20, 0);
      return readCapacity(t, r, m, true);
    case op::read10: case op::read16: case op::write10: case op::write16: case op::verify10: case op::verify16:
      return blocks(t, r, m, fault);
    case op::synchronizeCache10:
      return ready(m) ? ScsiReply{} : notReady(m);
    case op::preventAllow:
      return {};
    case op::readDefectData10: case op::readDefectData12:
      if (t.type != StorageTargetType::Disk) break;
      return readDefectData(t, r, m);
    case op::formatUnit:
      if (t.type != StorageTargetType::Disk) break;
      return formatUnit(t, r, m);
    case op::sendDiagnostic:
      return sendDiagnostic(t, r, m);
    case op::logSelect:
      return logSelect(t, r);
    case op::startStopUnit: {
      bool loej = r.cdb[4] & 0x02, start = r.cdb[4] & 0x01;
      if (!loej) return {};
      if (!t.removable) return illegalField();
      changeMedia(t, [&](MediaState& s) {
        if (!start) s.trayOpen = true;
        if (start && s.trayOpen) {
          s.trayOpen = false;
          if (s.present) ++s.generation;
        }
        return true;
      });
      return {};
    }
    default:
      break;
  }
  if (t.type == StorageTargetType::Cdrom) {
    switch (opcode) {
      case op::readToc:
        if (!ready(m)) return notReady(m);
        return readToc(r, t);
      case op::getConfiguration:
        return getConfiguration(r, t);
      case op::readDiscInformation:
        if (!ready(m)) return notReady(m);
        return dataReply(r, t.discInformation, readBe(&r.cdb[7], 2));
      case op::readTrackInformation:
        if (!ready(m)) return notReady(m);
        return dataReply(r, t.trackInformation, readBe(&r.cdb[7], 2));
      case op::playAudio10:
        if (!ready(m)) return notReady(m);
        startCdPlay(t, readBe(&r.cdb[2], 4), readBe(&r.cdb[7], 2));
        return {};
      case op::stopPlayScan: case op::pauseResume:
        if (!ready(m)) return notReady(m);
        if (opcode == op::stopPlayScan) stopCdPlay(t);
        else if (r.cdb[8] & 0x01) resumeCdPlay(t);
        else pauseCdPlay(t);
        return {};
      default:
        break;
    }
  }
  return checkCondition(senseIllegalRequest, 0x20, 0x00);
}

int simulateControl(const StorageTarget& t, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                    std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned) {
  bool floppy = t.type == StorageTargetType::Floppy;
  const std::shared_ptr<const MediaState> held = loadMedia(t);
  const MediaState& m = *held;
  switch (code) {
    case ioctlStorageResetDevice:
      if (const StorageFault* f = findControlFault(t, StorageFault::Kind::Reset)) return f->error;
      return 0;
    case fsctlLockVolume:
      if (const StorageFault* f = findControlFault(t, StorageFault::Kind::Lock)) return f->error;
      return 0;
    case fsctlUnlockVolume:
      return 0;
    case ioctlStorageCheckVerify: {
      if (!ready(m)) return errorNotReady;
      if (m.reported < m.generation) {
        changeMedia(t, [](MediaState& s) {
          s.reported = s.generation;
          return true;
        });
        return errorMediaChanged;
      }
      return 0;
    }
    case ioctlStorageEjectMedia: case ioctlStorageLoadMedia: {
      if (floppy || !t.removable) return errorInvalidFunction;
      bool load = code == ioctlStorageLoadMedia;
      changeMedia(t, [&](MediaState& s) {
        if (!load) s.trayOpen = true;
        if (load && s.trayOpen) {
          s.trayOpen = false;
          if (s.present) ++s.generation;
        }
        return true;
      });
      return 0;
    }
    case ioctlDiskIsWritable:
      if (!ready(m)) return errorNotReady;
      return writeProtected(t, m) || readOnlyMedia(t) ? errorWriteProtect : 0;
    case ioctlDiskGetDriveGeometry: {
      if (outSize < diskGeometrySize) return errorInsufficientBuffer;
      if (!ready(m)) return errorNotReady;
      std::uint64_t cylinders = 80;
      std::uint32_t media = mediaF3_1Pt44_512, heads = 2, sectors = 18;
      if (!floppy) {
        heads = t.type == StorageTargetType::Cdrom ? 64 : 255;
        sectors = t.type == StorageTargetType::Cdrom ? 32 : 63;
        cylinders = t.blocks / (heads * sectors);
        media = t.removable ? mediaRemovable : mediaFixed;
      }
      std::memset(out, 0, diskGeometrySize);
      writeLe32(out, static_cast<std::uint32_t>(cylinders));
      writeLe32(out + 4, static_cast<std::uint32_t>(cylinders >> 32));
      writeLe32(out + 8, media);
      writeLe32(out + 12, heads);
      writeLe32(out + 16, sectors);
      writeLe32(out + 20, t.blockSize);
      if (returned) *returned = diskGeometrySize;
      return 0;
    }
    case ioctlDiskFormatTracks: {
      if (!floppy) return errorInvalidFunction;
      if (inSize < formatParametersSize) return errorInvalidParameter;
      std::uint32_t media = readLe32(in), c0 = readLe32(in + 4), c1 = readLe32(in + 8), h0 = readLe32(in + 12),
                    h1 = readLe32(in + 16);
      if (media != mediaF3_1Pt44_512 || c0 > c1 || c1 >= 80 || h0 > h1 || h1 >= 2) return errorInvalidParameter;
      if (!ready(m)) return errorNotReady;
      if (writeProtected(t, m)) return errorWriteProtect;
      for (std::uint32_t c = c0; c <= c1; ++c) {
        for (const StorageFault& f : t.faults)
          if (f.kind == StorageFault::Kind::Control && f.control == code && f.count && c >= f.lba && c < f.lba + f.count)
            return f.error;
        // Heads h0..h1 of one cylinder are consecutive tracks of 18 sectors.
        std::uint64_t first = (static_cast<std::uint64_t>(c) * 2 + h0) * 18;
        if (!zeroStoreBlocks(t, first, (h1 - h0 + 1) * 18ull)) return errorIoDevice;
      }
      return 0;
    }
    default:
      return errorInvalidFunction;
  }
}

ScsiReply senseReply(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) { return checkCondition(key, asc, ascq); }

ScsiReply dataInReply(const ScsiRequest& r, const std::vector<std::uint8_t>& answer, std::uint32_t allocation) {
  return dataReply(r, answer, allocation);
}

HeldMedium heldMedium(const StorageTarget& t) {
  const std::shared_ptr<const MediaState> m = loadMedia(t);
  return {m->present, m->trayOpen, writeProtected(t, *m)};
}

bool loadMedium(const StorageTarget& t, bool load) {
  bool loaded = false;
  changeMedia(t, [&](MediaState& s) {
    if (!load) {
      s.trayOpen = true;
      return true;
    }
    if (!s.present) return false;
    loaded = true;
    if (s.trayOpen) {
      s.trayOpen = false;
      ++s.generation;
    }
    return true;
  });
  return !load || loaded;
}

bool changeMedium(const StorageTarget& t, MediumChange change) {
  return changeMedia(t, [&](MediaState& s) {
    switch (change) {
      case MediumChange::Insert:
        // Put in and seated. The disk and diskette drivers watch for a new medium and take its report
        // themselves; a tape's UNIT ATTENTION reaches the first command after the load.
        s.present = true;
        s.trayOpen = false;
        if (t.type == StorageTargetType::Tape) ++s.generation;
        break;
      case MediumChange::Remove:
        s.present = false;
        s.trayOpen = false;
        break;
      case MediumChange::Protect: case MediumChange::Unprotect:
        s.protect = change == MediumChange::Protect;
        break;
    }
    return true;
  });
}

void forgetMediaStates() {
  std::lock_guard<std::mutex> guard(heldMediaMutex);
  heldMedia.clear();
  ++heldMediaForgotten;
}

int simulateTransfer(const StorageTarget& t, bool write, std::uint64_t offset, std::uint8_t* data,
                     std::uint32_t size, std::uint32_t* done) {
  if (done) *done = 0;
  if (!t.blockSize || offset % t.blockSize || size % t.blockSize) return errorInvalidParameter;
  const std::shared_ptr<const MediaState> held = loadMedia(t);
  const MediaState& m = *held;
  if (!ready(m)) return errorNotReady;
  if (write && (writeProtected(t, m) || readOnlyMedia(t))) return errorWriteProtect;
  std::uint64_t lba = offset / t.blockSize, count = size / t.blockSize;
  if (lba >= t.blocks) return 0;
  count = std::min<std::uint64_t>(count, t.blocks - lba);
  std::uint64_t moved = count * t.blockSize;
  for (const StorageFault& f : t.faults) {
    if (f.kind != StorageFault::Kind::Command || f.opcode != (write ? op::write10 : op::read10)) continue;
    if (f.count && (lba + count <= f.lba || lba >= f.lba + f.count)) continue;
    if (f.hang) {
      sleepMs(30000);
      return errorSemTimeout;
    }
    if (f.shortBytes >= 0) {
      moved = std::min<std::uint64_t>(count * t.blockSize, static_cast<std::uint64_t>(f.shortBytes));
      break;
    }
    // An error the drive recovered from still moves the data a file read or write asks for.
    if (f.status == statusCheckCondition && f.senseKey == senseRecoveredError) continue;
    return f.senseKey == senseNotReady ? errorNotReady : f.senseKey == senseDataProtect ? errorWriteProtect
                                                                                        : errorIoDevice;
  }
  // A block that arrived in part is not written.
  const std::uint64_t whole = moved / t.blockSize;
  if (write && whole && !writeStoreBlocks(t, lba, whole, data)) {
    std::uint64_t free = 0;
    return storeWantedRoom(free) ? errorDiskFull : errorIoDevice;
  }
  if (!write && !readStoreBytes(t, lba, moved, data)) return errorIoDevice;
  if (done) *done = static_cast<std::uint32_t>(moved);
  return 0;
}

}  // namespace platform::sim
