// For the tests: a test run the way a runTest command carrying parameter values runs it. The outcome is
// "passed", "false" (the run returned false) or the failure's caption and text.
#pragma once

#include <map>
#include <string>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

namespace parameterrun {

inline std::string Run(Test& test, const std::map<std::string, std::string>& values) {
  std::string command = "<runTest";
  for (const auto& [name, value] : values) command += " " + name + "=\"" + value + "\"";
  XmlObject xml(command + "/>");
  test.ResetParameters();
  for (Parameter* p : test.GetParameters().Items()) p->SetValue(xml.getAttribute(p->GetName()));
  try {
    return test.DoRun(xml) ? "passed" : "false";
  } catch (const ZunError& e) {
    return e.caption + (e.text.empty() ? "" : ": " + e.text);
  }
}

}  // namespace parameterrun
