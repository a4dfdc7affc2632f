// Installs the check that every reply of the agent in these tests is well-formed XML.
#include <gtest/gtest.h>

#include "agent_harness.h"
#include "wellformed.h"

namespace {

void checkReply(const std::string& input, const agenttest::RunResult& result) {
  // A run that answers nothing on standard output (a job process's own output goes elsewhere) has
  // nothing to read.
  if (result.out.empty()) return;
  const std::string problem = testsupport::wellFormedProblem(result.out);
  EXPECT_TRUE(problem.empty()) << "reply not well-formed: " << problem << "\ncommand: " << input.substr(0, 200)
                               << "\nreply: " << result.out.substr(0, 2000);
}

const bool installed = [] {
  agenttest::replyCheck() = checkReply;
  return true;
}();

}  // namespace
