// The tests an array controller offers: one table of every test the controller may get (name, class,
// catalog texts, arguments, and the condition under which discovery creates it), read in order. Every
// row's class is built; one the list cannot make is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QaciDevice;
class Test;

// What the list's conditions read of a controller.
struct QaciTestFacts {
  bool Q = false, V = false, K = false, S = false, G = false, E = false, D = false;
  bool driverAttached = false;
  bool superCap = false;
  std::uint16_t installedMemory = 0;
  std::uint16_t totalMemory = 0;
  bool drivesPresent = false;
  std::string wwName;

  static QaciTestFacts Of(const QaciDevice& controller);
  // Whether the main block (the controller's own tests) is entered in discovery.
  bool HasMainBlock() const { return Q || V || K || S || G; }
};

enum class QaciTestWhen {
  Always,
  DriverAttached,
  CacheMemory,  // installed memory, or D with total memory
  InstalledMemory,
  SorV,
  NotG,
  SorG,
  G,
  K,
  V,
  KorG,
  NeitherKnorG,
  BatteryKorG,  // K or G without a super-capacitor cache
  FlashKorG,    // K or G with one
  LoadKorG,     // no super-capacitor, K or G
  LoadE,        // no super-capacitor, E
  Drives,
  DrivesKorG,
  DrivesNeitherKnorG,
};

struct QaciTestRow {
  const char* name;
  const char* className;
  const char* caption;      // null: the class's own
  const char* description;  // null: the class's own
  // The class's numbers: NVRAM code, diagnostic group and sub-test, kind, I2C address, LED sub-tests.
  std::uint16_t a = 0, b = 0, c = 0, d = 0;
  QaciTestWhen when = QaciTestWhen::Always;
  bool inCatalog = true;
  bool mainBlock = true;
};

// Every row, in catalog order.
const std::vector<QaciTestRow>& qaciControllerTests();
// The rows a controller with these facts gets, in order (catalog: the prototype's rows).
std::vector<const QaciTestRow*> plannedQaciTests(const QaciTestFacts& facts, bool catalogRequested);
// The test of a row, or null when its class is not in this build.
Test* createQaciTest(const QaciTestRow& row, QaciDevice* controller, const QaciTestFacts& facts);
