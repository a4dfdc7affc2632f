/*
 * Turns the `storage` section of a machine description into the MachineStorage tree that the
 * emulated storage answers from. loadMachineStorage, at the end, walks the controllers, and the
 * helpers above it each fill one structure from one XML element and report by their result whether
 * it read. Within a controller the order is fixed: its own parts, then its targets, then its array
 * volumes, whose capacity comes from the member targets already in the tree. An absent optional
 * attribute mostly leaves the structure's default in place. A part that does not read is dropped
 * with a note while the rest still loads, the reason travelling up in a FileRefusal or a problem
 * string.
 */
#include "vm/hardware/machinestorage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/arrays/laci_layout.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/files/fs.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

using platform::StorageFault;
using platform::StorageTarget;
using platform::StorageTargetType;
using Bytes = std::vector<std::uint8_t>;

// Page blobs are small; a larger file is no page blob.
constexpr std::size_t maxPageBlob = 1 << 20;

// Both limits are inclusive, so a `max` of 0xFF takes 255 and refuses 256, and the narrowing casts
// after a call lose nothing. `value` may already be overwritten when the result is false because
// the number was too large. Callers test hasAttribute first wherever the attribute is optional.
bool number(const xml::XmlElement& e, const char* name, std::uint64_t max, std::uint64_t& value) {
  return parseNumber(e.getAttribute(name), value) && value <= max;
}

// A file of the description that was refused: its name as given and why.
struct FileRefusal {
  // An empty `file` with a filled `reason` means the fault lies in a value of the description
  // itself. loadMachineStorage picks its message by this, and readBackplane decides by it whether
  // to put its own wording in.
  std::string file, reason;
};

// Why the file a description names cannot be used: a name leaving the directory, else the system's reason
// for the last read.
FileRefusal refusedFile(const std::string& file, const std::string& path) {
  // An empty path is how blobPath reports a name it will not resolve. The other text describes the
  // most recent read, so this has to be called before anything else is read.
  return {file, path.empty() ? "the name leaves the description's directory" : platform::readRefusalText()};
}

// The bytes of `<name>File` (a blob) or `<name>` (hexadecimal); false when given but unreadable, and then
// `refused` (when given) names a file that cannot be read.
bool blobAttribute(const std::string& dir, const xml::XmlElement& e, const std::string& name, Bytes& bytes,
                   FileRefusal* refused = nullptr) {
  // Cleared before anything can return, so an absent attribute yields empty bytes with a true
  // result, and a buffer used for several blobs in turn, as in readTarget, carries nothing over
  // from the one before.
  bytes.clear();
  std::string file = e.getAttribute(name + "File");
  // The file form wins: when both `<name>File` and `<name>` are given, the hexadecimal text is not
  // looked at.
  if (!file.empty()) {
    std::string path = blobPath(dir, file);
    std::string content;
    platform::ReadLimits limits;
    limits.maxBytes = maxPageBlob;
    if (path.empty() || !platform::readFile(path, content, limits)) {
      if (refused) *refused = refusedFile(file, path);
      return false;
    }
    bytes.assign(content.begin(), content.end());
    return true;
  }
  // Giving neither form is no error. The result is true and the bytes stay empty, so a caller that
  // needs content must test for emptiness itself, as readAta does for its logs.
  if (!e.hasAttribute(name) || parseHexBytes(e.getAttribute(name), bytes)) return true;
  // Only the reason is set here. `file` stays empty because no file is involved, and the loader
  // then blames machine.xml.
  if (refused) refused->reason = "its " + name + " does not read";
  return false;
}

// Where the bytes of `<name>File` or `<name>` come from, as an error names them.
std::string blobSource(const xml::XmlElement& e, const std::string& name) {
  // Inline bytes of a target's `vpd` are named "machine.xml (target vpd)"; bytes from a file are
  // named by that file as the description gives it, not by its resolved path.
  const std::string file = e.getAttribute(name + "File");
  return file.empty() ? "machine.xml (" + e.getName() + " " + name + ")" : file;
}

// A target as its description places it (port-bus-target-lun, or the diskette's letter), also when
// those values do not read.
std::string describedPlace(const xml::XmlElement& e, std::uint8_t port) {
  // Works from the raw attribute texts, since the parsed target may be only half filled when this
  // is needed. On port 2, bus "0" and target "zz" without a lun give "2-0-zz-0", which shows the
  // writer of the description the bad value itself.
  if (e.getAttribute("type") == "floppy") return "floppy-" + e.getAttribute("letter", "a");
  return std::to_string(port) + "-" + e.getAttribute("bus") + "-" + e.getAttribute("target") + "-" +
         e.getAttribute("lun", "0");
}

// Pages laid end to end, each's length at `lengthAt` (`lengthWidth` bytes, big-endian) plus the header;
// the page code in `codeAt` (low six bits where `sixBits`). One page that overruns refuses them all, and
// `problem` then says which page at which offset.
bool splitPages(const Bytes& blob, std::size_t codeAt, bool sixBits, std::size_t lengthAt, std::size_t lengthWidth,
                std::map<std::uint8_t, Bytes>& pages, std::string* problem = nullptr) {
  // For VPD pages the length is two bytes at offset 2, so the header is 4 bytes. The bytes 00 80
  // 00 04 and four more then make page 80h, 8 bytes long in all, and the next page starts at
  // offset 8.
  std::size_t header = lengthAt + lengthWidth, at = 0;
  // Pages gather here and reach `pages` only once the whole blob has been split, so a refusal
  // leaves the caller's map as it was.
  std::map<std::uint8_t, Bytes> found;
  auto refuse = [&](const std::string& why) {
    // The blob may end before the code byte of a cut-off header, so the index is checked and the
    // message shows page 00h in that case. `at` is captured by reference and names the page being
    // read when the refusal happens.
    const int code = at + codeAt < blob.size() ? blob[at + codeAt] & (sixBits ? 0x3F : 0xFF) : 0;
    if (problem)
      *problem = formatString("page %02Xh at offset %zu (0x%zX) %s (%zu bytes)", code, at, at, why.c_str(), blob.size());
    return false;
  };
  while (at < blob.size()) {
    // The loop condition keeps `at` below the size, so this subtraction cannot wrap. Once it has
    // passed, the one that also takes off the header cannot wrap either, which is why the length
    // is compared with what remains instead of being added to the offset.
    if (blob.size() - at < header) return refuse("has no whole header in the file");
    std::size_t length = 0;
    // Most significant byte first: the two bytes 01 02 give 0x0102, or 258.
    for (std::size_t i = 0; i < lengthWidth; ++i) length = length << 8 | blob[at + lengthAt + i];
    if (length > blob.size() - at - header)
      return refuse(formatString("claims %zu bytes, running past the end of the file", length));
    std::uint8_t code = blob[at + codeAt];
    if (sixBits) code &= 0x3F;
    // The header is stored with the page, and its first byte keeps the upper bits that the mask
    // removed from the key. If two pages have the same code, the later one replaces the earlier.
    found[code].assign(blob.begin() + at, blob.begin() + at + header + length);
    // Moves on by at least the header, so a page of length 0 cannot stall the loop.
    at += header + length;
  }
  pages = std::move(found);
  return true;
}

// Reads one `fault` element. `command` is looked for first and makes it a command fault; otherwise
// the first attribute found in the table below sets the kind. On false, `fault` may be partly
// filled, so the caller must discard it.
bool readFault(const xml::XmlElement& f, StorageFault& fault) {
  std::uint64_t v = 0;
  if (f.hasAttribute("command")) {
    if (!number(f, "command", 0xFF, v)) return false;
    fault.kind = StorageFault::Kind::Command;
    fault.opcode = static_cast<std::uint8_t>(v);
    // The block and the count may use all 64 bits, so they go through parseNumber directly and
    // have no upper bound.
    if (f.hasAttribute("lba") && !parseNumber(f.getAttribute("lba"), fault.lba)) return false;
    if (f.hasAttribute("count") && !parseNumber(f.getAttribute("count"), fault.count)) return false;
    if (f.hasAttribute("status")) {
      if (!number(f, "status", 0xFF, v)) return false;
      fault.status = static_cast<std::uint8_t>(v);
    }
    if (f.hasAttribute("sense")) {
      unsigned key = 0, asc = 0, ascq = 0;
      char tail = 0;
      // The three values are hexadecimal: "3 11 0" is key 3, asc 0x11, ascq 0. The extra %c
      // catches what follows them, so "3 11 0z" converts four items and is refused, as is a text
      // with a trailing space. The bounds keep the casts below from cutting anything off.
      if (std::sscanf(f.getAttribute("sense").c_str(), "%x %x %x%c", &key, &asc, &ascq, &tail) != 3 || key > 15 ||
          asc > 0xFF || ascq > 0xFF)
        return false;
      fault.senseKey = static_cast<std::uint8_t>(key);
      fault.asc = static_cast<std::uint8_t>(asc);
      fault.ascq = static_cast<std::uint8_t>(ascq);
    }
    if (f.hasAttribute("short")) {
      if (!number(f, "short", 0xFFFFFFFFu, v)) return false;
      // The field is signed and 64 bits wide, so the largest 32-bit count stays positive.
      fault.shortBytes = static_cast<std::int64_t>(v);
    }
    fault.hang = f.getAttribute("hang") == "1";
    return true;
  }
  const struct {
    const char* name;
    StorageFault::Kind kind;
  } others[] = {{"control", StorageFault::Kind::Control},
                {"open", StorageFault::Kind::Open},
                {"lock", StorageFault::Kind::Lock},
                {"reset", StorageFault::Kind::Reset}};
  // The first attribute present decides and the loop returns from within, so one element describes
  // one fault. An element with none of these names falls out of the loop and is refused.
  for (const auto& o : others) {
    if (!f.hasAttribute(o.name)) continue;
    fault.kind = o.kind;
    // For a control fault the attribute's value is the control code, and the error number has to
    // come separately in `error`. For the other kinds the attribute's own value is the error:
    // open="5" makes opening fail with error 5.
    if (o.kind == StorageFault::Kind::Control) {
      if (!number(f, "control", 0xFFFFFFFFu, v)) return false;
      fault.control = static_cast<std::uint32_t>(v);
      // A diskette's track format fails on one cylinder only.
      if (f.hasAttribute("cylinder")) {
        // The cylinder travels in the block fields: cylinder 5 becomes lba 5 with a count of 1.
        // Numbers run from 0 to 79, as on a diskette of 80 cylinders.
        std::uint64_t cylinder = 0;
        if (!number(f, "cylinder", 79, cylinder)) return false;
        fault.lba = cylinder;
        fault.count = 1;
      }
      // Zero is refused as an error number because it means success, and the fault would then not
      // fail anything.
      if (!number(f, "error", 0xFFFF, v) || v == 0) return false;
    } else if (!number(f, o.name, 0xFFFF, v) || v == 0) {
      return false;
    }
    // Whichever branch ran, its last successful read left the error number in `v`. A read added
    // after it would have to use another variable, as the cylinder does.
    fault.error = static_cast<int>(v);
    return true;
  }
  return false;
}

