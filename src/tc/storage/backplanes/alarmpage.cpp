/*
 * Holds one alarm page as raw bytes, reduces it to a single alarm code and lists which sensors are
 * present as XML properties.
 */
#include "tc/storage/backplanes/alarmpage.h"

#include <cstring>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"

using namespace scsibackplane;

// The caller must supply at least a full page, since the whole array is copied without a length
// check.
AlarmPage::AlarmPage(const std::uint8_t* received) { std::memcpy(bytes.data(), received, bytes.size()); }

void AlarmPage::Serialize(ptstream& stream, bool storing, std::int32_t) {
  for (std::uint8_t& b : bytes) {
    if (storing)
      stream.output().writeByte(b);
    else
      b = stream.input().readByte();
  }
}

// An object of another class leaves the page unchanged.
void AlarmPage::Assign(const Persistent& other) {
  const auto* page = dynamic_cast<const AlarmPage*>(&other);
  if (page && page != this) bytes = page->bytes;
}

// The first match wins, so a fan failure hides an open side panel reported with it. The door and
// supply bits count only when that part is present.
int AlarmPage::Evaluate() const {
  if (bit(alarmBits, 0) || bit(alarmBits, 4) || (bytes[alarmFan] & 0x03)) return fanFailure;
  if (bit(alarmBits, 1) || (bytes[alarmTemperature] & 0x03)) return overTemperature;
  if (bit(alarmBits, 2) && HasDoorSensor()) return sidePanelOpen;
  if (bit(alarmBits, 3) && HasRedundantPowerSupply()) return redundantSupplyFault;
  return noAlarm;
}

void AlarmPage::ToXml(XmlObject& element, bool) {
  const struct {
    const char* name;
    bool present;
  } sensors[] = {{"Temperature Sensor", HasTemperatureSensor()},
                 {"Fan Sensor", HasFanSensor()},
                 {"Redundant Power Supply", HasRedundantPowerSupply()},
                 {"Door Sensor", HasDoorSensor()}};
  for (const auto& s : sensors)
    addProperty(element, s.name, getLocalizedString(s.name), getLocalizedString(s.present ? "Present" : "Absent"));
}

ZUN_REGISTER_PERSISTENT(AlarmPage);
