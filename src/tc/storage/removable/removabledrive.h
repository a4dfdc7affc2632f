// What the optical, diskette and Zip drives share: the identify block in the persistent state, the
// capacity text of a drive that may hold no medium, and the tests made by class name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Device;
class Test;
class XmlObject;
class ptstream;
struct StorageTestRow;

namespace removabledrive {

inline constexpr std::size_t identifyBytes = 512;

// A count then the bytes; a stored count other than 512 is refused whole.
void serializeIdentify(ptstream& stream, bool storing, std::uint8_t* identify);
// "Media Not Installed" for no bytes, else the size in Mbytes or Gbytes.
std::string capacityText(std::uint64_t bytes);
// The same with the megabytes divided in double before they are held in single precision (the Zip and
// cartridge drives).
std::string capacityTextDividedInDouble(std::uint64_t bytes);
// The row's test for the drive, translated captions (empty keeps the test's own); null when the class
// is not in this build.
Test* makeTest(const StorageTestRow& row, Device& drive);
// Adds the test and its catalog entry; a test whose class is missing is skipped.
void addWithXml(Device& drive, Test* test, XmlObject& element);
// The catalog's prototypes: "cdrom", "Diskette" and "IdeZipDrive".
Device* cdromPrototype();
Device* floppyPrototype();
Device* zipPrototype();
// The identify string of `words` words from word `first`.
std::string identifyText(const std::uint8_t* identify, int first, int words);

}  // namespace removabledrive