// A controller's management-interface part: class, flags, slot, phys, its SAS address, RAID sets of
// member target ids, vendor signatures and faults.
bool readCsmi(const xml::XmlElement& e, platform::StorageCsmi& csmi) {
  // Each attribute overwrites its field only when given. On false the part may be half filled, and
  // loadMachineStorage then does not store it.
  std::uint64_t v = 0;
  if (e.hasAttribute("class")) {
    if (!number(e, "class", 0xFF, v)) return false;
    csmi.controllerClass = static_cast<std::uint8_t>(v);
  }
  if (e.hasAttribute("flags")) {
    if (!number(e, "flags", 0xFFFFFFFFu, v)) return false;
    csmi.flags = static_cast<std::uint32_t>(v);
  }
  if (e.hasAttribute("slot")) {
    if (!number(e, "slot", 0xFFFF, v)) return false;
    csmi.slot = static_cast<std::uint16_t>(v);
  }
  if (e.hasAttribute("phys")) {
    // This is a count, so 32 is allowed, while a target's `phy` is an index and stops at 31.
    if (!number(e, "phys", 32, v)) return false;
    csmi.phys = static_cast<std::uint8_t>(v);
  }
  // The address is written as bare hexadecimal digits; the prefix is put on so that parseNumber
  // takes them in base 16. World wide names further down are read the same way.
  if (e.hasAttribute("sasAddress") && !parseNumber("0x" + e.getAttribute("sasAddress"), csmi.sasAddress)) return false;
  for (const xml::XmlElement* r : childElementsNamed(e, "raidSet")) {
    std::vector<std::uint8_t> members;
    std::istringstream in(r->getAttribute("members"));
    // Ids are separated by white space, so "0 1 2" makes a set of three. A raidSet without members
    // is still added, as an empty set.
    for (std::string id; in >> id;) {
      if (!parseNumber(id, v) || v > 0xFF) return false;
      members.push_back(static_cast<std::uint8_t>(v));
    }
    csmi.raidSets.push_back(members);
  }
  for (const xml::XmlElement* s : childElementsNamed(e, "signature")) {
    std::string name = s->getAttribute("name");
    // A name must have one to seven characters and a class must come with it. A name given twice
    // keeps the class given last.
    if (name.empty() || name.size() > 7 || !number(*s, "class", 0xFF, v)) return false;
    csmi.vendorSignatures[name] = static_cast<std::uint8_t>(v);
  }
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    std::uint64_t code = 0;
    // Three forms, tried in this order: a return code for one function, an error for the control
    // call, or the overclaim flag. Any other fault element refuses the whole part. A `returnCode`
    // is required with `function`, but may be 0.
    if (f->hasAttribute("function")) {
      if (!number(*f, "function", 0xFFFFFFFFu, v) || !number(*f, "returnCode", 0xFFFFFFFFu, code)) return false;
      csmi.returnCodes[static_cast<std::uint32_t>(v)] = static_cast<std::uint32_t>(code);
    } else if (f->hasAttribute("error")) {
      if (!number(*f, "error", 0xFFFF, v) || v == 0) return false;
      csmi.controlError = static_cast<int>(v);
    } else if (f->getAttribute("overclaim") == "1") {
      csmi.overclaim = true;
    } else {
      return false;
    }
  }
  return true;
}

// A target's `ata` child: the drive's blobs, its logs and faults. False when a blob cannot be read.
bool readAta(const std::string& dir, const xml::XmlElement& e, platform::StorageAta& ata, FileRefusal& refused) {
  // The reads stop at the first failure, so `refused` describes the blob that failed and is not
  // overwritten by a later one. Blobs that are not given pass and stay empty.
  if (!blobAttribute(dir, e, "identify", ata.identify, &refused) ||
      !blobAttribute(dir, e, "smart", ata.smartData, &refused) ||
      !blobAttribute(dir, e, "thresholds", ata.thresholds, &refused))
    return false;
  for (const xml::XmlElement* l : childElementsNamed(e, "log")) {
    std::uint64_t address = 0;
    Bytes bytes;
    // A log must consist of whole 512-byte sectors and at least one: 1024 bytes pass, 700 or none
    // do not. Failing on size alone leaves `refused` empty, and the loader then gives its general
    // reason.
    if (!number(*l, "address", 0xFF, address) || !blobAttribute(dir, *l, "data", bytes, &refused) || bytes.empty() ||
        bytes.size() % 512)
      return false;
    ata.logs[static_cast<std::uint8_t>(address)] = bytes;
  }
  // Maps each word of the `faults` attribute to the flag it sets, through pointers to members. A
  // new fault needs a flag in the structure and a row here, and the loop below stays as it is.
  const std::map<std::string, bool platform::StorageAta::*> faults = {
      {"identify", &platform::StorageAta::identifyAborted}, {"status", &platform::StorageAta::statusFails},
      {"noStart", &platform::StorageAta::testNeverStarts},  {"ignoreAbort", &platform::StorageAta::ignoresAbort},
      {"readLog", &platform::StorageAta::logReadFails},     {"writeLog", &platform::StorageAta::logWriteFails},
      {"hang", &platform::StorageAta::hangs}};
  std::string list = e.getAttribute("faults");
  // Splits at single spaces and skips empty pieces, so "hang  readLog" with two spaces still sets
  // two flags. Only the space separates; a tab would become part of a word, which is then unknown
  // and refuses the drive.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) {
      auto it = faults.find(list.substr(at, end - at));
      if (it == faults.end()) return false;
      ata.*(it->second) = true;
    }
    at = end + 1;
  }
  if (e.hasAttribute("failLba")) {
    std::uint64_t lba = 0;
    // The limit is the highest address that 28 bits can hold. The value is kept in a signed 64-bit
    // field.
    if (!number(e, "failLba", 0x0FFFFFFF, lba)) return false;
    ata.failLba = static_cast<std::int64_t>(lba);
  }
  if (e.hasAttribute("outcome")) {
    std::uint64_t outcome = 0;
    // The outcome and the remaining work below are each limited to 15, the largest value four bits
    // can hold.
    if (!number(e, "outcome", 15, outcome)) return false;
    ata.selfTestOutcome = static_cast<int>(outcome);
  }
  if (e.hasAttribute("remaining")) {
    std::uint64_t remaining = 0;
    if (!number(e, "remaining", 15, remaining)) return false;
    ata.remainingWork = static_cast<int>(remaining);
  }
  return true;
}

// A tape's `tape` child: what the tape controls report of the drive; defaults where it is silent.
bool readTape(const xml::XmlElement* e, platform::StorageTape& tape) {
  // A tape without a `tape` child passes a null pointer here, which is no error: the defaults
  // stand.
  if (!e) return true;
  std::uint64_t v = 0;
  // An absent attribute returns true with the field untouched, so the calls can be chained and
  // only a value that does not read breaks the chain.
  auto u32 = [&](const char* name, std::uint64_t limit, std::uint32_t& field) {
    if (!e->hasAttribute(name)) return true;
    if (!number(*e, name, limit, v)) return false;
    field = static_cast<std::uint32_t>(v);
    return true;
  };
  auto flag = [&](const char* name, bool& field) {
    // Once the attribute is present, "1" sets the flag and any other text clears it, even where
    // the default is set.
    if (e->hasAttribute(name)) field = e->getAttribute(name) == "1";
  };
  // The block size limits follow the field widths of the SCSI READ BLOCK LIMITS answer: two bytes
  // for the minimum, three for the maximum.
  if (!u32("minBlock", 0xFFFF, tape.minimumBlockSize) || !u32("maxBlock", 0xFFFFFF, tape.maximumBlockSize) ||
      !u32("defaultBlock", 0xFFFFFF, tape.defaultBlockSize) || !u32("partitions", 64, tape.maximumPartitions) ||
      !u32("featuresLow", 0xFFFFFFFFu, tape.featuresLow) || !u32("featuresHigh", 0xFFFFFFFFu, tape.featuresHigh) ||
      !u32("eotWarningZone", 0xFFFFFFFFu, tape.eotWarningZone))
    return false;
  // Compared only after both have been read, so a single given value that contradicts the default
  // of the other is refused too.
  if (tape.minimumBlockSize > tape.maximumBlockSize) return false;
  if (e->hasAttribute("capacity")) {
    if (!number(*e, "capacity", platform::maxTapeCapacity, v)) return false;
    tape.capacity = v;
  }
  if (e->hasAttribute("density")) {
    if (!number(*e, "density", 0xFF, v)) return false;
    tape.density = static_cast<std::uint8_t>(v);
  }
  flag("compression", tape.compression);
  flag("ecc", tape.ecc);
  flag("padding", tape.padding);
  flag("reportSetmarks", tape.reportSetmarks);
  return true;
}

