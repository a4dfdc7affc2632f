// The processor's DNS name against the one it should carry: "XMC" (on the other maker's servers "BMC")
// followed by the unit's serial number from "sn.txt" or "diaginfo.ini", or a name scanned from its tag.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class ConfirmDnsNameTest : public QrbTest<ConfirmDnsNameTest> {
 public:
  static constexpr const char* className = "ConfirmDnsNameTest";
  ConfirmDnsNameTest() = default;
  explicit ConfirmDnsNameTest(Device* device);
  ConfirmDnsNameTest(const ConfirmDnsNameTest& other) : QrbTest(other) {}

  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // Its scan switch is "1" alone: "true" would be read as no, so the check keeps refusing it.
  bool ReadsTrueWord(const std::string& parameter) const override { return parameter != "scan"; }
  virtual std::string GetDnsName();
  // The candidate begins with the prefix (any case) and equals the DNS name but for letter case.
  static bool MatchesDnsName(const std::string& candidate, const std::string& dnsName, const std::string& prefix);

 private:
  BooleanParameter readFromIniParameter;
};
