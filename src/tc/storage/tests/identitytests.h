// The factory checks that an identity value lies in a range assigned to the maker, listed in a file
// beside the component: `wwidRangeCheckTest` holds a world wide identifier (16 hex digits) to the
// prefixes of ./wwidrange.xml (root `wwidlist`, `wwid` entries: their first 8 characters), and
// `macRangeCheckTest` a MAC address (12 hex digits) to the blocks of ./macrange.xml (root `maclist`,
// `mac` entries written as octets with separators: their first three octets). The value is the one its
// creator read, or the controller's own world wide name. The file is read on every run.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/test.h"

class QaciDevice;

class IdentityRangeTest : public Test {
 public:
  // How the two checks differ.
  struct Kind {
    const char* file;
    const char* root;
    const char* entry;
    std::size_t shortestValue, shortestEntry;
    const char* rootError;
    const char* formatError;
    const char* noMatchError;
  };

  bool LocksDevice() const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetParameters() override {}
  bool DoRun(XmlObject& command) override;

  const std::string& GetValue() const { return m_Value; }
  bool ReadsFromDevice() const { return m_ReadFromDevice != 0; }

 protected:
  IdentityRangeTest(const std::string& name, QaciDevice* controller, const std::string& value, bool readFromDevice,
                    const char* caption, const char* description);
  IdentityRangeTest(const IdentityRangeTest& other) = default;
  virtual const Kind& GetKind() const = 0;
  virtual std::string ActualValue() const;
  // Whether the entry's text, at least the shortest entry long, covers the value.
  virtual bool Matches(const std::string& entry, const std::string& value) const = 0;

  QaciDevice* m_Controller = nullptr;
  std::string m_Value;
  std::uint8_t m_ReadFromDevice = 0;
};

class wwidRangeCheckTest : public IdentityRangeTest {
 public:
  static const Kind kind;
  wwidRangeCheckTest() : wwidRangeCheckTest("", nullptr) {}
  // Reads the controller's world wide name when it runs.
  wwidRangeCheckTest(const std::string& name, QaciDevice* controller);
  wwidRangeCheckTest(const std::string& name, QaciDevice* controller, const std::string& wwid);

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "wwidRangeCheckTest"; }
  Persistent* Clone() const override { return new wwidRangeCheckTest(*this); }

 protected:
  const Kind& GetKind() const override { return kind; }
  std::string ActualValue() const override;
  bool Matches(const std::string& entry, const std::string& value) const override;
};

class macRangeCheckTest : public IdentityRangeTest {
 public:
  static const Kind kind;
  macRangeCheckTest() : macRangeCheckTest("", nullptr, "") {}
  macRangeCheckTest(const std::string& name, QaciDevice* controller, const std::string& mac);

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "macRangeCheckTest"; }
  Persistent* Clone() const override { return new macRangeCheckTest(*this); }

 protected:
  const Kind& GetKind() const override { return kind; }
  bool Matches(const std::string& entry, const std::string& value) const override;
};