// A member drive's readable counters (`counters`), error-log entries (`errorEntries` with its
// `entry` children) and last failure reason. False when a value does not fit its field.
// An optical drive's audio cable and its disc's tones.
bool readAudio(const xml::XmlElement& e, StorageTarget& t) {
  using Cable = StorageTarget::AudioCable;
  static const std::map<std::string, Cable> cables = {
      {"none", Cable::None}, {"left", Cable::Left}, {"right", Cable::Right}, {"both", Cable::Both}};
  // Without the attribute the cable is "none". A word that is not in the table refuses the target,
  // so a misspelt cable does not pass for a missing one.
  const auto cable = cables.find(e.getAttribute("audioCable", "none"));
  if (cable == cables.end()) return false;
  t.audioCable = cable->second;
  for (const xml::XmlElement* x : childElementsNamed(e, "tone")) {
    StorageTarget::Tone tone;
    std::uint64_t track = 0;
    char* end = nullptr;
    const std::string frequency = x->getAttribute("frequency");
    // strtod stops at the first character it cannot use. The test that `end` is at the terminator
    // refuses "440Hz", and the test for an empty text is needed because strtod leaves `end` at the
    // terminator there as well.
    tone.frequency = std::strtod(frequency.c_str(), &end);
    bool ok = number(*x, "track", 99, track) && track >= 1 && !frequency.empty() && *end == '\0' &&
              tone.frequency > 0 && tone.frequency < 11025;
    // Runs the same check on both channels, writing through the pointer into `tone`. A channel
    // that is not given has level 0. `ok` collects the results so that one message covers the
    // whole tone.
    for (auto [name, level] : {std::pair{"left", &tone.left}, std::pair{"right", &tone.right}}) {
      const std::string given = x->getAttribute(name, "0");
      *level = std::strtod(given.c_str(), &end);
      ok = ok && !given.empty() && *end == '\0' && *level >= 0 && *level <= 127;
    }
    // One bad tone makes readTarget refuse the whole optical drive, not just the tone.
    if (!ok) {
      debugPrint("machine: storage target %s: a tone that cannot be read\n", t.key().c_str());
      return false;
    }
    tone.track = static_cast<std::uint8_t>(track);
    t.tones.push_back(tone);
  }
  return true;
}

// Fills the target's failure reason, counters and error entries, and is called for each target,
// whether or not it belongs to an array. False makes readTarget leave the target out, so it does
// not matter that some values were stored already.
bool readMemberData(const xml::XmlElement& e, StorageTarget& t) {
  std::uint64_t v = 0;
  if (e.hasAttribute("failureReason")) {
    if (!number(e, "failureReason", 0xFF, v)) return false;
    t.failureReason = static_cast<std::uint8_t>(v);
  }
  // Says where a counter lies in the controller's monitor data and how many bytes it takes there.
  // The width also sets the largest value accepted, so it has to agree with the layout the offsets
  // come from.
  struct Field {
    const char* name;
    std::size_t offset;
    std::uint8_t width;
  };
  static const Field counterFields[] = {
      {"powerOnMinutes", laci::mnpReferenceTime, 4},
      {"sectorsRead", laci::mnpSectorsRead, 8},
      {"readHardErrors", laci::mnpReadErrorsHard, 4},
      {"readRecoveredErrors", laci::mnpReadErrorsRetryRecovered, 4},
      {"readCorrectedErrors", laci::mnpReadErrorsCorrected, 8},
      {"sectorsWritten", laci::mnpSectorsWritten, 8},
      {"writeHardErrors", laci::mnpWriteErrorsHard, 4},
      {"writeRecoveredErrors", laci::mnpWriteErrorsRetryRecovered, 4},
      {"formatErrors", laci::mnpFormatErrors, 2},
      {"hardwareErrors", laci::mnpHardwareErrors, 2},
      {"abortedCommands", laci::mnpAbortedCommandFailures, 2},
      {"predictiveFailures", laci::mnpPredictiveFailureErrors, 4},
  };
  for (const xml::XmlElement* c : childElementsNamed(e, "counters"))
    for (const Field& f : counterFields) {
      if (!c->hasAttribute(f.name)) continue;
      // A 64-bit value cannot be shifted by 64, so a width of 8 gets its maximum separately. For
      // the others the shift works: width 2 gives 65535, width 4 gives 0xFFFFFFFF.
      const std::uint64_t max = f.width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * f.width)) - 1;
      if (!number(*c, f.name, max, v)) return false;
      // Kept as offset, width and value, in table order within one element. The bytes of
      // `monitorPerformance` are not changed here.
      t.counters.push_back({static_cast<std::uint16_t>(f.offset), f.width, v});
    }
  for (const xml::XmlElement* log : childElementsNamed(e, "errorEntries")) {
    // Set even if the element has no entries, so a log described as empty can be told from one
    // that is not described.
    t.hasErrorEntries = true;
    if (log->hasAttribute("serviceTime")) {
      if (!number(*log, "serviceTime", 0xFFFFFFFFu, v)) return false;
      t.serviceTime = static_cast<std::uint32_t>(v);
    }
    for (const xml::XmlElement* entry : childElementsNamed(*log, "entry")) {
      StorageTarget::ErrorEntry x;
      // The pairs point into this pass's `x`, so the tables have to be built anew for each entry
      // and cannot be static like the counter table. An attribute that is left out keeps the
      // entry's default.
      std::pair<const char*, std::uint8_t*> bytes[] = {{"kind", &x.kind},         {"op", &x.opcode},
                                                       {"scsiStatus", &x.scsiStatus}, {"camStatus", &x.camStatus},
                                                       {"senseKey", &x.senseKey}, {"asc", &x.asc},
                                                       {"ascq", &x.ascq},         {"blockByte", &x.blockByte}};
      for (auto& [name, field] : bytes) {
        if (!entry->hasAttribute(name)) continue;
        if (!number(*entry, name, 0xFF, v)) return false;
        *field = static_cast<std::uint8_t>(v);
      }
      std::pair<const char*, std::uint32_t*> words[] = {{"block", &x.block}, {"time", &x.time}};
      for (auto& [name, field] : words) {
        if (!entry->hasAttribute(name)) continue;
        if (!number(*entry, name, 0xFFFFFFFFu, v)) return false;
        *field = static_cast<std::uint32_t>(v);
      }
      if (entry->hasAttribute("info")) {
        if (!number(*entry, "info", 0xFFFF, v)) return false;
        x.info = static_cast<std::uint16_t>(v);
      }
      t.errorEntries.push_back(x);
    }
  }
  // As many entries as the controller's log holds.
  return t.errorEntries.size() <= laci::errorLogCapacity;
}

// I2C areas by address: each its size (at most `maxSize`), then runs of bytes at their offsets.
bool readI2cAreas(const std::string& dir, const xml::XmlElement& e, std::uint64_t maxSize,
                  std::map<std::uint8_t, Bytes>& areas, FileRefusal* refused = nullptr) {
  for (const xml::XmlElement* area : childElementsNamed(e, "i2c")) {
    std::uint64_t address = 0, size = 0;
    // Address and size are both required. `maxSize` comes from the caller: 0x100 for a backplane,
    // 0xFFFF for an array controller.
    if (!number(*area, "address", 0xFF, address) || !number(*area, "size", maxSize, size)) return false;
    // Zero-filled at full size first, so the bytes that no run covers read as 0.
    Bytes bytes(static_cast<std::size_t>(size), 0);
    for (const xml::XmlElement* run : childElementsNamed(*area, "bytes")) {
      std::uint64_t offset = 0;
      Bytes data;
      // A run has to end inside the area. With a size of 256, a run of 8 bytes at offset 248 just
      // fits and one of 9 is refused. The offset is at most 0xFFFF, so the sum cannot wrap.
      if (!number(*run, "offset", 0xFFFF, offset) || !blobAttribute(dir, *run, "data", data, refused) ||
          offset + data.size() > bytes.size())
        return false;
      // Runs are applied in document order, so where two overlap the later one's bytes stay.
      std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // A second area at the same address replaces the first entirely; the two are not merged.
    areas[static_cast<std::uint8_t>(address)] = std::move(bytes);
  }
  return true;
}

// A processor's backplane: slots (at most 32) and the first one's bay, unusable slots, the alarm page (12
// bytes), the serial (at most 30 characters), I2C areas (as a controller's) and page faults.
bool readBackplane(const std::string& dir, const xml::XmlElement& e, platform::StorageBackplane& b,
                   FileRefusal& refused) {
  // On false, `refused` has either the file that could not be read or, through `unread`, the
  // attribute at fault. The caller must then drop the backplane, since earlier values are already
  // stored in it.
  std::uint64_t v = 0;
  // Named in the target's error, as the target's own values are: a backplane of more slots than its
  // pages hold would otherwise be left out as one whose value is unknown.
  auto unread = [&](const std::string& what) {
    refused.reason = "its backplane's " + what + " does not read";
    return false;
  };
  if (e.hasAttribute("slots")) {
    if (!number(e, "slots", scsibackplane::maxSlots, v)) return unread("slots");
    b.slots = static_cast<std::uint8_t>(v);
  }
  if (e.hasAttribute("firstBay")) {
    if (!number(e, "firstBay", 0xFF, v)) return unread("firstBay");
    b.firstBay = static_cast<std::uint8_t>(v);
  }
  std::istringstream unusable(e.getAttribute("unusable"));
  for (std::string slot; unusable >> slot;) {
    // Slots count from 0, so with 8 slots the numbers 0 to 7 pass. The check uses `b.slots`, which
    // is why `slots` has to be read before this list; if it is not given, the default count
    // applies.
    if (!parseNumber(slot, v) || v >= b.slots) return unread("unusable");
    b.unusable.insert(static_cast<std::uint8_t>(v));
  }
  if (!blobAttribute(dir, e, "alarm", b.alarm, &refused)) {
    // A file that failed has already left its name and the system's reason in `refused`, and these
    // are worth more than the general wording. Only inline bytes are reported as an attribute that
    // does not read.
    if (refused.file.empty()) return unread("alarm");
    return false;
  }
  // No alarm page at all is accepted; one that is given must have exactly the page's size.
  if (!b.alarm.empty() && b.alarm.size() != scsibackplane::alarmPageSize) return unread("alarm");
  b.serial = e.getAttribute("serial");
  if (b.serial.size() > scsibackplane::serialTextSize) return unread("serial");
  // Its relay addresses a byte by a one-byte index.
  if (!readI2cAreas(dir, e, 0x100, b.i2c, &refused)) return refused.file.empty() ? unread("i2c") : false;
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    platform::StorageBackplane::PageFault fault;
    // Reading stops at the first bad fault, so the number already stored plus one is its position:
    // with two good ones before it, it is "fault 3".
    const std::string place = formatString("fault %zu", b.faults.size() + 1);
    if (!number(*f, "page", 0xFF, v)) return unread(place);
    fault.page = static_cast<std::uint8_t>(v);
    // Without `command` the fault applies to both directions. "receive" or "send" restricts it to
    // that one, as the two comparisons below work out.
    const std::string command = f->getAttribute("command");
    if (!command.empty() && command != "receive" && command != "send") return unread(place);
    fault.receive = command != "send";
    fault.send = command != "receive";
    const std::string kind = f->getAttribute("kind", "fails");
    using Kind = platform::StorageBackplane::PageFault::Kind;
    // An absent kind means "fails". "short" also needs `bytes`; without them it drops to the last
    // branch and is refused like an unknown word.
    if (kind == "fails") {
      fault.kind = Kind::Fails;
    } else if (kind == "hangs") {
      fault.kind = Kind::Hangs;
    } else if (kind == "short" && number(*f, "bytes", 0xFF, v)) {
      fault.kind = Kind::Short;
      fault.shortBytes = static_cast<std::uint32_t>(v);
    } else {
      return unread(place);
    }
    b.faults.push_back(fault);
  }
  return true;
}

