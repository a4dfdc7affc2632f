// A bare component library for the host's tests: the C interface without the framework. It answers
// id/cdmID with one device (or, with uninitialized="1", an error and no state saved), passes every test but "crashTest", which kills the process, and
// "badBytesTest", whose answer holds bytes XML cannot carry (in an attribute and in CDATA), and
// "answerTest", which answers the text of the file HOSTFIXTURE_ANSWER as it stands, and "askTest",
// which asks questions="N" two-button questions through the host's callback one after the other and
// answers the values it got, in order (up to the first unanswered one); on load
// leaves a marker file (HOSTFIXTURE_MARKER) so a test can tell whether the host loaded it at all.
// A diagnosis passes after holding for holdMs="N" (real milliseconds), noting when it ran in
// HOSTFIXTURE_TRACE (a directory) so a test can see which hosts overlapped; crash="1" kills the process.
// A device action answers at once, or never with hang="1". HOSTFIXTURE_HANG_ON names a command tag
// ("diagRunBegin", "runDiagnosis" ...) that does not return: the fixture leaves the file
// HOSTFIXTURE_HANG_MARKER when it starts to hang (so a test can act at that moment) and gives up only
// after two minutes, so that a host which fails to give it up is still not left behind for ever.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixturecomponent.h"

namespace {

using fixturecomponent::contains;
using fixturecomponent::keep;

__attribute__((constructor)) void markLoaded() {
  if (const char* marker = std::getenv("HOSTFIXTURE_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
}

// The value of a double-quoted attribute in the command text; empty when absent.
std::string attributeOf(const char* command, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const char* start = std::strstr(command, key.c_str());
  if (!start) return {};
  start += key.size();
  const char* end = std::strchr(start, '"');
  return end ? std::string(start, end) : std::string();
}

bool hangsOn(const char* command) {
  const char* tag = std::getenv("HOSTFIXTURE_HANG_ON");
  if (!tag || !*tag || !command) return false;
  const std::string open = std::string("<") + tag;
  const char* at = std::strstr(command, open.c_str());
  if (!at) return false;
  const char next = at[open.size()];
  return next == ' ' || next == '/' || next == '>';
}

void hang() {
  if (const char* marker = std::getenv("HOSTFIXTURE_HANG_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

long long monotonicMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string runDiagnosis(const char* command) {
  if (attributeOf(command, "crash") == "1") std::abort();
  const long long begun = monotonicMicroseconds();
  const long hold = std::strtol(attributeOf(command, "holdMs").c_str(), nullptr, 10);
  if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  if (const char* trace = std::getenv("HOSTFIXTURE_TRACE")) {
    const std::string file = std::string(trace) + "/" + std::to_string(::getpid()) + ".trace";
    if (std::FILE* f = std::fopen(file.c_str(), "w")) {
      std::fprintf(f, "%lld %lld %s\n", begun, monotonicMicroseconds(), attributeOf(command, "device").c_str());
      std::fclose(f);
    }
  }
  return "<diagnosisResult device=\"" + attributeOf(command, "device") +
         "\" currentState=\"passed\" testTime=\"00:00:01\"/>";
}

using Callback = char* (*)(const char*);
Callback hostCallback = nullptr;

std::string askQuestions(const char* command) {
  const long questions = std::strtol(attributeOf(command, "questions").c_str(), nullptr, 10);
  std::string answers;
  for (long i = 1; i <= questions && hostCallback; ++i) {
    const std::string prompt = "<diagPrompt type=\"button\"><option caption=\"Yes\"/><option caption=\"No\"/>Question " +
                               std::to_string(i) + "</diagPrompt>";
    // The host keeps its answer (this component has no ZunFree); none comes for a canceled run.
    const char* reply = hostCallback(prompt.c_str());
    if (!reply) break;
    answers += (i == 1 ? "" : ",") + attributeOf(reply, "value");
  }
  return "<testResult device=\"fixture0\" test=\"askTest\" currentState=\"passed\"><output>answers=" + answers +
         "</output></testResult>";
}

}  // namespace

FIXTURE_EXPORT const char* SetCallback(Callback callback) {
  hostCallback = callback;
  return nullptr;
}

FIXTURE_EXPORT const char* ExecuteXMLCommand(const char* command) {
  if (hangsOn(command)) hang();
  // uninitialized="1": the answer of a component that could not read its own files.
  if (contains(command, "<id") && attributeOf(command, "uninitialized") == "1") {
    fixturecomponent::nothingToSave = true;
    return keep("<discovery component=\"fixture\"><error caption=\"Uninitialized Test Component\">"
                "fixture.en.xml: damaged</error></discovery>");
  }
  if (contains(command, "<cdmID") || contains(command, "<id"))
    return keep("<discovery component=\"fixture\"><device name=\"fixture0\" class=\"fixture\"/></discovery>");
  if (contains(command, "<runTest") && contains(command, "test=\"crashTest\"")) std::abort();
  if (contains(command, "<runTest") && contains(command, "test=\"badBytesTest\""))
    return keep("<testResult device=\"fixture0\" test=\"badBytesTest\" currentState=\"passed\" note=\"a\x01b\">"
                "<output><![CDATA[x\x02y]]></output></testResult>");
  if (contains(command, "<runTest") && contains(command, "test=\"answerTest\"")) {
    std::string answer;
    if (std::FILE* f = std::fopen(std::getenv("HOSTFIXTURE_ANSWER"), "rb")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) answer.append(buffer, got);
      std::fclose(f);
    }
    return keep(answer);
  }
  if (contains(command, "<runTest") && contains(command, "test=\"askTest\"")) return keep(askQuestions(command));
  if (contains(command, "<runDiagnosis")) return keep(runDiagnosis(command));
  if (contains(command, "<deviceAction")) {
    while (attributeOf(command, "hang") == "1") std::this_thread::sleep_for(std::chrono::seconds(1));
    // A slow device: the action answers after holdMs="N" real milliseconds.
    const long hold = std::strtol(attributeOf(command, "holdMs").c_str(), nullptr, 10);
    if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    return keep("<actionDone debugging=\"" + attributeOf(command, "debugging") + "\"/>");
  }
  if (contains(command, "<runTest"))
    return keep("<testResult device=\"fixture0\" test=\"okTest\" currentState=\"passed\"><output>ok</output></testResult>");
  return keep("");
}
