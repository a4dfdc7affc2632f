// A storage test run with an operator at the front end, and what the operator and sg_ses see of the
// simulated enclosures behind an array controller: the LED log's values for one place, and an
// enclosure's pages and buffers as its writes left them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "dmidecode.h"
#include "job_harness.h"
#include "platform/machine/machine.h"
#include "platform/sysman/led_log.h"

namespace jobtest {

// A storage test run on a device with an operator answering its prompts: its state, then the error's
// caption and its detail (after the device's name).
inline std::string runTestWithOperator(JobSandbox& sandbox, const std::string& device, const std::string& test,
                                       const std::string& parameters, const Answerer& answer,
                                       std::vector<std::string>& asked) {
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       device + "\" test=\"" + test + "\" retries=\"0\" " + parameters +
                                       "/></diagRun>");
  runWithOperator(sandbox, id, answer, asked);
  xml::XmlDocument result = sandbox.result(id);
  xml::XmlElement* tested = result.selectFirst("diagOutput/testResult");
  if (!tested) return result.toString();
  xml::XmlElement* error = tested->selectFirst("error");
  std::string text = tested->getAttribute("currentState") + ":";
  if (error) text += " " + error->getAttribute("caption") + " | " + error->getText();
  return text;
}

// The values the LED log holds for one place, in order.
inline std::vector<std::uint32_t> logged(const std::string& where) {
  std::vector<std::uint32_t> values;
  for (const platform::LedChange& c : platform::ledChanges())
    if (c.where == where) values.push_back(c.value);
  return values;
}

// One entry of a machine-state item as bytes; empty when there is none or it does not parse.
inline std::vector<std::uint8_t> stateBytes(const agenttest::fs::path& writeDir, const std::string& item,
                                            const std::string& key) {
  std::string content;
  platform::readMachineState(writeDir.string(), item, content);
  const std::string lines = "\n" + content;
  const std::size_t at = lines.find("\n" + key + " ");
  std::vector<std::uint8_t> bytes;
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 2;
  if (!platform::parseStateHexText(lines.substr(from, lines.find('\n', from) - from), bytes)) return {};
  return bytes;
}

// An enclosure's pages as a control write left them: the described configuration page (the first page
// of its pages file), then the status page kept in the machine state; empty with `why` when there is none.
inline std::vector<std::uint8_t> pagesAfterWrites(const agenttest::fs::path& writeDir, const std::string& item,
                                                  const std::string& pagesFile, std::string& why) {
  std::ifstream in(std::string(OSTREL_BIN_DIR) + "/machine/storage/" + pagesFile, std::ios::binary);
  std::vector<std::uint8_t> pages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pages.size() < 4 || pages[0] != 0x01) {
    why = "no configuration page";
    return {};
  }
  pages.resize(std::min<std::size_t>(pages.size(), 4u + (pages[2] << 8 | pages[3])));
  std::string content;
  platform::readMachineState(writeDir.string(), item, content);
  const std::size_t at = content.find("status ");
  std::vector<std::uint8_t> status;
  if (at == std::string::npos ||
      !platform::parseStateHexText(content.substr(at + 7, content.find('\n', at) - at - 7), status)) {
    why = "no status written: " + content;
    return {};
  }
  pages.insert(pages.end(), status.begin(), status.end());
  return pages;
}

// One field of one element as sg_ses reads the configuration page and the status page a run left,
// given as ASCII hex.
inline std::string sgSesField(const agenttest::fs::path& writeDir, const std::string& item, const std::string& pagesFile,
                              const std::string& index, const std::string& field, const agenttest::fs::path& scratch) {
  std::string why;
  const std::vector<std::uint8_t> pages = pagesAfterWrites(writeDir, item, pagesFile, why);
  if (pages.empty()) return why;
  std::string hex;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x%c", pages[i], i % 16 == 15 ? '\n' : ' ');
    hex += byte;
  }
  agenttest::fs::create_directories(scratch.parent_path());
  agenttest::writeWholeFile(scratch, hex + "\n");
  std::string out = dmidecode::runTool(
      {"sg_ses", "--inhex=" + scratch.string(), "--status", "--index=" + index, "--get=" + field});
  out.erase(out.find_last_not_of(" \n") + 1);
  return out;
}

}  // namespace jobtest
