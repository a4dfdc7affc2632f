// The factory checks that an identity value lies in a range assigned to the maker, listed in a file
// beside the component: `wwidRangeCheckTest` holds a world wide identifier (16 hex digits) to the
// prefixes of ./wwidrange.xml (root `wwidlist`, `wwid` entries: their first 8 characters), and
// `macRangeCheckTest` a MAC address (12 hex digits) to the blocks of ./macrange.xml (root `maclist`,
// `mac` entries written as octets with separators: their first three octets). The value is the one its
// creator read, or the controller's own world wide name. The file is read on every run.
// `VerifyWWIDTest` and `VerifyMacAddressTest` compare what the device reported with what the operator
// types; `VerifyExpanderWWIDTest` holds every expander behind the controller (the test board's left out)
// to the backplane's WWID in all but its last digit; `VerifyWWIDsBetweenBricks` holds the two sides of a
// box to one prefix and to base addresses at least a given distance apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/run/test.h"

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

// Asks for the expected value and compares the stored one with it.
class TypedIdentityTest : public Test {
 public:
  bool LocksDevice() const override { return true; }
  void SetParameters() override {}
  bool DoRun(XmlObject& command) override;

 protected:
  TypedIdentityTest(const std::string& name, Device* device, const char* caption, const char* description);
  TypedIdentityTest(const TypedIdentityTest& other) = default;
  virtual const std::string& Stored() const = 0;
  struct Texts {
    const char* prompt;
    std::size_t shortest;
    const char* invalid;
  };
  virtual const Texts& GetTexts() const = 0;
};

class VerifyWWIDTest : public TypedIdentityTest {
 public:
  VerifyWWIDTest() : VerifyWWIDTest(nullptr, "") {}
  VerifyWWIDTest(Device* device, const std::string& wwid);
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VerifyWWIDTest"; }
  Persistent* Clone() const override { return new VerifyWWIDTest(*this); }
  const std::string& GetWWID() const { return m_WWID; }

 protected:
  const std::string& Stored() const override { return m_WWID; }
  const Texts& GetTexts() const override;

 private:
  Device* m_Controller = nullptr;
  std::string m_WWID;
};

class VerifyMacAddressTest : public TypedIdentityTest {
 public:
  VerifyMacAddressTest() : VerifyMacAddressTest(nullptr, "") {}
  VerifyMacAddressTest(Device* device, const std::string& mac);
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VerifyMacAddressTest"; }
  Persistent* Clone() const override { return new VerifyMacAddressTest(*this); }
  const std::string& GetMacAddress() const { return m_MacAddress; }

 protected:
  const std::string& Stored() const override { return m_MacAddress; }
  const Texts& GetTexts() const override;

 private:
  std::string m_MacAddress;
};

class VerifyExpanderWWIDTest : public Test {
 public:
  VerifyExpanderWWIDTest() : VerifyExpanderWWIDTest(nullptr, "") {}
  VerifyExpanderWWIDTest(QaciDevice* controller, const std::string& wwid);
  VerifyExpanderWWIDTest(const VerifyExpanderWWIDTest& other)
      : Test(other), m_Controller(other.m_Controller), m_WWID(other.m_WWID) {}

  bool LocksDevice() const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VerifyExpanderWWIDTest"; }
  Persistent* Clone() const override { return new VerifyExpanderWWIDTest(*this); }
  void SetParameters() override {}
  bool DoRun(XmlObject& command) override;
  void CollectExpanderWWIDs();
  void RemoveKazBoardWWIDs();

  const std::vector<std::string>& GetExpanderWWIDs() const { return m_ExpanderWWIDs; }
  const std::vector<std::string>& GetKazBoardWWIDs() const { return m_KazBoardWWIDs; }

 private:
  QaciDevice* m_Controller = nullptr;
  std::string m_WWID;
  std::vector<std::string> m_ExpanderWWIDs, m_KazBoardWWIDs;
};

class VerifyWWIDsBetweenBricks : public Test {
 public:
  VerifyWWIDsBetweenBricks() : VerifyWWIDsBetweenBricks(nullptr) {}
  explicit VerifyWWIDsBetweenBricks(QaciDevice* controller);
  VerifyWWIDsBetweenBricks(const VerifyWWIDsBetweenBricks& other) : Test(other), m_Controller(other.m_Controller) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VerifyWWIDsBetweenBricks"; }
  Persistent* Clone() const override { return new VerifyWWIDsBetweenBricks(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  QaciDevice* m_Controller = nullptr;
  NumericParameter<int> m_BaseAddressDifference;
};
