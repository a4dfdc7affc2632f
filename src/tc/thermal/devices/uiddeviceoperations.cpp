/*
 * Turns the configured description of the UID LED into bit masks and uses them to read the light,
 * make it blink and check that it does. Each operation runs its work under the status guard;
 * blinkState and isOn then judge the input byte that work has read. Those two go through the
 * management processor and the cached record_, while setState goes over IPMI and needs a usable
 * set-up instead.
 */
#include "tc/thermal/devices/uiddeviceoperations.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/apparatus.h"
#include "tc/thermal/devices/operationsupport.h"
#include "tc/thermal/devices/tracedstatus.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::UID_DeviceOperations";
constexpr std::uint64_t unexpectedBlinkEvent = 202;
constexpr unsigned char uidLedType = 1;

// The part of the record the configuration's texts make, by the rules of each field.
UID_DeviceRecord recordOf(const Apparatus& uid, const std::string& desc) {
  const std::string statusPort = uid("statusPort"), statusBit = uid("statusBit"), statusInvert = uid("statusInvert"),
                    togglePort = uid("togglePort"), gotBack = uid("gotBack"), lightOnly = uid("lightOnly"),
                    backOnly = uid("backOnly"), backFirst = uid("backFirst"), frontOnly = uid("frontOnly"),
                    blinkGetBit = uid("blinkGetBit"), blinkSetBit = uid("blinkSetBit"),
                    blinkSetBitInvert = uid("blinkSetBitInvert"), blinkGetBitInvert = uid("blinkGetBitInvert");
  dbg::traceStream() << "SysConf.xml parameters: desc = " << desc << ", statusPort = " << statusPort
                     << ", statusBit = " << statusBit << ", statusInvert = " << statusInvert
                     << ", togglePort = " << togglePort << ", gotBack = " << gotBack << ", lightOnly = " << lightOnly
                     << ", backOnly = " << backOnly << ", backFirst = " << backFirst << ", frontOnly = " << frontOnly
                     << ", blinkGetBit = " << blinkGetBit << ", blinkSetBit = " << blinkSetBit
                     << ", blinkSetBitInvert = " << blinkSetBitInvert << ", blinkGetBitInvert = " << blinkGetBitInvert
                     << std::endl;
  UID_DeviceRecord record;
  record.desc = desc;
  record.statusPort = hexNumber(statusPort);
  // With a width of 32 a high bit number falls outside the byte when cast: bit 7 gives 0x80, but
  // bit 9 gives 0x200 and so a mask of 0. An absent text counts as bit 0, mask 1.
  record.statusBitMask = static_cast<std::uint8_t>(bitOf(hexNumber(statusBit), 32));
  // Texts, not numbers: "00" inverts.
  record.statusInvert = !statusInvert.empty() && statusInvert != "0";
  record.togglePort = hexNumber(togglePort);
  // The flags differ in their default: an absent text, or one such as "2", makes gotBack and
  // lightOnly true but leaves the three below false.
  record.gotBack = gotBack != "0";
  record.lightOnly = lightOnly != "0";
  record.backOnly = backOnly == "1";
  record.backFirst = backFirst == "1";
  record.frontOnly = frontOnly == "1";
  record.blinkGetBitMask = static_cast<std::uint8_t>(bitOf(hexNumber(blinkGetBit), 32));
  // A width of 8 wraps instead: bit 9 becomes bit 1, mask 2.
  record.blinkSetBitMask = bitOf(hexNumber(blinkSetBit), 8);
  record.blinkSetBitInvert = hexNumber(blinkSetBitInvert);
  record.blinkGetBitInvert = hexNumber(blinkGetBitInvert);
  // Asks whether the texts are present, not what they say, so an inversion of "0" counts and a
  // missing one rules blinking out.
  record.blinkCapable =
      !blinkGetBit.empty() && !blinkSetBit.empty() && !blinkSetBitInvert.empty() && !blinkGetBitInvert.empty();
  // Also tells loadRecord that the record has been read.
  record.hasDescription = !desc.empty();
  return record;
}

}  // namespace

