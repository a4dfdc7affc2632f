// Parsing a large data-file-shaped document with the component's own model, beside the shared XML
// document (the same scanner, its own arena tree) and pugixml: the component's tree is one heap object
// per element and copies every name and text, so it is expected to be the slowest of the three.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "common/xml/xmldocument.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

// About 8 MB of SYSTEM entries with apparatus elements, as sysconf holds them.
const std::string& document() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\"?>\n<sysconf>\n";
    for (int n = 0; t.size() < 8u << 20; ++n) {
      t += "  <SYSTEM key=\"" + std::to_string(n) + "\" name=\"Server model " + std::to_string(n) + " &amp; co\">\n";
      for (int a = 0; a < 6; ++a)
        t += "    <APPARATUS name=\"UID\" desc=\"front panel &lt;" + std::to_string(a) +
             "&gt;\" statusPort=\"0x0C\" statusBit=\"3\" togglePort=\"0x0D\"/>\n";
      t += "    <NOTE>Kept as text, with a reference &#321; and blanks</NOTE>\n  </SYSTEM>\n";
    }
    return t + "</sysconf>\n";
  }();
  return text;
}

void BM_ThermalParse(benchmark::State& state) {
  XML_ParserStub parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parseString(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_SharedDocumentParse(benchmark::State& state) {
  for (auto _ : state) {
    xml::XmlDocument parsed;
    parsed.parseString(document(), true);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_PugixmlParse(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document parsed;
    benchmark::DoNotOptimize(parsed.load_buffer(document().data(), document().size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

}  // namespace

BENCHMARK(BM_ThermalParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedDocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