// What the drive negotiated with its controller: a serial drive (SAS, SATA, or one at a phy) runs
// its link at 6.0 Gbit/s unless `linkRate` says otherwise; the SPI transfer an array controller reports
// for any drive is `busSpeed` MHz and `busWidth` bits (the fastest, wide, unless said).
bool readTransfer(const xml::XmlElement& e, StorageTarget& t) {
  // The values are the SAS codes for the negotiated rate, 8 for 1.5, 9 for 3.0 and 10 for 6.0
  // Gbit/s. Keys are compared as text, so "3" is refused where "3.0" is meant.
  static const std::map<std::string, std::uint8_t> rates = {{"0", 0}, {"1.5", 8}, {"3.0", 9}, {"6.0", 10}};
  // Looks at the SAS address, the ATA part and the phy, so readTarget must have filled all three
  // before it calls this. Called earlier, a SATA disk with no other sign of a serial link would
  // get rate 0.
  const bool serial = t.sasAddress != 0 || t.ata != nullptr || t.phy >= 0;
  const auto rate = rates.find(e.getAttribute("linkRate", serial ? "6.0" : "0"));
  if (rate == rates.end()) return false;
  t.linkRate = rate->second;
  std::uint64_t v = 0;
  if (e.hasAttribute("busSpeed")) {
    // Beyond the upper bound, the value must be one of those listed, so a number between them
    // refuses the target as well.
    if (!number(e, "busSpeed", 320, v) || (v != 0 && v != 10 && v != 20 && v != 40 && v != 160 && v != 320))
      return false;
    t.busSpeed = static_cast<std::uint16_t>(v);
  }
  if (e.hasAttribute("busWidth")) {
    if (!number(e, "busWidth", 16, v) || (v != 8 && v != 16)) return false;
    t.busWidth = static_cast<std::uint8_t>(v);
  }
  return true;
}

// False leaves the target out; `refused` then names the file that could not be read, if that is why.
bool readTarget(const std::string& dir, const xml::XmlElement& e, std::uint8_t port, StorageTarget& t,
                std::vector<std::string>& errors, FileRefusal& refused) {
  // Reads in an order that later steps rely on: the type first, since it sets defaults that
  // attributes then override; the address next, since messages name the target by it; the link
  // last but for the faults, since it depends on the ATA part. `t` may be half filled on false.
  std::uint64_t v = 0;
  // What of the target's own description does not read, for its error.
  auto unread = [&](const std::string& what) {
    refused.reason = what + " does not read";
    return false;
  };
  // A target that names no type is a disk.
  std::string type = e.getAttribute("type", "disk");
  t.port = port;
  if (type == "floppy") {
    std::string letter = e.getAttribute("letter", "a");
    // The cast keeps isalpha defined for characters that are negative as plain char. The case is
    // kept as written, unlike a volume's letter, which is put in upper case.
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) return unread("its letter");
    t.type = StorageTargetType::Floppy;
    t.driveLetter = letter[0];
    t.removable = true;
    // 2880 sectors of 512 bytes are 1,474,560 bytes, the 1.44 MB diskette. `blocks` below can
    // replace the number.
    t.blocks = 2880;
  } else if (type == "disk" || type == "cdrom" || type == "tape" || type == "processor") {
    t.type = type == "disk"    ? StorageTargetType::Disk
             : type == "cdrom" ? StorageTargetType::Cdrom
             : type == "tape"  ? StorageTargetType::Tape
                               : StorageTargetType::Processor;
    // Defaults by type: 2048-byte blocks for an optical disc and 512 otherwise, and removable for
    // all but a disk. `blockSize` and `removable` can change them further down, except that a
    // processor ends up not removable.
    t.blockSize = type == "cdrom" ? 2048 : 512;
    t.removable = type != "disk";
    if (!number(e, "bus", 0xFF, v)) return unread("its bus");
    t.bus = static_cast<std::uint8_t>(v);
    if (!number(e, "target", 0xFF, v)) return unread("its target");
    t.target = static_cast<std::uint8_t>(v);
    // The bus and the target must be given, while the lun may be left out and is then 0.
    if (!parseNumber(e.getAttribute("lun", "0"), v) || v > 0xFF) return unread("its lun");
    t.lun = static_cast<std::uint8_t>(v);
    if (e.hasAttribute("drive")) {
      if (!number(e, "drive", 255, v)) return unread("its drive");
      // The drive number is optional. The loader treats a negative number as having none, and
      // checks the others for duplicates within one type.
      t.driveNumber = static_cast<int>(v);
    }
  } else {
    return unread("its type");
  }
  if (e.hasAttribute("blocks") && !parseNumber(e.getAttribute("blocks"), t.blocks)) return unread("its blocks");
  // Disks formatted with protection or array bytes have blocks such as 520 or 528 bytes.
  if (e.hasAttribute("blockSize")) {
    // Accepts multiples of 4 from 512 to 65536, so 520 and 528 pass and 514 does not. For disks on
    // some buses the loader later also demands a multiple of 512.
    if (!number(e, "blockSize", 65536, v) || v < 512 || v % 4) return unread("its blockSize");
    t.blockSize = static_cast<std::uint32_t>(v);
  }
  if (e.hasAttribute("removable")) t.removable = e.getAttribute("removable") == "1";
  // A target is claimed unless the attribute says something other than "1", while it is in use
  // only if the attribute says exactly that.
  t.claimed = e.getAttribute("claimed", "1") == "1";
  t.inUse = e.getAttribute("inUse") == "1";
  t.usbDevice = e.getAttribute("usbDevice");
  if (e.hasAttribute("phy")) {
    if (!number(e, "phy", 31, v)) return unread("its phy");
    t.phy = static_cast<int>(v);
  }
  if (e.hasAttribute("sasAddress") && !parseNumber("0x" + e.getAttribute("sasAddress"), t.sasAddress))
    return unread("its sasAddress");
  // Only the exact words "open" and "absent" change the state; any other text leaves the tray
  // closed or the medium present.
  t.trayOpen = e.getAttribute("tray") == "open";
  t.mediaPresent = e.getAttribute("media", "present") != "absent";
  t.writeProtected = e.getAttribute("writeProtect") == "1";
  // As many grown defects as a READ DEFECT DATA(10) list can hold in the largest descriptors.
  if (e.hasAttribute("grownDefects")) {
    // The list length is a two-byte field and the largest descriptor has 8 bytes: 65535 / 8 gives
    // 8191 defects.
    if (!number(e, "grownDefects", 0xFFFF / 8, v)) return unread("its grownDefects");
    t.grownDefects = static_cast<std::uint32_t>(v);
  }
  if (e.hasAttribute("selfTestResult")) {
    if (!number(e, "selfTestResult", 15, v)) return unread("its selfTestResult");
    t.selfTestResult = static_cast<std::uint8_t>(v);
  }
  if (e.hasAttribute("defectFormat")) {
    // Leaves 0, 3, 4 and 5 as valid formats.
    if (!number(e, "defectFormat", 5, v) || v == 1 || v == 2) return unread("its defectFormat");
    t.defectFormat = static_cast<std::uint8_t>(v);
  }
  if (t.type == StorageTargetType::Tape) {
    // The first `tape` child counts. The structure is made even without one, so every tape that
    // loads has a `tape` part with at least the defaults.
    const auto tapeElements = childElementsNamed(e, "tape");
    auto tape = std::make_shared<platform::StorageTape>();
    if (!readTape(tapeElements.empty() ? nullptr : tapeElements.front(), *tape)) {
      debugPrint("machine: storage target %s has tape parameters that cannot be read\n", t.key().c_str());
      return false;
    }
    t.tape = tape;
  }
  if (t.type == StorageTargetType::Processor) {
    const auto backplanes = childElementsNamed(e, "backplane");
    auto backplane = std::make_shared<platform::StorageBackplane>();
    // Set before the test below, because with no backplane the short circuit skips readBackplane
    // and nothing else would give a reason.
    if (backplanes.empty()) refused.reason = "it has no backplane";
    if (backplanes.empty() || !readBackplane(dir, *backplanes.front(), *backplane, refused)) {
      debugPrint("machine: storage target %s has a backplane that cannot be read\n", t.key().c_str());
      return false;
    }
    t.backplane = backplane;
    // Comes after the `removable` attribute was read and overrides it.
    t.removable = false;
  }
  std::string media = e.getAttribute("mediaFile");
  if (!media.empty()) {
    // The image's content is not read here. It is only checked to be a regular file, whose size is
    // then not negative, and its path is kept for later use.
    t.mediaFile = blobPath(dir, media);
    if (t.mediaFile.empty() || platform::regularFileSize(t.mediaFile) < 0) {
      refused = refusedFile(media, t.mediaFile);
      return false;
    }
  }
  Bytes blob;
  // The chain stops at the first blob that fails, so `refused` still describes that one when the
  // target is given up.
  bool ok = blobAttribute(dir, e, "inquiry", t.inquiry, &refused) && blobAttribute(dir, e, "toc", t.toc, &refused) &&
            blobAttribute(dir, e, "configuration", t.configuration, &refused) &&
            blobAttribute(dir, e, "discInformation", t.discInformation, &refused) &&
            blobAttribute(dir, e, "trackInformation", t.trackInformation, &refused);
  if (!ok) return false;
  t.failed = e.getAttribute("failed") == "1";
  if (e.hasAttribute("bay")) {
    if (!number(e, "bay", 0xFF, v)) return unread("its bay");
    t.bay = static_cast<std::uint8_t>(v);
  }
  t.rebuilding = e.getAttribute("rebuilding") == "1";
  if (!blobAttribute(dir, e, "monitorPerformance", t.monitorPerformance, &refused) ||
      !blobAttribute(dir, e, "errorLog", t.errorLog, &refused) || !readMemberData(e, t))
    return false;
  // A damaged page blob leaves the target without those pages, and says so.
  const struct {
    const char* name;
    const char* kind;
    std::size_t codeAt, lengthAt, lengthWidth;
    bool sixBits;
    std::map<std::uint8_t, Bytes>& pages;
  } blobs[] = {{"vpd", "VPD", 1, 2, 2, false, t.vpdPages},
               {"mode", "mode", 0, 1, 1, true, t.modePages},
               {"log", "log", 0, 2, 2, true, t.logPages}};
  // The rows above say where each kind of page keeps its code and length. VPD has the code in byte
  // 1 and two length bytes at 2; mode has the code in the low six bits of byte 0 and one length
  // byte at 1; log has the code likewise in byte 0 and two length bytes at 2. The headers are
  // therefore 4, 2 and 4 bytes.
  for (const auto& b : blobs) {
    std::string problem;
    // A refusal of its own, separate from the target's, since a bad page blob costs the target
    // these pages only and must not show up later as the reason for leaving it out.
    FileRefusal unread;
    if (!blobAttribute(dir, e, b.name, blob, &unread))
      problem = "the file cannot be read: " + unread.reason;
    else if (splitPages(blob, b.codeAt, b.sixBits, b.lengthAt, b.lengthWidth, b.pages, &problem))
      continue;
    b.pages.clear();
    noteDescriptionError(errors, formatString("%s: the %s pages of storage target %s: %s; it answers none",
                                              blobSource(e, b.name).c_str(), b.kind, t.key().c_str(), problem.c_str()));
  }
  if (t.type == StorageTargetType::Cdrom && !readAudio(e, t)) return false;
  // These are volumes with a drive letter on the target, unlike the array volumes that readVolumes
  // handles. One that does not read is skipped and the target stays.
  for (const xml::XmlElement* v : childElementsNamed(e, "volume")) {
    platform::StorageVolume volume;
    std::string letter = v->getAttribute("letter");
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
        !parseNumber(v->getAttribute("size", "0"), volume.size) ||
        !parseNumber(v->getAttribute("free", "0"), volume.freeSpace) ||
        !parseNumber(v->getAttribute("start", "0"), volume.startBlock) ||
        !parseNumber(v->getAttribute("blocks", "0"), volume.blocks)) {
      debugPrint("machine: storage target %s: ignoring a volume that cannot be read\n", t.key().c_str());
      continue;
    }
    volume.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    volume.label = v->getAttribute("label");
    volume.fileSystem = v->getAttribute("fileSystem");
    t.volumes.push_back(volume);
  }
  // Only the first `ata` child is used. Having this part also marks the drive as serial for
  // readTransfer below.
  if (const auto ataElements = childElementsNamed(e, "ata"); !ataElements.empty()) {
    auto ata = std::make_shared<platform::StorageAta>();
    if (!readAta(dir, *ataElements.front(), *ata, refused)) {
      debugPrint("machine: storage target %s has an ATA drive that cannot be read\n", t.key().c_str());
      return false;
    }
    t.ata = ata;
    // A SATA disk described by its drive alone has the capacity its IDENTIFY gives (48-bit, else 28-bit).
    const Bytes& id = ata->identify;
    // The last byte needed is 207, hence the size test. Bit 15 of IDENTIFY word 0, the top bit of
    // byte 1, is clear for an ATA disk. A given `blocks` keeps precedence over the drive's own
    // data.
    if (!e.hasAttribute("blocks") && t.type == StorageTargetType::Disk && id.size() >= 208 && (id[1] & 0x80) == 0) {
      std::uint64_t lba48 = 0;
      // Words 100 to 103 hold the 48-bit capacity, lowest word first and each with its low byte
      // first, so the loop goes from the highest word down. With word 101 at 1 and the others at 0
      // the result is 65536 blocks.
      for (int i = 3; i >= 0; --i) lba48 = lba48 << 16 | (id[200 + 2 * i] | id[201 + 2 * i] << 8);
      const std::uint64_t lba28 = static_cast<std::uint64_t>(id[120] | id[121] << 8 | id[122] << 16 | id[123] << 24);
      // Bit 2 of byte 167 is bit 10 of word 83, the support of 48-bit addresses. If it is clear,
      // or the 48-bit count is 0, the count from words 60 and 61 is taken.
      t.blocks = (id[167] & 0x04) && lba48 ? lba48 : lba28;
    }
  }
  if (!readTransfer(e, t)) return false;
  std::size_t place = 0;
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    StorageFault fault;
    // Counts good faults as well, so the number in the message is the element's position among the
    // target's faults, starting at 1.
    ++place;
    if (readFault(*f, fault)) {
      t.faults.push_back(fault);
      continue;
    }
    // A fault dropped unnoticed leaves the target answering well, and a test of it passing.
    noteDescriptionError(errors,
                         formatString("machine.xml: fault %zu of storage target %s cannot be read; the target answers "
                                      "without it",
                                      place, t.key().c_str()));
  }
  return true;
}

