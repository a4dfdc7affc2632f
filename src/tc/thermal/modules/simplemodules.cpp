/*
 * Answers commands without acting on their content: each run traces the command with its password
 * attributes masked, then throws or returns a fixed text. The cancel module's caller gets an
 * exception, the callers of the other two a result string.
 */
#include "tc/thermal/modules/simplemodules.h"

#include <ostream>

#include "common/text/debugoutput.h"
#include "tc/thermal/debug/debugstreams.h"

std::string PellixTC_CancelTestModule::run(const std::string& command) {
  dbg::traceStream(0) << "PellixTC_CancelTestModule::run called with xmlCommand=" << std::endl
                      << maskPasswordAttributes(command) << std::endl;
  // The exception is the whole answer, so no ending trace follows the first one.
  throw Canceled();
}

std::string PellixTC_GetDiagVersionModule::run(const std::string& command) {
  dbg::traceStream(0) << "PellixTC_GetDiagVersionModule::run beginning with xmlCommand=" << std::endl
                      << maskPasswordAttributes(command) << std::endl;
  // One string is both traced and returned, so the two cannot differ.
  const std::string result = "<diagVersion>4.20.1001A (x86_64)</diagVersion>";
  dbg::traceStream(0) << "PellixTC_GetDiagVersionModule::run ending, returning:" << std::endl << result << std::endl;
  return result;
}

std::string PellixTC_StubModule::run(const std::string& command) {
  dbg::traceStream(0) << "PellixTC_StubModule::run beginning with xmlCommand=" << std::endl
                      << maskPasswordAttributes(command) << std::endl;
  dbg::traceStream(0) << "PellixTC_StubModule::run ending, returning fixed response: <PellixTC_StubModuleDummyResult/>"
                      << std::endl;
  return "<PellixTC_StubModuleDummyResult/>";
}
