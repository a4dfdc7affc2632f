#include "tc/thermal/modules/idmodule.h"

#include <exception>
#include <set>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "common/text/debugoutput.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/component/exceptionreporthelper.h"
#include "tc/thermal/component/xmlconverter.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/discovery/discoveryalgorithm.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

const char* const function = "PellixTC_ID_Module::run";

void record(std::vector<EventStatus>& events, const std::string& text, const std::exception& caught) {
  dbg::infoStream() << function << " has caught an exception of type '" << typeid(caught).name()
                    << "' with message of: " << caught.what() << std::endl;
  events.push_back(EventStatus(62, failureCategory) << (UserMessage(186) % text));
}

}  // namespace

std::string PellixTC_ID_Module::run(const std::string& command) {
  dbg::traceStream() << function << " beginning with xmlCommand=\n" << maskPasswordAttributes(command) << std::endl;
  const boost::shared_ptr<XML_Element> root(new XML_ElementStub("idResult"));
  std::string saveFileName;
  PellixTC_XML_Converter().parseID_Command(command, saveFileName);
  std::vector<EventStatus> events;
  PellixTC_UI_Facade facade("Hardware Discovery", stringifier_, eventTable_, callback_, events);
  // Each id reports what this run finds: nothing of an earlier run, and identifiers counted from 1.
  discoveryRepository_.clear();
  identifierGenerator_.reset();
  std::vector<EventStatus> errors;
  try {
    discoveryAlgorithm_.run(facade);
  } catch (const std::exception& e) {
    record(errors, std::string(function) + ": caught exception from discoveryAlgorithm.run() - " + e.what(), e);
  }
  if (!saveFileName.empty()) {
    try {
      const boost::shared_ptr<TextFileAccessor> file =
          fileSystemOperations_.createTextFileAccessor(repositoryFilePath(saveFileName, function));
      discoveryRepositoryDataSource_.saveRepository(discoveryRepository_, *file);
    } catch (const std::exception& e) {
      record(errors,
             std::string(function) +
                 ": caught exception from discoveryRepositoryDataSource.saveRepository( discoveryRepository, "
                 "textFileAccessor ) - " + e.what(),
             e);
    }
  }
  try {
    idResultXMLifier_.addID_ResultContent(root);
  } catch (const std::exception& e) {
    record(errors, std::string(function) + ": caught exception from ID_ResultXMLifier::addID_ResultContent() - " +
                       e.what(), e);
  }
  events.insert(events.end(), errors.begin(), errors.end());
  PellixTC_EventXMLifier eventXMLifier(stringifier_, eventTable_);
  // One failure met by every step that asks the same source (an SMBIOS table that cannot be read) is
  // told once.
  std::set<std::string> told;
  for (const EventStatus& event : events) {
    std::string said = std::to_string(event.getKey()) + "/" + std::to_string(event.getCategory());
    for (const UserMessage& message : event.getMessages()) said += "\n" + stringifier_.getString(message);
    if (!told.insert(said).second) continue;
    try {
      eventXMLifier.appendEvent(event, root);
    } catch (const std::exception& e) {
      PellixTC_ExceptionReportHelper().appendExceptionReport(function, "eventXMLifier.appendEvent()", e.what(), *root);
      break;
    }
  }
  std::ostringstream text;
  root->write(text);
  dbg::traceStream() << function << " ending, returning:\n" << text.str() << std::endl;
  return text.str();
}
