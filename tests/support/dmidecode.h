// Runs the Debian SMBIOS decoders on our bytes and reads what they print, so tests hold our tables and
// our decoding to an independent reading: `dmidecode --from-dump FILE` (plain, or with -u for the raw
// bytes and strings of each structure) and `biosdecode -d FILE` (a memory image whose BIOS area lies at
// F0000h of the file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dmidecode {

struct Record {
  std::uint16_t handle = 0;
  int type = -1;
  int length = 0;
  // The first line after the header ("System Information"); empty in raw output.
  std::string title;
  // "Key: value" lines one tab in, and the lines two tabs in under a key that ends in ":" alone.
  std::map<std::string, std::string> fields;
  std::map<std::string, std::vector<std::string>> lists;
  // Raw output: the formatted area and the strings as printed.
  std::vector<std::uint8_t> data;
  std::vector<std::string> strings;
};

struct Output {
  std::string text;
  // "2.8" from "SMBIOS 2.8 present."
  std::string version;
  std::vector<Record> records;
  // The first record of a type, or null.
  const Record* first(int type) const;
  const Record* byHandle(std::uint16_t handle) const;
};

// True when the program is installed (scripts/setup installs it).
bool installed(const std::string& program);
// The program's standard output with standard error merged (without a final line end); the exit status
// in `status`.
std::string runTool(const std::vector<std::string>& arguments, int* status = nullptr);

// The double-quoted fields of a line, in order (lspci -mm prints a function's class, vendor and device so).
std::vector<std::string> quotedFields(const std::string& line);
Output parse(const std::string& text);
// dmidecode --from-dump FILE [-u].
Output decodeDump(const std::string& dumpFile, bool raw = false);
// Writes the bytes to a file.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// skdump --load of a drive's answers: IDENTIFY DEVICE, SMART READ DATA and READ THRESHOLDS (512 bytes
// each) and whether RETURN STATUS said the thresholds hold, as one blob of tagged sections (a tag, a
// big-endian size, the bytes).
std::string skdumpLoad(const std::vector<std::uint8_t>& identify, const std::vector<std::uint8_t>& smartData,
                       const std::vector<std::uint8_t>& thresholds, bool thresholdsHold);

}  // namespace dmidecode
