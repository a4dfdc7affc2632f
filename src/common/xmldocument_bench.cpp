// Parsing and writing a survey-sized document (about 10 MB) with the xml:: model and with libxml2 on the
// same text, and the ratio of the two.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/xmldocument.h"

namespace {

std::string makeDocument(std::size_t targetBytes) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<survey version=\"1.0\">\n";
  int n = 0;
  while (text.size() < targetBytes) {
    text += "  <category name=\"cat" + std::to_string(n) + "\" caption=\"Category &amp; more " +
            std::to_string(n) + "\">\n";
    for (int s = 0; s < 8; ++s) {
      text += "    <structure name=\"dev" + std::to_string(s) + "\" caption=\"Device " + std::to_string(s) +
              "\" class=\"storage\" techDetail=\"0\">\n";
      for (int p = 0; p < 6; ++p)
        text += "      <property name=\"prop" + std::to_string(p) + "\" caption=\"Property number " +
                std::to_string(p) + "\" value=\"0x" + std::to_string(1000 + n * p) + "\"/>\n";
      text += "      <description>A controller with &lt;four&gt; ports, firmware 1.2.3</description>\n";
      text += "    </structure>\n";
    }
    text += "  </category>\n";
    ++n;
  }
  text += "</survey>\n";
  return text;
}

const std::string& documentText() {
  static const std::string text = makeDocument(10u << 20);
  return text;
}

double parseOwn = 0, parseLib = 0, writeOwn = 0, writeLib = 0;


template <typename F>
double timed(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_XmlParse(benchmark::State& state) {
  const std::string& text = documentText();
  double total = 0;
  for (auto _ : state) {
    xml::XmlDocument document;
    total += timed([&] { document.parseString(text, true); });
    benchmark::DoNotOptimize(document.childCount());
  }
  parseOwn = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LibXml2Parse(benchmark::State& state) {
  const std::string& text = documentText();
  double total = 0;
  for (auto _ : state) {
    xmlDocPtr document = nullptr;
    total += timed([&] { document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0); });
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
  }
  parseLib = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlWrite(benchmark::State& state) {
  xml::XmlDocument document;
  document.parseString(documentText(), true);
  double total = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out;
    total += timed([&] { out = document.toString(); });
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  writeOwn = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_LibXml2Write(benchmark::State& state) {
  const std::string& text = documentText();
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
  double total = 0;
  int size = 0;
  for (auto _ : state) {
    xmlChar* out = nullptr;
    total += timed([&] { xmlDocDumpFormatMemory(document, &out, &size, 0); });
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(document);
  writeLib = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibXml2Parse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibXml2Write)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("document: %zu bytes\n", documentText().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (parseOwn > 0 && parseLib > 0)
    std::printf("parse: xml:: %.1f ms, libxml2 %.1f ms, libxml2/xml:: = %.2f (above 1: xml:: is faster)\n",
                parseOwn * 1e3, parseLib * 1e3, parseLib / parseOwn);
  if (writeOwn > 0 && writeLib > 0)
    std::printf("write: xml:: %.1f ms, libxml2 %.1f ms, libxml2/xml:: = %.2f\n", writeOwn * 1e3, writeLib * 1e3,
                writeLib / writeOwn);
  return 0;
}
