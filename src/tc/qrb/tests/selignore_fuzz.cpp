// The entry-level controller's SEL check over an arbitrary SEL document and ignore list (the input's two
// parts, split at its first NUL byte): damaged documents and rules end the run with an answer, never a
// crash, and a failure is the check's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/qrb/tests/selverifytest.h"

namespace {

class GivenSel : public tevron::SelVerifyTest {
 public:
  GivenSel(std::string sel, std::string rules) : sel_(std::move(sel)), rules_(std::move(rules)) {}
  std::string ReadSel() override { return sel_; }
  std::string LoadIgnoreFile() override { return rules_; }
  bool IsAnalogSensor(std::uint16_t sensorNumber) override { return sensorNumber & 1; }

 private:
  std::string sel_, rules_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  GivenSel test(input.substr(0, split), split == std::string::npos ? std::string() : input.substr(split + 1));
  XmlObject command;
  try {
    test.DoRun(command);
  } catch (const ZunError& error) {
    if (std::strcmp(error.caption.c_str(), "Unfiltered entry found in SEL") != 0) std::abort();
  }
  return 0;
}
