// Parsing the shared benchmark's 40 MB survey-shaped document with the component's own model, beside the
// shared XML document (the same scanner, its own arena tree) and pugixml: each in a process of its own,
// the component's and the shared parser taking turns, once in fresh processes and once in processes where
// libxml2 has parsed and freed the document first. The component's tree keeps a counted handle per
// element and copies every name and text into its node blocks, so it is expected to be the slowest of the
// three.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/xml/parserturns.h"
#include "common/xml/xmldocument.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

const std::string& document() {
  static const std::string text = xmlbench::makeSurveyDocument(40u << 20);
  return text;
}

boost::shared_ptr<XML_Element> parseThermal(const std::string& text) {
  XML_ParserStub parser;
  return parser.parseString(text);
}

std::unique_ptr<xml::XmlDocument> parseShared(const std::string& text) {
  auto parsed = std::make_unique<xml::XmlDocument>();
  parsed->parseString(text, true);
  return parsed;
}

std::unique_ptr<pugi::xml_document> parsePugixml(const std::string& text) {
  auto parsed = std::make_unique<pugi::xml_document>();
  if (!parsed->load_buffer(text.data(), text.size())) std::abort();
  return parsed;
}

// Seconds per parse by parser, and the component's time over the shared parser's (the median of the
// ratios of neighbouring turns), fresh and after libxml2.
std::map<std::string, double> seconds;
double sharedRatio[2] = {0, 0};

void measurePair(bool afterLibXml2) {
  const std::string suffix = afterLibXml2 ? " after libxml2" : "";
  const std::string& text = document();
  const xmlbench::Child thermal = xmlbench::startChild(text, parseThermal, afterLibXml2);
  const xmlbench::Child shared = xmlbench::startChild(text, parseShared, afterLibXml2);
  std::vector<double> thermalTimes, sharedTimes, ratios;
  for (int turn = 0; turn < 20; ++turn) {
    thermalTimes.push_back(xmlbench::ask(thermal, 'g'));
    sharedTimes.push_back(xmlbench::ask(shared, 'g'));
    ratios.push_back(thermalTimes.back() / sharedTimes.back());
  }
  xmlbench::finish(thermal);
  xmlbench::finish(shared);
  seconds["thermal" + suffix] = xmlbench::median(thermalTimes);
  seconds["shared" + suffix] = xmlbench::median(sharedTimes);
  sharedRatio[afterLibXml2] = xmlbench::median(ratios);
}

void measureAll() {
  if (!seconds.empty()) return;
  measurePair(false);
  measurePair(true);
  const xmlbench::Child pugi = xmlbench::startChild(document(), parsePugixml);
  std::vector<double> pugiTimes;
  for (int turn = 0; turn < 5; ++turn) pugiTimes.push_back(xmlbench::ask(pugi, 'g'));
  xmlbench::finish(pugi);
  seconds["pugixml"] = xmlbench::median(pugiTimes);
}

void report(benchmark::State& state, const char* name) {
  measureAll();
  for (auto _ : state) state.SetIterationTime(seconds[name]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_ThermalParse(benchmark::State& state) { report(state, "thermal"); }
void BM_SharedDocumentParse(benchmark::State& state) { report(state, "shared"); }
void BM_ThermalParseAfterLibXml2(benchmark::State& state) { report(state, "thermal after libxml2"); }
void BM_SharedDocumentParseAfterLibXml2(benchmark::State& state) { report(state, "shared after libxml2"); }
void BM_PugixmlParse(benchmark::State& state) { report(state, "pugixml"); }

}  // namespace

BENCHMARK(BM_ThermalParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SharedDocumentParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ThermalParseAfterLibXml2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SharedDocumentParseAfterLibXml2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (sharedRatio[0] > 0)
    std::printf("parse 40 MB: the component's parser takes %.2fx the shared parser's time, %.2fx after libxml2 "
                "(medians of 20 neighbouring turns)\n",
                sharedRatio[0], sharedRatio[1]);
  return 0;
}
