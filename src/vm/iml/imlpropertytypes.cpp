/*
 * Builds the whole set of property types from constant tables and keeps them, in the order made,
 * in one vector that lookup, listing and destruction all walk. Structures and shared properties
 * come late in the constructor because they refer to types already kept. Type names may repeat, so
 * lookup counts matches and takes an occurrence. A file-level pointer holds the table whose
 * constructor finished last, until that table is destroyed.
 */
#include "vm/iml/imlpropertytypes.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace {

// Not owned here. The constructor sets it as its last step, and only the destructor of the table
// it points to puts it back to null.
IMLPropertyTypes* current = nullptr;

// One row makes one EnumMetaDataImpl. Row order matters where a name repeats: the "Zone Type" with
// 17 items stands before the one with two, so a plain Find("Zone Type") gets the long one and
// occurrence 2 the short one.
struct EnumRow {
  const char* name;
  // Position and value are separate numbers: "YesNo Type" lists 1 "Yes" before 0 "No", so option 0
  // is "Yes" while value 0 reads "No".
  std::initializer_list<std::pair<int32_t, const char*>> items;  // in item order
};

// The enumerations in the order they are made; texts as the log shows them. The tables are constants,
// laid down at build time rather than built by every process at start.
constexpr EnumRow enumerations[] = {
    {"Chassis Type",
     {{1, "Main system or external slots"}, {2, "External storage"}, {3, "Internal storage"},
      {4, "Blade Chassis"}, {5, "Distributive Power System"}}},
    {"WVT Board Type",
     {{138, "WVT Upper"}, {140, "WVT Lower"}}},
    {"Severity Type",
     {{0, "OK"}, {2, "Info"}, {3, "Popup"}, {6, "Repaired"}, {9, "Caution"}, {15, "Failed"}}},
    {"Zone Type",
     {{0, "System"}, {1, "System Board"}, {2, "I/O board"}, {3, "CPU"}, {4, "Memory"}, {5, "Storage"},
      {6, "Removable Media Bay"}, {7, "Power Supply Bay"}, {8, "Ambient"}, {9, "Chassis"},
      {10, "Bridge Board"}, {11, "Management Board"}, {12, "Backplane"}, {13, "Network Slot"},
      {14, "Blade Slot"}, {15, "Virtual Slot"}, {255, "Unknown"}}},
    {"Action Type",
     {{0, "Remove"}, {1, "Insert"}, {2, "Unlock"}, {3, "Lock"}}},
    {"Status Type",
     {{0, "Bus Fault"}, {2, "Power Fault"}, {2, "Non-Redundant"}, {3, "Online"}}},
    {"Config Change Type",
     {{0, "Add"}, {1, "Remove"}}},
    {"Inadequate Power Reason",
     {{0, "Lost redundant power"}, {1, "Not enough power"}, {2, "Management Board"},
      {3, "No power management board (No Vimber found)"}}},
    {"Rack Infrastructure Change Type",
     {{1, "Rack Name Changed"}, {2, "Chassis Name Changed"}, {3, "Service Changed"},
      {4, "Rack Name Conflict"}, {5, "Rack Unique ID Changed"}, {7, "LAN Settings Changed"},
      {8, "UID LED State Changed"}}},
    {"Cpu Correctable Type",
     {{1, "ECC Cache"}}},
    {"CPU Correctable Type Tray",
     {{1, "Upper Tray"}, {2, "Lower Tray"}}},
    {"Cpu Non-Correctable Type",
     {{7, "Proc Parity"}, {14, "P5 IPERR"}, {15, "P5 APERR"}, {16, "P5 IEERR"}, {17, "P5 AP Check"},
      {18, "CPU Local"}}},
    {"Cpu Non-Correctable Type",
     {{1, "Wrong Type"}, {2, "Wrong Revision"}, {3, "General Fault"}, {4, "Out Of Resources"},
      {5, "No Adapter"}, {6, "Unsupported Device"}, {7, "Wrong Bus Frequency"},
      {8, "PCIX Mode Incompatible"}, {9, "PCIX Frequency Incompatible"}}},
    {"Power Supply Error Type",
     {{255, "No Error"}, {0, "General Failure"}, {1, "Bist Failure"}, {2, "Fan failure"},
      {5, "EProm Failure"}, {6, "VREF Failed"}, {7, "DAC Failed"}, {8, "RAM Test Failed"},
      {9, "Voltage Channel Failed"}, {12, "Giveup On Startup"}, {13, "NVRAM Invalid"},
      {14, "Calibration Table Invalid"}, {15, "Power Cord Not Connected or Power Source Fault"}}},
    {"Converter Type",
     {{1, "Processor"}, {2, "PCI Bus"}, {3, "IO"}}},
    {"AC Voltage Type",
     {{1, "Over Voltage"}, {2, "Under Voltage"}, {3, "Line Hit"}, {4, "Brown Out"}, {5, "Power Loss"}}},
    {"Power Module Error Type",
     {{0, "General Failure"}}},
    {"Shutdown Cause Type",
     {{1, "Fan"}, {2, "Overheat"}, {129, "Abort"}, {130, "Fan Abort"}, {131, "Temp Abort"},
      {133, "Software Power Down"}, {134, "ASR Shutdown"}}},
    {"YesNo Type",
     {{1, "Yes"}, {0, "No"}}},
    {"Fan Speed Type",
     {{0, "Unknown"}, {1, "Normal"}, {2, "High"}, {3, "Off"}}},
    {"Power Load Balancing Side",
     {{1, "Power Bus A"}, {2, "Power Bus B"}}},
    {"DC Power Problem Side",
     {{0, "Power Bus A"}, {1, "Power Bus B"}}},
    {"Power Subsystem Misconfigured Type",
     {{1, "Load Balancing Wire Missing"}, {2, "Too Many Compressors in Rack"},
      {3, "Improperly Populated Power Bank"}, {4, "DC-to-DC Configuration Invalid"}}},
    {"Location Types",
     {{0, "Location N/A"}, {1, "Left"}, {2, "Right"}}},
    {"Blower Problem",
     {{1, "Blower 1"}, {2, "Blower 2"}}},
    {"Ethernet Switch\tProblem Type",
     {{1, "Powering Up"}, {2, "Micro-controller fault"}, {3, "Power fault"}, {4, "Over current"},
      {5, "Fan 1 failed or removed"}, {6, "Temp caution"}, {7, "Temp failed"},
      {8, "RJ45 module missing"}, {9, "Fan 2 failed or removed"}}},
    {"Power Bus Bar Side",
     {{1, "Bus Bar A"}, {2, "Bus Bar B"}}},
    {"Network Slot Type",
     {{1, "Left side"}, {2, "Right side"}}},
    {"Zone Type",
     {{13, "Network switch"}, {14, "Server blade"}}},
    {"Rack Topology Error Type",
     {{1, "Invalid cabling"}, {2, "Invalid power zone"}}},
    {"Power Request Denied Reason",
     {{1, "Not enough power"}, {2, "Electronic Keying or I/O Configuration Error"}}},
    {"Socket Disable Cause",
     {{1, "Side Band Access"}, {2, "Access Failure"}, {3, "SKU Mismatch"}, {4, "Unsupported SKU"},
      {5, "SKU Mismatch"}, {6, "Unsupported SKU"}, {7, "Bootcode Timeout"}, {8, "CPU Link Training"},
      {9, "WJF Link Training"}, {10, "Other"}, {11, "WVT Access Failure"}, {12, "Communication Failure"},
      {13, "Already Disabled"}, {14, "Not Installed"}}},
    {"Socket IO Error",
     {{0, "Main IO Board"}, {1, "Sub IO Board"}, {2, "Small Form Factor Board"}}},
    {"Power Fault",
     {{32, "3.3V Link"}, {16, "2.5V"}, {8, "1.8V WVT1"}, {4, "1.8V WVT0"}, {2, "1.2V WVT1"},
      {1, "1.2V WVT0"}}},
    {"Reset Error Type",
     {{16, "HW Exception"}, {8, "BPB Reset"}, {4, "OPB Reset"}, {2, "SRAM Parity Set"}, {1, "WDT Reset"}}},
    {"CPU SKU Unsupported Map",
     {{1, "Upper CPU 1"}, {2, "Upper CPU 2"}, {4, "Upper CPU 3"}, {8, "Upper CPU 4"}}},
    {"Link Status",
     {{2, "Fast Mode, Reduced Width"}, {3, "Failed Fast Mode Training"},
      {4, "Failed Slow Mode Training"}}},
    {"Link Status",
     {{2, "Link Trained in, Reduced Width"}, {3, "Link Failed To Train"}}},
    {"Error Path ID",
     {{1, "Storage controller to external storage box"}, {2, "Storage controller to internal device"},
      {3, "Storage controller to onboard expander"}, {4, "Onboard expander to external storage box"},
      {5, "Onboard expander to internal device"}, {6, "Storage box to storage box"},
      {7, "Storage box to bay in storage box"}, {8, "Storage controller to switch expander"},
      {9, "Switch expander to storage box"}}},
};

