// The memory part-number rules: each rule recognises a family of DIMMs by bytes of their SPD image (and
// optionally by the processor vendor, the management processor's generation, the machine id and the
// branded-module marker) and names the family's description, spare part number and caption suffix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/xml/xmlobject.h"

class PartNumberList {
 public:
  PartNumberList() = default;
  virtual ~PartNumberList() = default;
  PartNumberList(const PartNumberList&) = delete;
  PartNumberList& operator=(const PartNumberList&) = delete;

  // "MemorySpareParts.xml" in the current directory, else its scrambled form "MemorySpareParts.dat",
  // else an empty document.
  virtual XmlObject LoadRuleDocument();
  // True when the document's root is "SparePartDimmDeviceList"; it then becomes the rule document.
  bool Load();
  // Clears the six results and lets the first matching rule set them; `image` holds 512 bytes. A check
  // byte whose offset or value is not a number raises parselong's error, led by the rule file's name.
  bool Evaluate(const std::uint8_t* image);

  std::string GetDescription() const { return description; }
  std::string GetAdditionalDimmDescription() const { return additionalDescription; }
  std::string GetSparePartNumber() const { return sparePartNumber; }
  std::string GetAssemblyPartNumber0() const { return assemblyPartNumber0; }
  std::string GetAssemblyPartNumber1() const { return assemblyPartNumber1; }
  std::string GetCaptionExtra() const { return captionExtra; }

  static bool IsDunletModule(const std::uint8_t* image);

 private:
  struct Mode {
    bool ddr3 = false;
    bool ddr4 = false;
  };
  struct Facts {
    std::string processor;
    bool newer = false;
    // Asked only when a rule checks it: a server id the identity cannot read fails those rules alone.
    std::optional<std::string> machineId;
    bool factory = false;
  };
  bool MatchesCheckBytes(const XmlObject& rule, const std::uint8_t* image, Mode& mode) const;
  bool MatchesConditions(const XmlObject& rule, const std::uint8_t* image, Facts& facts) const;
  void TakeResults(const XmlObject& rule);

  XmlObject rules;
  // The machine's facts, asked once per list: each is a walk of the firmware tables or an exchange
  // with the management processor, and none changes while the modules are evaluated.
  std::optional<Facts> facts;
  // The file the rules came from, named in the error of a number that does not parse.
  std::string ruleFileName = "MemorySpareParts.xml";
  std::string description;
  std::string additionalDescription;
  std::string sparePartNumber;
  std::string assemblyPartNumber0;
  std::string assemblyPartNumber1;
  std::string captionExtra;
};

// The first processor vendor the SMBIOS processor structures name, or "".
std::string GetProcessorManufacturer();
std::string ToLowerCopy(const std::string& text);
// Lower-case digits, no prefix, no leading zeros.
std::string FormatInBase(std::uint16_t number, int base);