// An array controller's QACI firmware: identity, redundancy and faults.
bool readCommandFault(const xml::XmlElement& f, platform::StorageQaci::CommandFault& fault) {
  // The values are collected in locals and stored only after all have read, so `fault` is
  // unchanged on false. A nonzero status is required; sense values not given are 0.
  std::uint64_t status = 0, key = 0, asc = 0, ascq = 0;
  if (!number(f, "status", 0xFFFF, status) || status == 0 ||
      (f.hasAttribute("senseKey") && !number(f, "senseKey", 0x0F, key)) ||
      (f.hasAttribute("asc") && !number(f, "asc", 0xFF, asc)) || (f.hasAttribute("ascq") && !number(f, "ascq", 0xFF, ascq)))
    return false;
  fault.status = static_cast<std::uint16_t>(status);
  fault.senseKey = static_cast<std::uint8_t>(key);
  fault.asc = static_cast<std::uint8_t>(asc);
  fault.ascq = static_cast<std::uint8_t>(ascq);
  return true;
}

// A device behind the controller's enclosure services: kind, handle, INQUIRY, world wide name, drive
// map, listed expanders, SES pages (each with its header, end to end), buffers and faults. False when the
// device cannot be placed; `problem` names damaged pages, which leave it without them.
bool readSes(const std::string& dir, const xml::XmlElement& e, platform::StorageSesDevice& d, std::string& problem) {
  // `kind` and `handle` are required. True may come with a filled `problem`, which means the
  // device is usable but lost its pages; the caller has to look at both.
  std::uint64_t v = 0;
  if (!number(e, "kind", 0xFFFF, v)) return false;
  d.kind = static_cast<std::uint16_t>(v);
  if (!number(e, "handle", 0xFFFE, v)) return false;
  d.handle = static_cast<std::uint16_t>(v);
  if (e.hasAttribute("worldWideName") && !parseNumber("0x" + e.getAttribute("worldWideName"), d.worldWideName))
    return false;
  if (e.hasAttribute("driveMap")) {
    if (!number(e, "driveMap", 0xFFFFFFFFu, v)) return false;
    d.driveMap = static_cast<std::uint32_t>(v);
    // Tells a map described as 0 from no map at all, which the value alone could not.
    d.driveMapDescribed = true;
  }
  // Reads handles separated by white space, within the same limit as the device's own handle. A
  // missing attribute gives an empty list and is no error.
  auto handles = [&](const char* name, std::vector<std::uint16_t>& list) {
    std::istringstream in(e.getAttribute(name));
    for (std::string h; in >> h;) {
      if (!parseNumber(h, v) || v > 0xFFFE) return false;
      list.push_back(static_cast<std::uint16_t>(v));
    }
    return true;
  };
  if (!handles("expanders", d.expanders) || !handles("bays", d.bays)) return false;
  Bytes pages;
  // No refusal is passed in, so the file at fault is not named; readQaci reports the device by its
  // handle instead.
  if (!blobAttribute(dir, e, "inquiry", d.inquiry) || !blobAttribute(dir, e, "pages", pages)) return false;
  // Damaged pages leave the device without pages, as a target's do, and say where.
  if (!splitPages(pages, 0, false, 2, 2, d.pages, &problem)) {
    d.pages.clear();
    // splitPages has put the page and its offset into `problem`; this adds where the bytes came
    // from. The function carries on, since the rest of the device is still good.
    problem = blobSource(e, "pages") + ": SES " + problem + "; the device answers no pages";
  }
  for (const xml::XmlElement* b : childElementsNamed(e, "buffer")) {
    Bytes data;
    if (!number(*b, "id", 0xFFFF, v) || !blobAttribute(dir, *b, "data", data)) return false;
    const auto id = static_cast<std::uint16_t>(v);
    d.buffers[id] = std::move(data);
    // A buffer that controls lights names a nonzero group, and `enabledBy` is then required with
    // it. A buffer without `lights` is plain data.
    if (b->hasAttribute("lights")) {
      std::uint64_t group = 0, gate = 0;
      if (!number(*b, "lights", 0xFF, group) || group == 0 || !number(*b, "enabledBy", 0xFFFF, gate)) return false;
      d.lightBuffers[id] = {static_cast<std::uint8_t>(group), static_cast<std::uint16_t>(gate)};
    }
  }
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    // A fault either makes one code fail, with an optional sense key, or makes one type claim a
    // given count. An element that fits neither refuses the device.
    std::uint64_t value = 0;
    if (f->hasAttribute("code")) {
      if (!number(*f, "code", 0xFF, v) || (f->hasAttribute("senseKey") && !number(*f, "senseKey", 0x0F, value)))
        return false;
      // Without a key the sense key is 4, hardware error in SCSI. The attribute's presence is
      // tested, not the value, so that a key given as 0 stays 0.
      d.failingCodes[static_cast<std::uint8_t>(v)] = static_cast<std::uint8_t>(f->hasAttribute("senseKey") ? value : 4);
    } else if (!number(*f, "type", 0xFF, v) || !number(*f, "count", 0xFFFF, value)) {
      return false;
    } else {
      d.claimedCounts[static_cast<std::uint8_t>(v)] = static_cast<std::uint16_t>(value);
    }
  }
  return true;
}