struct MemberRow {
  // Counted from the start of the structure, not of the entry: a Chassis placed at byte 40 has its
  // Chassis Port at 40 + 2 = 42.
  uint32_t offset;
  const char* name;
  // Looked up with Find at occurrence 1, so a repeated name here means the type made first.
  const char* type;
};

struct StructRow {
  const char* name;
  std::initializer_list<MemberRow> members;
};

constexpr StructRow structures[] = {
    {"Chassis", {{0, "Chassis Type", "Chassis Type"}, {1, "Chassis Id", "Byte"}, {2, "Chassis Port", "Byte"}}},
    {"WVT Board", {{0, "WVT Board", "WVT Board Type"}}},
    {"Memory Single Entry", {{0, "Module", "Byte"}, {1, "Slot", "Byte"}}},
};

}  // namespace

// Each type goes through Keep, so its place in the vector follows the order of these statements.
// GetTypes shows that order, and Find numbers types of one name by it.
IMLPropertyTypes::IMLPropertyTypes() {
  byteType = Keep(new IntegerMetaDataImpl("Byte", 0, 255));
  wordType = Keep(new IntegerMetaDataImpl("Word", 0, 65535));
  // All 32 bits set, as the signed field holds it.
  doubleWordType = Keep(new IntegerMetaDataImpl("DoubleWord", 0, static_cast<int32_t>(0xFFFFFFFFu)));
  for (const EnumRow& row : enumerations) {
    // EnumMetaDataImpl is given no length, so the null pointer pushed after the items marks the
    // end of the array. The vector itself lasts for one pass of the loop only.
    std::vector<EnumEntry*> entries;
    for (const auto& [value, text] : row.items) entries.push_back(new EnumEntry{text, value});
    entries.push_back(nullptr);
    Keep(new EnumMetaDataImpl(row.name, entries.data()));
  }
  stringType = Keep(new StringMetaDataImpl);
  timeStampType = Keep(new TimeStampMetaDataImpl);
  // Must follow the enumerations: Find sees only what has been kept so far, and "Chassis" needs
  // "Chassis Type" just as "WVT Board" needs "WVT Board Type".
  for (const StructRow& row : structures) {
    auto* structure = Keep(new StructMetaDataImpl(row.name));
    for (const MemberRow& member : row.members)
      structure->AddProperty(
          new PropertyMetaDataImpl(Find(member.type), member.name, new IntMapper<unsigned char>(member.offset)));
  }
  // These stay out of the types vector, so GetCount leaves them out and the destructor deletes
  // them in a loop of its own. Their offsets count from the start of the entry, with the two time
  // stamps six bytes apart at 24 and 30.
  shared = {new PropertyMetaDataImpl(Find("Severity Type"), "Severity", new IntMapper<unsigned char>(19)),
            new PropertyMetaDataImpl(byteType, "Count", new IntMapper<unsigned char>(36)),
            new PropertyMetaDataImpl(timeStampType, "InitialUpdate", new TimeStampMapper(24)),
            new PropertyMetaDataImpl(timeStampType, "LastUpdate", new TimeStampMapper(30))};
  // Set last, so a throw from a lookup above leaves the previous table current.
  current = this;
}

IMLPropertyTypes::~IMLPropertyTypes() {
  // An older table must not clear the pointer to a newer one. Nothing is restored the other way:
  // destroying the current table leaves null even while an older one is alive.
  if (current == this) current = nullptr;
  for (PropertyMetaDataImpl* property : shared) delete property;
  for (MetaData* type : types) delete type;
}

IMLPropertyTypes* IMLPropertyTypes::Current() { return current; }

// Walks the vector from the front; ++seen runs only when the name matches. For "Zone Type" with
// occurrence 2 the first match makes seen 1 and is passed over, the second makes it 2 and is
// returned. An occurrence of 0 or below never matches and ends in the throw.
MetaData* IMLPropertyTypes::Find(const std::string& name, int occurrence) const {
  int seen = 0;
  for (MetaData* type : types)
    if (type->GetName() == name && ++seen == occurrence) return type;
  throw std::out_of_range("No property type \"" + name + "\"");
}

Enumeration<MetaData*>& IMLPropertyTypes::GetTypes(Enumeration<MetaData*>& out) const {
  out.Attach(new SimpleContainerEnum<std::vector<MetaData*>>(types));
  return out;
}
