#include "common/process/statedamage.h"

#include <vector>

#include "common/text/zunerror.h"
#include "common/xml/xmldocument.h"
#include "platform/machine/keyed_state.h"

void forgetStateDamage() { platform::sim::takeStateRefusals(); }

std::string withStateDamageNamed(std::string result) {
  const std::vector<std::string> refusals = platform::sim::takeStateRefusals();
  if (refusals.empty()) return result;
  xml::XmlElement root;
  try {
    root.parseString(result, false);
  } catch (const std::exception&) {
    return result;
  }
  std::vector<xml::XmlElement*> tests;
  // A diagnosis judges the device from the same state a test reads: one on state it never saw would pass,
  // or fail in hardware words (a power supply's communication error).
  if (root.getName() == "testResult" || root.getName() == "diagnosisResult") tests.push_back(&root);
  for (xml::XmlElement* child : root.childElements())
    if (child->getName() == "testResult") tests.push_back(child);
  if (tests.empty()) return result;
  for (xml::XmlElement* test : tests) {
    test->setAttribute("currentState", "failed");
    for (const std::string& refusal : refusals) {
      xml::XmlElement error;
      error.parseString(ZunError("Damaged machine state", refusal, "").toString(), false);
      test->appendElement(error);
    }
  }
  return root.toString();
}