// Reads an array controller's part, of which only `board` is required. On false the structure may
// be half filled, and the caller then stores nothing for the controller. Damaged enclosure devices
// are the exception: they are noted in `errors` and do not fail the whole.
bool readQaci(const std::string& dir, const xml::XmlElement& e, platform::StorageQaci& q,
              std::vector<std::string>& errors) {
  std::uint64_t v = 0;
  if (!number(e, "board", 0xFFFFFFFFu, v)) return false;
  q.boardId = static_cast<std::uint32_t>(v);
  q.vendor = e.getAttribute("vendor");
  q.product = e.getAttribute("product");
  q.revision = e.getAttribute("revision");
  // Falls back to the revision, so it has to be read after it.
  q.firmware = e.getAttribute("firmware", q.revision);
  q.serial = e.getAttribute("serial");
  if (e.hasAttribute("worldWideName") && !parseNumber("0x" + e.getAttribute("worldWideName"), q.worldWideName))
    return false;
  if (e.hasAttribute("drivesPerBus")) {
    if (!number(e, "drivesPerBus", 0xFF, v)) return false;
    q.drivesPerBus = static_cast<std::uint8_t>(v);
  }
  q.inactive = e.getAttribute("active") == "0";
  if (e.hasAttribute("expanderWorldWideName") &&
      !parseNumber("0x" + e.getAttribute("expanderWorldWideName"), q.expanderWorldWideName))
    return false;
  const struct {
    const char* name;
    std::uint64_t max;
    std::uint16_t& word;
  } words[] = {{"installedMemory", 0xFFFF, q.installedMemory}, {"totalMemory", 0xFFFF, q.totalMemory},
               {"cache", 0xFFFF, q.usableCache},                {"batteries", 16, q.batteries},
               {"charged", 0xFFFF, q.charged},                  {"failedCharge", 0xFFFF, q.failedCharge}};
  // Each row refers to a field of `q`, so a given value is written straight into it and a missing
  // one leaves its default.
  for (const auto& w : words) {
    if (!e.hasAttribute(w.name)) continue;
    if (!number(e, w.name, w.max, v)) return false;
    w.word = static_cast<std::uint16_t>(v);
  }
  if (e.hasAttribute("storageBoxCount")) {
    if (!number(e, "storageBoxCount", 0xFF, v)) return false;
    q.storageBoxCount = static_cast<std::uint8_t>(v);
  }
  q.recoveryRomRevision = e.getAttribute("recoveryRomRevision");
  if (e.hasAttribute("recoveryRomImage")) {
    if (!number(e, "recoveryRomImage", 0xFF, v)) return false;
    q.recoveryRomImage = static_cast<std::uint8_t>(v);
  }
  if (!blobAttribute(dir, e, "cpld", q.cpldVersion) || !blobAttribute(dir, e, "diagRom", q.diagRomVersion) ||
      !blobAttribute(dir, e, "silicon", q.siliconRevisions))
    return false;
  if (!blobAttribute(dir, e, "expanderSilicon", q.expanderSilicon) ||
      !blobAttribute(dir, e, "picLine", q.picLineCondition) || !blobAttribute(dir, e, "jbodVersions", q.jbodVersions) ||
      q.jbodVersions.size() > qaci::jbodVersionsSize)
    return false;
  // Boxes are stored by region. A region given twice keeps the later data, and data longer than a
  // region refuses the array part.
  for (const xml::XmlElement* box : childElementsNamed(e, "storageBox")) {
    Bytes data;
    if (!number(*box, "region", 0xFF, v) || !blobAttribute(dir, *box, "data", data) ||
        data.size() > qaci::storageBoxRegionSize)
      return false;
    q.storageBoxRegions[static_cast<std::uint8_t>(v)] = std::move(data);
  }
  if (e.hasAttribute("lanes")) {
    if (!number(e, "lanes", 0xFFFFFFFFu, v)) return false;
    // Sets a described lane word of 0 apart from none.
    q.hasLanes = true;
    q.lanes = static_cast<std::uint32_t>(v);
  }
  for (const xml::XmlElement* d : childElementsNamed(e, "diagnostic")) {
    platform::StorageQaci::Diagnostic diagnostic;
    std::uint64_t test = 0, subtest = 0, seconds = 0, result = 0, ledState = 0;
    diagnostic.leds = d->getAttribute("leds");
    // `test` and `subtest` are required, while the duration and the result fall back to 0.
    // `ledState` is needed only when `leds` names some, and is otherwise not read and stays 0.
    if (!number(*d, "test", 0xFF, test) || !number(*d, "subtest", 0xFFFF, subtest) ||
        (d->hasAttribute("seconds") && !number(*d, "seconds", 0xFFFFFFFFu, seconds)) ||
        (d->hasAttribute("result") && !number(*d, "result", 0xFF, result)) ||
        !blobAttribute(dir, *d, "bytes", diagnostic.bytes) || diagnostic.bytes.size() > qaci::diagnosticResultSize ||
        (!diagnostic.leds.empty() && !number(*d, "ledState", 0xFF, ledState)))
      return false;
    diagnostic.ledState = static_cast<std::uint8_t>(ledState);
    diagnostic.test = static_cast<std::uint8_t>(test);
    diagnostic.subtest = static_cast<std::uint16_t>(subtest);
    diagnostic.seconds = static_cast<std::uint32_t>(seconds);
    diagnostic.result = static_cast<std::uint8_t>(result);
    q.diagnostics.push_back(std::move(diagnostic));
  }
  for (const xml::XmlElement* pic : childElementsNamed(e, "pic")) {
    Bytes data;
    if (!number(*pic, "location", 0xFF, v) || !blobAttribute(dir, *pic, "data", data)) return false;
    q.pics[static_cast<std::uint8_t>(v)] = std::move(data);
  }
  if (!readI2cAreas(dir, e, 0xFFFF, q.i2cAreas)) return false;
  for (const xml::XmlElement* child : childElementsNamed(e, "ses")) {
    // A damaged device leaves the enclosure services without it alone.
    platform::StorageSesDevice device;
    std::string problem;
    // Two results are combined here. False drops the device and replaces the problem with a
    // general message; true with a problem keeps the device but still reports its damaged pages.
    const bool read = readSes(dir, *child, device, problem);
    if (!read) problem = "machine.xml: the ses device " + child->getAttribute("handle") + " cannot be read";
    if (!problem.empty()) noteDescriptionError(errors, problem);
    if (read) q.sesDevices.push_back(std::move(device));
  }
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    // The forms of a fault are tried in turn, each ending in `continue`: one subcode or I2C
    // address, pausing or resuming, and a false list length. What remains must be the status for
    // commands in general.
    if (f->hasAttribute("subcode") || f->hasAttribute("i2c")) {
      // If an element has both attributes, `i2c` is used and `subcode` ignored.
      const bool i2c = f->hasAttribute("i2c");
      platform::StorageQaci::CommandFault fault;
      if (!number(*f, i2c ? "i2c" : "subcode", 0xFF, v) || !readCommandFault(*f, fault)) return false;
      (i2c ? q.i2cFaults : q.vendorFaults)[static_cast<std::uint8_t>(v)] = fault;
      continue;
    }
    if (f->hasAttribute("pause") || f->hasAttribute("resume")) {
      platform::StorageQaci::CommandFault fault;
      if (!readCommandFault(*f, fault)) return false;
      // Pausing and resuming share one map, under the keys 0x98 and 0x99. An element with both
      // attributes counts as a pause.
      q.pauseFaults[f->hasAttribute("pause") ? 0x98 : 0x99] = fault;
      continue;
    }
    if (f->hasAttribute("listLength")) {
      if (!number(*f, "listLength", 0xFFFFFFFFu, v)) return false;
      q.claimedListLength = static_cast<std::uint32_t>(v);
      continue;
    }
    if (!number(*f, "status", 0xFFFF, v) || v == 0) return false;
    // There is one general status for the controller, so with several such faults the last one's
    // status and sense values stay.
    q.commandStatus = static_cast<std::uint16_t>(v);
    std::uint64_t key = 0, asc = 0, ascq = 0, size = 0, offense = 0;
    if ((f->hasAttribute("senseKey") && !number(*f, "senseKey", 0x0F, key)) ||
        (f->hasAttribute("asc") && !number(*f, "asc", 0xFF, asc)) ||
        (f->hasAttribute("ascq") && !number(*f, "ascq", 0xFF, ascq)) ||
        (f->hasAttribute("offenseSize") && !number(*f, "offenseSize", 0xFF, size)) ||
        (f->hasAttribute("offenseNumber") && !number(*f, "offenseNumber", 0xFF, offense)))
      return false;
    q.senseKey = static_cast<std::uint8_t>(key);
    q.asc = static_cast<std::uint8_t>(asc);
    q.ascq = static_cast<std::uint8_t>(ascq);
    q.offenseSize = static_cast<std::uint8_t>(size);
    q.offenseNumber = static_cast<std::uint8_t>(offense);
  }
  return true;
}

