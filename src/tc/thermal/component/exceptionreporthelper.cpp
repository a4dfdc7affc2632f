/*
 * Turns a caught failure into an XML "error" element and writes the same caption and message to
 * the trace. Both public methods differ only in where the element comes from and which code it
 * carries; a shared local function fills it in.
 */
#include "tc/thermal/component/exceptionreporthelper.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

// With "frobnicate" as the command, the caption reads "<where>: caught exception from frobnicate".
// An empty command name simply leaves the end blank.
void fill(XML_Element& error, const std::string& where, const std::string& commandName, const std::string& message,
          const char* code) {
  const std::string caption = where + ": caught exception from " + commandName;
  dbg::traceStream(0) << caption << ": " << message << std::endl;
  error.setAttribute("caption", caption);
  error.appendText(message);
  error.setAttribute("errorCode", code);
}

}  // namespace

void PellixTC_ExceptionReportHelper::appendExceptionReport(const std::string& where, const std::string& commandName,
                                                           const std::string& message, XML_Element& parent) {
  fill(*parent.addChild("error"), where, commandName, message, "FAIL002");
}

boost::shared_ptr<XML_Element> PellixTC_ExceptionReportHelper::createExceptionReport(const std::string& where,
                                                                                     const std::string& commandName,
                                                                                     const std::string& message) {
  boost::shared_ptr<XML_Element> error(new XML_ElementStub("error"));
  fill(*error, where, commandName, message, "FAIL001");
  return error;
}