UID_DeviceOperations::UID_DeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                                           boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                           boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                                           boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : ConfiguredDeviceOperations(std::move(xmcOperationsFactory), std::move(smbiosTableOperations),
                                 std::move(sysConfFileReader)),
      ipmiOperationsFactory_(std::move(ipmiOperationsFactory)) {
  dbg::traceEntry(className, "thermalbench::UID_DeviceOperations::UID_DeviceOperations");
  // The parameter was moved into the base class, so the member has to be used from here on.
  xmcOperations_ = xmcOperationsFactory_->create();
  ipmiOperations_ = ipmiOperationsFactory_->create();
  // The operations' own want of a transport too: without it a command would only meet a null path.
  setUpStatus_ = ipmiSetUpStatus(*ipmiOperationsFactory_, ipmiOperations_);
  dbg::traceExit(className, "thermalbench::UID_DeviceOperations::UID_DeviceOperations");
}

UID_DeviceOperations::~UID_DeviceOperations() = default;

Status UID_DeviceOperations::getUID_Name(std::string& name) {
  return tracedStatus(className, "getUID_Name", __PRETTY_FUNCTION__, [&](Status&) {
    // When the configuration cannot be read, the assignment is not reached and name keeps the
    // caller's value; the failure comes back as an event.
    name = apparatus("UID")("desc");
    if (name.empty()) name = "Not available";
  });
}

Status UID_DeviceOperations::getUID_DeviceRecord(UID_DeviceRecord& record) {
  return tracedStatus(className, "getUID_DeviceRecord", __PRETTY_FUNCTION__, [&](Status&) {
    const Apparatus uid = apparatus("UID");
    const std::string desc = uid("desc");
    if (desc.empty()) return;
    record = recordOf(uid, desc);
    // The copy spares blinkState and isOn a read of their own. When loadRecord passes record_
    // itself, this is a self-assignment.
    record_ = record;
  });
}

void UID_DeviceOperations::loadRecord() {
  // Without a "desc" the flag stays false, so each call looks again and record_ keeps its
  // defaults.
  if (!record_.hasDescription) getUID_DeviceRecord(record_);
}

Status UID_DeviceOperations::blinkState(bool blink) {
  unsigned char input = 0;
  const auto work = [&](Status& status) {
    loadRecord();
    const std::uint32_t mask = record_.blinkSetBitMask;
    // Active low when inverted: the bit is cleared to start the blinking.
    const std::uint32_t bits = blink == (record_.blinkSetBitInvert == 0) ? mask : 0;
    append(status, rewriteOutputByte(*xmcOperations_, record_.togglePort & 0xFF, [&](std::uint8_t byte) {
             return static_cast<std::uint8_t>((byte & ~mask) | bits);
           }));
    // Read even when the output byte could not be, since append collects events and does not stop
    // the work.
    append(status, xmcOperations_->readGPI_ByteAt(record_.statusPort & 0xFF, input));
  };
  const auto check = [&](Status& result) {
    const bool bitSet = (input & record_.blinkGetBitMask) == record_.blinkGetBitMask;
    // With inversion a clear bit means blinking: mask 0x02 and input 0x00 give false != true, so
    // true.
    const bool blinking = bitSet != (record_.blinkGetBitInvert != 0);
    // A stop is checked as well as a start: the LED must then be steady.
    if (blinking != blink) result.emplace_back(unexpectedBlinkEvent, failureCategory);
  };
  return tracedStatus(className, "blinkState", __PRETTY_FUNCTION__, work, check);
}

Status UID_DeviceOperations::setState(unsigned char state) {
  return tracedStatus(className, "setState", __PRETTY_FUNCTION__, [&](Status& status) {
    status = setUpStatus_;
    // A set-up with information events alone passes, and the command's own result then replaces
    // those events.
    if (containsFailure(status)) return;
    status = ipmiOperations_->setUID_DeviceState(uidLedType, state);
  });
}

Status UID_DeviceOperations::isOn(bool& on) {
  unsigned char input = 0;
  const auto work = [&](Status& status) {
    on = false;
    loadRecord();
    append(status, xmcOperations_->readGPI_ByteAt(record_.statusPort & 0xFF, input));
  };
  // An input byte that could not be read counts as 0.
  const auto decide = [&](Status&) {
    // A failed read thus gives off for a plain bit and on for an inverted one, along with its
    // event, so a caller has to look at the Status before using the value.
    on = ((input & record_.statusBitMask) == record_.statusBitMask) != record_.statusInvert;
  };
  return tracedStatus(className, "isOn", __PRETTY_FUNCTION__, work, decide);
}

}  // namespace thermalbench
