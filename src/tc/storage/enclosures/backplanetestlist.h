// The tests every SAS backplane offers: one table of its enclosure tests (name, class, catalog texts,
// NVRAM part, whether the test is told the backplane's enclosure), read in order, plus the flash-part
// test a discovered backplane may offer first. Every row's class is built; one the list cannot make is
// left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QaciDevice;
class Test;

struct BackPlaneTestRow {
  const char* name;
  const char* className;
  const char* caption;      // null: the class's own
  const char* description;  // null: the class's own
  std::uint8_t part = 0;    // the NVRAM part, or the resource writer's
  // The LED and display tests' numbers.
  std::uint8_t a = 0, b = 0, c = 0, d = 0;
  bool setsIndex = true;

  // The texts translated, or empty for the class's own.
  std::string Caption() const;
  std::string Description() const;
};

// What a backplane's tests are built with; the texts are empty in the catalog.
struct BackPlaneTestArgs {
  QaciDevice* controller = nullptr;
  std::uint16_t enclosureIndex = 0;
  std::string wwid;
  std::string macAddress;
};

// The 37 enclosure tests, in order.
const std::vector<BackPlaneTestRow>& backPlaneTests();
// The flash-part test's row.
const BackPlaneTestRow& flashPartTest();
// Whether a backplane offers the flash-part test: discovered, not an expander card, "./flashpart"
// readable.
bool offersFlashPart(bool catalogRequested, bool isExpanderCard);
// The test of a row, or null when its class is not in this build.
Test* createBackPlaneTest(const BackPlaneTestRow& row, const BackPlaneTestArgs& args);

// A new test told the backplane's enclosure where its row says so: `return withIndex(new X(...), row, args);`.
template <class T>
T* withIndex(T* test, const BackPlaneTestRow& row, const BackPlaneTestArgs& args) {
  if (row.setsIndex) test->SetEnclosureIndex(args.enclosureIndex);
  return test;
}