// An array controller's volumes in unit order: a member names its bus and target ("1:0"), each below the
// controller's buses and drives per bus.
bool readVolumes(const xml::XmlElement& e, std::uint8_t port, platform::StorageLaci& l) {
  // `l.chips` and `l.drivesPerBus` must be set before the call, since members are checked against
  // them. Volumes read before a bad one remain in `l`, so on false the caller must not go on using
  // it.
  for (const xml::XmlElement* ve : childElementsNamed(e, "volume")) {
    std::uint64_t v = 0;
    auto volume = std::make_shared<platform::StorageArrayVolume>();
    volume->port = port;
    // Units count from 0 in document order. addArrayVolumes relies on this when it pairs a volume
    // with the element at the same index.
    volume->unit = static_cast<std::uint8_t>(l.volumes.size());
    if (!number(*ve, "level", 5, v) || (v != 0 && v != 1 && v != 5)) return false;
    volume->level = static_cast<std::uint8_t>(v);
    if (ve->hasAttribute("stripe")) {
      // Zero has to be refused: addArrayVolumes divides by the stripe size.
      if (!number(*ve, "stripe", 0x10000, v) || v == 0) return false;
      volume->stripeBlocks = static_cast<std::uint32_t>(v);
    }
    if ((ve->hasAttribute("offset") && !parseNumber(ve->getAttribute("offset"), volume->memberOffset)) ||
        (ve->hasAttribute("memberBlocks") && !parseNumber(ve->getAttribute("memberBlocks"), volume->memberBlocks)))
      return false;
    std::istringstream members(ve->getAttribute("members"));
    for (std::string member; members >> member;) {
      unsigned bus = 0, target = 0;
      char tail = 0;
      // "1:0" is bus 1, target 0. The trailing %c makes "1:0x" convert three items and fail. Both
      // numbers are below byte-sized limits after the test, so the casts are exact.
      if (std::sscanf(member.c_str(), "%u:%u%c", &bus, &target, &tail) != 2 || bus >= l.chips ||
          target >= l.drivesPerBus)
        return false;
      volume->members.emplace_back(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(target));
    }
    const std::size_t n = volume->members.size();
    // Level 1 needs an even number of members to pair them, level 5 at least three, and no volume
    // may be empty. The capacity formulas in addArrayVolumes depend on these counts.
    if (n == 0 || (volume->level == 1 && n % 2) || (volume->level == 5 && n < 3)) return false;
    l.volumes.push_back(volume);
  }
  return true;
}

// A LACI array controller's firmware: buses, memory, batteries, backplane, faults and volumes.
bool readLaci(const xml::XmlElement& e, std::uint8_t port, platform::StorageLaci& l) {
  std::uint64_t v = 0;
  // A row points either to a byte or to a word field and has null for the other; the limit in the
  // row must fit the field it points to.
  const struct {
    const char* name;
    std::uint64_t max;
    std::uint8_t* byte;
    std::uint16_t* word;
  } fields[] = {{"chips", 16, &l.chips, nullptr},
                {"drivesPerBus", 16, &l.drivesPerBus, nullptr},
                {"slot", 0xFF, &l.slot, nullptr},
                {"cache", 0xFFFF, nullptr, &l.usableCache},
                {"totalMemory", 0xFFFF, nullptr, &l.totalMemory},
                {"installedMemory", 0xFFFF, nullptr, &l.installedMemory},
                {"batteries", 16, nullptr, &l.batteries},
                {"charged", 0xFFFF, nullptr, &l.charged},
                {"failedCharge", 0xFFFF, nullptr, &l.failedCharge}};
  for (const auto& f : fields) {
    if (!e.hasAttribute(f.name)) continue;
    if (!number(e, f.name, f.max, v)) return false;
    if (f.byte) *f.byte = static_cast<std::uint8_t>(v);
    if (f.word) *f.word = static_cast<std::uint16_t>(v);
  }
  // 16 buses of 8 drives make 128 and pass, 16 of 16 do not.
  if (l.chips * l.drivesPerBus > 128) return false;
  if (e.hasAttribute("rebuildSeconds")) {
    if (!number(e, "rebuildSeconds", 0xFFFFFFFFu, v)) return false;
    l.rebuildSeconds = static_cast<std::uint32_t>(v);
  }
  l.rebuildFails = e.getAttribute("rebuild") == "fails";
  l.directWritesUnnoticed = e.getAttribute("directWrites") == "unnoticed";
  l.backplaneModel = e.getAttribute("backplaneModel");
  l.backplaneModelLong = e.getAttribute("backplaneModelLong");
  l.backplaneRevision = e.getAttribute("backplaneRevision");
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    std::uint64_t code = 0, status = 0;
    if (!number(*f, "command", 0xFF, code)) return false;
    // A hang is taken first, and a status beside it is not read. Without a hang the status must be
    // there and not be 0, or the whole part is refused.
    if (f->getAttribute("hang") == "1")
      l.hangs.insert(static_cast<std::uint8_t>(code));
    else if (number(*f, "status", 0xFF, status) && status != 0)
      l.commandStatus[static_cast<std::uint8_t>(code)] = static_cast<std::uint8_t>(status);
    else
      return false;
  }
  // Comes last because the members are checked against the buses and drives per bus read above.
  return readVolumes(e, port, l);
}

// The controller's targets become its member drives, which only the controller reaches, and each
// volume a disk of the operating system at bus 0, target 64 + unit (the members keep their own
// addresses): its `drive` number and its capacity, the members' as its level lays them out; its INQUIRY
// names the controller's maker unless the description gives one.
void addArrayVolumes(const std::string& dir, const xml::XmlElement& e, const platform::StorageLaci& l,
                     const std::string& vendor, std::size_t firstTarget, platform::MachineStorage& tree) {
  // Done before any volume is appended, as the volumes would otherwise be marked as members too.
  // It takes every target from `firstTarget` to the end for this controller's.
  for (std::size_t i = firstTarget; i < tree.targets.size(); ++i) tree.targets[i].arrayMember = true;
  const auto volumes = childElementsNamed(e, "volume");
  // The elements are walked again for what StorageArrayVolume does not hold, the drive number and
  // the INQUIRY; index i means the same volume in both lists.
  for (std::size_t i = 0; i < l.volumes.size() && i < volumes.size(); ++i) {
    const auto& volume = l.volumes[i];
    std::uint64_t memberBlocks = 0;
    for (auto [bus, target] : volume->members)
      for (std::size_t t = firstTarget; t < tree.targets.size(); ++t) {
        const StorageTarget& m = tree.targets[t];
        // The smallest member found at lun 0 sets the size for all. 0 stands for "none found yet",
        // so a volume whose members are all missing from the tree gets a capacity of 0.
        if (m.bus == bus && m.target == target && m.lun == 0)
          memberBlocks = memberBlocks ? std::min(memberBlocks, m.blocks) : m.blocks;
      }
    const std::uint64_t n = volume->members.size();
    // What each member gives the volume: as described, else all it has past the volume's start.
    std::uint64_t each = memberBlocks > volume->memberOffset ? memberBlocks - volume->memberOffset : 0;
    if (volume->memberBlocks) each = std::min(each, volume->memberBlocks);
    // Rounded down to whole stripes. Members of 1000, 900 and 950 blocks with stripes of 128 and
    // no offset give 900 each, hence 7 stripes or 896 blocks. Level 5 then has 896 * 2 = 1792
    // blocks and level 0 has 896 * 3 = 2688; two such members at level 1 have 896.
    const std::uint64_t rows = each / volume->stripeBlocks * volume->stripeBlocks;
    StorageTarget disk;
    disk.port = volume->port;
    disk.bus = 0;
    disk.target = static_cast<std::uint8_t>(64 + volume->unit);
    disk.blocks = volume->level == 0 ? rows * n : volume->level == 1 ? rows * n / 2 : rows * (n - 1);
    disk.arrayVolume = volume;
    std::uint64_t v = 0;
    // A `drive` that does not read is passed over and the volume is still created.
    if (volumes[i]->hasAttribute("drive") && number(*volumes[i], "drive", 255, v)) disk.driveNumber = static_cast<int>(v);
    // A drive number a disk before it holds would open that disk: the volume stays in its array, driveless.
    for (const StorageTarget& other : tree.targets)
      if (disk.driveNumber >= 0 && other.type == disk.type && other.driveNumber == disk.driveNumber) {
        noteDescriptionError(
            tree.descriptionErrors,
            formatString("machine.xml: logical volume %u of storage controller %u: another target of its kind is "
                         "drive %d; it has no drive",
                         unsigned{volume->unit}, unsigned{volume->port}, disk.driveNumber));
        // Also ends the comparison for the targets still to come, since the loop's test asks for a
        // number of at least 0; the conflict is reported once.
        disk.driveNumber = -1;
      }
    // What the operating system's disk answers unless the description says otherwise.
    if (!blobAttribute(dir, *volumes[i], "inquiry", disk.inquiry) || disk.inquiry.empty()) {
      // The standard INQUIRY layout from byte 8 on: the maker padded or cut to 8 characters, the
      // product in 16 and the revision in 4. These 28 characters fill the 36 bytes exactly.
      std::string text = (vendor + "        ").substr(0, 8) + "LOGICAL VOLUME  1.00";
      disk.inquiry.assign(36, ' ');
      // Type 0 is a disk and 0 in the next byte a fixed medium; then the version and response
      // format 2. Byte 4 counts the bytes after itself: 36 - 5 = 31.
      disk.inquiry[0] = 0;
      disk.inquiry[1] = 0;
      disk.inquiry[2] = 5;
      disk.inquiry[3] = 2;
      disk.inquiry[4] = 31;
      disk.inquiry[5] = disk.inquiry[6] = disk.inquiry[7] = 0;
      std::copy(text.begin(), text.end(), disk.inquiry.begin() + 8);
    }
    // Appending can move the elements of `targets`, so no reference into it may be kept across
    // this line. Those taken above end with their loops.
    tree.targets.push_back(std::move(disk));
  }
}

