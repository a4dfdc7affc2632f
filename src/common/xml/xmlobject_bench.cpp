// Parsing and writing a survey-sized document (about 10 MB) with the configuration model, next to
// libxml2 parsing the same text.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "common/xml/xmlobject.h"

namespace {

// The initializer runs on the first call and builds the text once; later calls return a reference
// to the same string. The parse benchmarks make that call before their loop, so building the text
// is not part of the timing.
const std::string& documentText() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<survey version=\"1.0\">\n";
    // The size is tested before each structure, so the text ends a little past 10 MiB (10485760
    // bytes).
    for (int n = 0; t.size() < (10u << 20); ++n) {
      t += "  <structure name=\"dev" + std::to_string(n) + "\" caption=\"Device &amp; more\" type=\"195\">\n";
      for (int p = 0; p < 6; ++p)
        t += "    <property name=\"prop" + std::to_string(p) + "\" caption=\"Property " + std::to_string(p) +
             "\" value=\"0x" + std::to_string(1000 + n * p) + "\"/>\n";
      t += "    <description>A controller with &lt;four&gt; ports</description>\n  </structure>\n";
    }
    t += "</survey>\n";
    return t;
  }();
  return text;
}

void BM_XmlObjectParse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    // The tree is built and destroyed inside the loop, so both costs are measured, as with
    // xmlFreeDoc in the libxml2 run.
    XmlObject node(text);
    benchmark::DoNotOptimize(node.childCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlObjectParse)->Unit(benchmark::kMillisecond);

void BM_XmlObjectWrite(benchmark::State& state) {
  const XmlObject node(documentText());
  for (auto _ : state) {
    std::string written = node.toString();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}
BENCHMARK(BM_XmlObjectWrite)->Unit(benchmark::kMillisecond);

void BM_XmlObjectSelect(benchmark::State& state) {
  const XmlObject node(documentText());
  for (auto _ : state) {
    // At roughly 550 bytes per structure the text holds well over 5000 of them, so dev5000 exists.
    // The value read is 0x followed by 1000 + 5000 * 3, that is 0x16000.
    std::string value = node.getValue("structure[@name='dev5000']/property[@name='prop3']/@value");
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_XmlObjectSelect)->Unit(benchmark::kMillisecond);

void BM_LibXml2Parse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    // The length parameter is an int, which the text of about 10 MB fits.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibXml2Parse)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
