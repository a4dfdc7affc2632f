// Failures that travel through the system as values: a warning (caption key and detail), an error (with
// error code, repair action and seed) and a front-end error (an error without seed, for bad commands and
// parameters). They are thrown by value, caught by reference and rendered as XML elements.
//
// The front-end error catalogs ("<module>.err.xml") map (device class, test, caption) to a translated
// caption, an error code and a repair text; they are loaded beside the message catalogs and rewrite an
// error only while localisation is on.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/text/translator.h"

class XmlObject;

class ZunWarning {
 public:
  ZunWarning(const std::string& caption, const std::string& text);
  ZunWarning(const ZunWarning& other) = default;
  ZunWarning& operator=(const ZunWarning& other) = default;
  // A new "warning" element: the translated caption as attribute, the detail as text.
  virtual std::unique_ptr<XmlObject> toXml() const;
  virtual ~ZunWarning();
  // toXml written as XML text.
  std::string toString() const;

  std::string caption;
  std::string text;
};

std::ostream& operator<<(std::ostream& stream, const ZunWarning& warning);

class ZunError : public ZunWarning {
 public:
  ZunError(const std::string& caption, const std::string& text, const std::string& seed);
  ZunError(const ZunError& other) = default;
  ZunError& operator=(const ZunError& other) = default;
  // An "error" element: caption, the time of rendering, errorCode and Seed (each only when not
  // empty), the detail as text and a last child "repairAction" when there is one.
  std::unique_ptr<XmlObject> toXml() const override;
  ~ZunError() override;
  virtual const char* getElementName() const;
  // Rewrites caption, code and repair action from the error catalogs (see ::applyErrorTable).
  void applyErrorTable(const std::string& category, const std::string& operation);

  std::string errorCode;
  std::string repairAction;
  std::string seed;
};

class FrontendError : public ZunError {
 public:
  FrontendError(const std::string& caption, const std::string& text);
  FrontendError(const FrontendError& other) = default;
  FrontendError& operator=(const FrontendError& other) = default;
  ~FrontendError() override;
};

// ---- error tables ----

struct ErrorTableEntry {
  const LocalizedEntry* message = nullptr;
  const LocalizedEntry* repair = nullptr;
  std::string code;
  std::string messageText() const { return localizedEntryText(message); }
  std::string repairText() const { return localizedEntryText(repair); }
};

struct ErrorTableTest {
  std::string name;
  // Keyed by the message entry's key; an entry without a message (false, "") orders first.
  std::map<std::pair<bool, std::string>, ErrorTableEntry> entries;
  const ErrorTableEntry* findEntry(const std::string& messageKey) const;
};

struct ErrorTableSection {
  std::string name;
  std::map<std::string, ErrorTableTest> tests;
  const ErrorTableTest* findTest(const std::string& testName) const;
};

// Empties the tables and switches them on; initLocalization calls it.
void resetErrorTables();
// Reads "<base>.err.xml" from the current directory; does nothing while the tables are off. A missing or
// empty file adds nothing; one that is not well-formed throws the reader's error.
void loadErrorTable(const std::string& baseName);
// The section of a device class; null while the tables are off or when there is none.
const ErrorTableSection* findErrorTableSection(const std::string& className);
// The class's section (else "frontEnd"), its operation's test (else that section's "frontEnd"), the
// entry of the error's caption: its message, code and repair replace the error's when not empty.
void applyErrorTable(ZunError& error, const std::string& category, const std::string& operation);
// Every reference to one string entry is made to refer to another (a placeholder replaced by a real
// translation).
void redirectErrorTableReferences(const LocalizedEntry* from, const LocalizedEntry* to);
// Back to the state at program start (tables off); for tests only, through the translator's reset.
void deactivateErrorTables();