// The drives of a QACI controller are named by LUN: a bus from 1 (bus 0 and target 0 would be the
// empty entry that ends the list) and a target below its drives per bus, at most 128 positions. What
// cannot be read leaves the controller with no drives.
bool addQaciArray(const std::string& dir, const xml::XmlElement& e, std::uint8_t port, platform::StorageQaci& q,
                  std::size_t firstTarget, platform::MachineStorage& tree) {
  // The volumes are put into a StorageLaci so that readVolumes and addArrayVolumes serve both
  // kinds of controller.
  auto part = std::make_shared<platform::StorageLaci>();
  part->drivesPerBus = q.drivesPerBus;
  // The bus limit follows from the 128 positions: 7 drives per bus give 18, which means buses 1 to
  // 17 because bus 0 is refused below. The condition avoids a division by zero, and such a
  // controller is then unreadable.
  part->chips = static_cast<std::uint8_t>(q.drivesPerBus ? std::max(1, 128 / q.drivesPerBus) : 0);
  bool readable = q.drivesPerBus != 0;
  for (std::size_t i = firstTarget; readable && i < tree.targets.size(); ++i) {
    const StorageTarget& t = tree.targets[i];
    readable = t.bus != 0 && t.bus < part->chips && t.target < q.drivesPerBus;
  }
  if (!readable || !readVolumes(e, port, *part)) {
    // Cuts the tree back to where this controller's targets began. This must happen before any
    // volume is added, and it leaves `q.array` unset, although the controller itself stays.
    tree.targets.resize(firstTarget);
    return false;
  }
  addArrayVolumes(dir, e, *part, q.vendor, firstTarget, tree);
  q.array = part;
  return true;
}

}  // namespace

// Returns null when the description has no storage section, which differs from a tree without
// devices. Otherwise a tree is returned even if parts of it did not read; what was left out goes
// to `descriptionErrors` or, for some parts, only to the debug output.
std::shared_ptr<const platform::MachineStorage> loadMachineStorage(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("storage");
  if (!section) return nullptr;
  auto tree = std::make_shared<platform::MachineStorage>();
  // With the host as the source nothing else in the section is read; only the two directories are
  // taken, with their usual places as defaults.
  if (section->getAttribute("source") == "host") {
    tree->host = true;
    tree->sysfs = section->getAttribute("sysfs", "/sys");
    tree->dev = section->getAttribute("dev", "/dev");
    return tree;
  }
  const std::string& dir = description.directory();
  // Adds one target, or notes why it was left out. It only appends, so the targets of one
  // controller lie together at the end of the list, as the array code needs.
  auto addTarget = [&](const xml::XmlElement& e, std::uint8_t port) {
    StorageTarget t;
    FileRefusal refused;
    if (readTarget(dir, e, port, t, tree->descriptionErrors, refused)) {
      // A second target at one address would be a second device for one drive, and share its state items;
      // a second one of a kind with one drive number would be gone unnoticed, its name opening the first.
      const std::string key = t.key();
      // Used for targets that read well but clash with the tree. It works from `key`, taken while
      // `t` is still whole; `t` is moved from only once all checks have passed.
      auto leftOut = [&](const std::string& why) {
        noteDescriptionError(tree->descriptionErrors,
                             formatString("machine.xml: storage target %s cannot be read: %s; it is left out",
                                          key.c_str(), why.c_str()));
      };
      // The system's IDE, USB and SCSI-bus disks are planned with 512-byte sectors: blocks of another
      // size there would fail every access and show another capacity.
      const std::uint8_t bus = platform::storageBusType(*tree, t);
      if (t.type == platform::StorageTargetType::Disk && t.blockSize % 512 && (bus == 1 || bus == 3 || bus == 7))
        return leftOut(formatString("its blockSize %u is no multiple of 512, as a disk on its controller needs",
                                    t.blockSize));
      // The target that came first stays and the later one is dropped. The drive number check
      // after it compares within one type only, so disk 0 and optical drive 0 can exist together.
      for (const StorageTarget& other : tree->targets)
        if (other.key() == key) return leftOut("another target is at its address");
      for (const StorageTarget& other : tree->targets)
        if (t.driveNumber >= 0 && other.type == t.type && other.driveNumber == t.driveNumber)
          return leftOut(formatString("another target of its kind is drive %d", t.driveNumber));
      tree->targets.push_back(std::move(t));
    } else if (!refused.file.empty()) {
      // A missing file would otherwise take its device out of the machine unnoticed.
      noteDescriptionError(tree->descriptionErrors,
                           formatString("%s: storage target %s cannot be read: %s; it is left out",
                                        refused.file.c_str(), t.key().c_str(), refused.reason.c_str()));
    } else {
      // So would a value that does not read, here or in an element within it (its drive, tape, backplane).
      noteDescriptionError(
          tree->descriptionErrors,
          formatString("machine.xml: storage target %s cannot be read: %s; it is left out",
                       describedPlace(e, port).c_str(),
                       refused.reason.empty() ? "a value of it does not read" : refused.reason.c_str()));
    }
  };
  for (const xml::XmlElement* c : childElementsNamed(*section, "controller")) {
    platform::StorageController controller;
    std::uint64_t bus = 0, device = 0, function = 0, port = 0;
    // The port is required, as the controller's parts are stored under it. The PCI numbers default
    // to 0 and keep to PCI's ranges: 256 buses, 32 devices, 8 functions.
    if (!number(*c, "port", 0xFF, port) || !parseNumber(c->getAttribute("bus", "0"), bus) || bus > 255 ||
        !parseNumber(c->getAttribute("device", "0"), device) || device > 31 ||
        !parseNumber(c->getAttribute("function", "0"), function) || function > 7) {
      // Its targets go with it: named, as a target that does not read is.
      noteDescriptionError(
          tree->descriptionErrors,
          formatString(
              "machine.xml: storage controller \"%s\" at PCI %s:%s.%s cannot be read: its port or PCI function does "
              "not read; it is left out with its targets (%zu)",
              c->getAttribute("port").c_str(), c->getAttribute("bus", "0").c_str(),
              c->getAttribute("device", "0").c_str(), c->getAttribute("function", "0").c_str(),
              childElementsNamed(*c, "target").size()));
      continue;
    }
    controller.kind = c->getAttribute("kind");
    controller.pciBus = static_cast<std::uint8_t>(bus);
    controller.pciDevice = static_cast<std::uint8_t>(device);
    controller.pciFunction = static_cast<std::uint8_t>(function);
    controller.port = static_cast<std::uint8_t>(port);
    controller.description = c->getAttribute("description");
    // The key packs the PCI address into 16 bits: bus 2, device 3, function 1 give 0x200 + 0x18 +
    // 1 = 0x219. The ranges checked above keep the fields from running into each other.
    if (c->hasAttribute("driver"))
      tree->controllerDrivers[static_cast<std::uint16_t>(bus << 8 | device << 3 | function)] = c->getAttribute("driver");
    if (c->getAttribute("chain") == "damaged") tree->damagedChains.insert(controller.port);
    for (const xml::XmlElement* csmi : childElementsNamed(*c, "csmi")) {
      platform::StorageCsmi part;
      // A part that does not read is dropped alone; the controller and its targets stay. Of
      // several good ones the last is kept.
      if (readCsmi(*csmi, part))
        tree->csmi[controller.port] = part;
      else
        debugPrint("machine: storage controller %u: its csmi part cannot be read\n", controller.port);
    }
    // Remembers the element whose part was stored, because its volumes can only be read once the
    // targets are in the tree.
    const xml::XmlElement* qaciArray = nullptr;
    for (const xml::XmlElement* array : childElementsNamed(*c, "array")) {
      platform::StorageQaci part;
      if (readQaci(dir, *array, part, tree->descriptionErrors)) {
        tree->qaci[controller.port] = part;
        qaciArray = array;
      } else {
        noteDescriptionError(
            tree->descriptionErrors,
            formatString("machine.xml: the array part of storage controller %u cannot be read", controller.port));
      }
    }
    // The controller enters the tree before its targets, since addTarget hands the tree to
    // storageBusType to find the bus a disk is on.
    tree->controllers.push_back(controller);
    // Everything appended from this index on belongs to this controller; addArrayVolumes and
    // addQaciArray use it to find the members.
    const std::size_t firstTarget = tree->targets.size();
    for (const xml::XmlElement* t : childElementsNamed(*c, "target")) addTarget(*t, controller.port);
    // A QACI controller's own drives and volumes (a LACI controller's are its laci part's).
    if (qaciArray && childElementsNamed(*c, "laci").empty()) {
      platform::StorageQaci& q = tree->qaci[controller.port];
      if (!addQaciArray(dir, *qaciArray, controller.port, q, firstTarget, *tree))
        debugPrint("machine: storage controller %u: its drives or volumes cannot be read\n", controller.port);
    }
    for (const xml::XmlElement* le : childElementsNamed(*c, "laci")) {
      platform::StorageLaci part;
      if (!readLaci(*le, controller.port, part)) {
        debugPrint("machine: storage controller %u: its laci part cannot be read\n", controller.port);
        continue;
      }
      // The volumes' INQUIRY takes the maker from the array part stored for this port, if there is
      // one, and a fixed name otherwise.
      auto identity = tree->qaci.find(controller.port);
      addArrayVolumes(dir, *le, part, identity == tree->qaci.end() ? "KORVANE" : identity->second.vendor, firstTarget,
                      *tree);
      // Moved into the tree only after addArrayVolumes has used it. The volumes themselves are
      // shared pointers, so the disks added there and this part refer to the same objects.
      tree->laci[controller.port] = std::move(part);
    }
  }
  // Diskettes stand directly in the section, under no controller, and are added with port 0. Any
  // other type needs a controller's port and is skipped here.
  for (const xml::XmlElement* t : childElementsNamed(*section, "target"))
    if (t->getAttribute("type") == "floppy")
      addTarget(*t, 0);
    else
      debugPrint("machine: a storage target outside a controller must be a diskette\n");
  return tree;
}

}  // namespace vm
