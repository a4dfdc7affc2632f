/*
 * Takes a host through its session: language, debugger start and stop, commands and the release of
 * their answers. A command's text goes to the module its root element names, and the XML that
 * comes back, or an error element made from an exception, is appended to results_, from which the
 * caller gets a reference. Freeing drops the newest entry, so answers are given up in the reverse
 * order of their making. The marker texts that initializeTranslator sets live outside the adapter
 * and are shared by the whole process.
 */
#include "tc/thermal/component/pellixtcadapter.h"

#include <exception>
#include <sstream>
#include <stdexcept>

#include "common/process/statedamage.h"
#include "common/text/debugoutput.h"
#include "tc/thermal/component/exceptionreporthelper.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/component/xmlconverter.h"
#include "tc/thermal/debug/debuggerinitializer.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/xml/xmlelement.h"

const char* Canceled::what() const { return "Requesting cancelation of a running test"; }

PellixTC_Adapter::PellixTC_Adapter(UserMessageStringifier& stringifier, const PellixTC_Modules& modules,
                                   StandardDebuggerInitializer& debugger, DiagConfigFileReader& diagConfig)
    : stringifier_(stringifier), modules_(modules), debugger_(debugger), diagConfig_(diagConfig) {}

void PellixTC_Adapter::initializeTranslator(const std::string& language) {
  // The language has to be set first, because both getString calls render in it.
  stringifier_.setLanguage(language);
  // Both are rendered before either changes, so a failure leaves the pair as it was.
  std::string invalid = stringifier_.getString(UserMessage(1833));
  std::string notAvailable = stringifier_.getString(UserMessage(151));
  // A repository file saved in another language loads with this language's markers.
  learnMarkerTranslations(stringifier_, language);
  invalidValueText.swap(invalid);
  notAvailableValueText.swap(notAvailable);
}

void PellixTC_Adapter::initialize(const std::string& configuration) {
  PellixTC_XML_Converter converter;
  const std::string component = converter.getComponentName(configuration);
  // Either kind of slash ends the directory part: "bin/libx.so" gives "libx.so" and the file name
  // "libx.so.debug". The level is looked up under the full component name, not this shortened one.
  const std::size_t slash = component.find_last_of("/\\");
  const std::string baseName = slash == std::string::npos ? component : component.substr(slash + 1);
  const std::uint16_t level = diagConfig_.getDebugLevel(component);
  if (level != 0) debugger_.initialize(baseName + ".debug", level);
  initialised_ = true;
  dbg::traceStream(0) << "PellixTC_Adapter::initialize called with config=\n" << configuration << std::endl;
}

void PellixTC_Adapter::uninitialize(const std::string& configuration) {
  // Traced before finish(), while the debugger is still running.
  dbg::traceStream(0) << "PellixTC_Adapter::uninitialize called with config=\n" << configuration << std::endl;
  debugger_.finish();
  initialised_ = false;
}

const std::string& PellixTC_Adapter::executeXML_Command(const std::string& command) {
  static const char* const where = "PellixTC_Adapter::executeXML_Command";
  dbg::traceStream(0) << where << " beginning with xmlCommand=\n" << maskPasswordAttributes(command) << std::endl;
  // Declared outside the try block so that report can name the command; it stays empty if
  // getCommandName is what throws.
  std::string name;
  std::string result;
  // Cleared only after a catalog or id module has returned, so an error element for either command
  // is still traced.
  bool logResult = true;
  PellixTC_ExceptionReportHelper reports;
  auto report = [&](const std::string& message) {
    std::ostringstream text;
    reports.createExceptionReport(where, name, message)->write(text);
    result = text.str();
  };
  try {
    PellixTC_XML_Converter converter;
    name = converter.getCommandName(command);
    struct Route {
      const char* name;
      PellixTC_Module& module;
    };
    // The match is exact and respects case: "runtest" does not reach runTest.
    const Route routes[] = {{"catalog", modules_.catalog},
                            {"id", modules_.id},
                            {"runTest", modules_.runTest},
                            {"cancelTest", modules_.cancelTest},
                            {"runDiagnosis", modules_.runDiagnosis},
                            {"deviceAction", modules_.deviceAction},
                            {"getDiagVersion", modules_.getDiagVersion},
                            {"diagRunBegin", modules_.diagRunBegin},
                            {"diagRunEnd", modules_.diagRunEnd}};
    const Route* route = nullptr;
    for (const Route& candidate : routes)
      if (name == candidate.name) {
        route = &candidate;
        break;
      }
    if (!route) {
      dbg::traceStream(0) << where << " throwing 'Unrecognized command'" << std::endl;
      // Being a std::exception, this ends in the handler below and reaches the host as an error
      // element, like a module's own failure.
      throw std::range_error("Unrecognized command: " + name);
    }
    // What the run read of the machine state and could not read fails its results, named. A cancelTest
    // runs beside the command it cancels: those items are that command's, not the cancel's to forget.
    if (name == "cancelTest") {
      result = route->module.run(command);
    } else {
      forgetStateDamage();
      result = withStateDamageNamed(route->module.run(command));
    }
    // The catalog and identification answers are too large for the trace.
    if (name == "catalog" || name == "id") logResult = false;
  } catch (const Canceled&) {
    // Has to stand before the catch-all, which would turn the cancel into an answer. Nothing is
    // appended to results_ on this path, so the host has no text to free.
    throw;
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("An unexpected exception has been caught");
  }
  results_.push_back(result);
  if (logResult) dbg::traceStream(0) << where << " ending, returning:\n" << results_.back() << std::endl;
  return results_.back();
}

void PellixTC_Adapter::freeLastExecuteXML_CommandResult() {
  dbg::traceStream(0) << "PellixTC_Adapter::freeLastExecuteXML_CommandResult beginning" << std::endl;
  // With no answer left this does nothing; pop_back on an empty deque is undefined.
  if (!results_.empty()) results_.pop_back();
  dbg::traceStream(0) << "PellixTC_Adapter::freeLastExecuteXML_CommandResult ending" << std::endl;
}

void PellixTC_Adapter::setCallback(TC_Callback callback) {
  for (PellixTC_Module* module :
       {&modules_.catalog, &modules_.id, &modules_.runTest, &modules_.cancelTest, &modules_.runDiagnosis,
        &modules_.deviceAction, &modules_.getDiagVersion, &modules_.diagRunBegin, &modules_.diagRunEnd})
    module->setCallback(callback);
}
