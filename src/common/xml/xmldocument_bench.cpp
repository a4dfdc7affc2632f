// Parsing and writing survey-shaped documents of 1 MB and 40 MB with the xml:: model, pugixml and
// libxml2 in one run: steady-state speed (each parser in a process of its own, taking turns; once in a
// fresh process and once in one where libxml2 has parsed and freed the document first, as in the agent,
// whose path queries run on libxml2), and the memory each tree holds per input byte (every block counted
// as the allocator lays it out: its usable size plus the chunk header).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/xml/parserturns.h"
#include "common/xml/xmldocument.h"

namespace {

using xmlbench::ask;
using xmlbench::Child;
using xmlbench::finish;
using xmlbench::median;
using xmlbench::parseLibXml2;
using xmlbench::startChild;
using xmlbench::timed;

// ---- counting allocations

// The replaced operator new hands out malloc's blocks, so its delete frees them with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counted only while a tree is measured, so the timed parses run on the plain allocator.
bool counting = false;
long long liveBytes = 0;

// What a block takes from the heap: its usable size and the chunk header.
long long chunkBytes(void* p) { return p ? static_cast<long long>(malloc_usable_size(p) + sizeof(std::size_t)) : 0; }

void* countedAlloc(std::size_t n) {
  void* p = std::malloc(n);
  if (counting) liveBytes += chunkBytes(p);
  return p;
}

void countedFree(void* p) {
  if (counting) liveBytes -= chunkBytes(p);
  std::free(p);
}

void* countedRealloc(void* p, std::size_t n) {
  if (counting) liveBytes -= chunkBytes(p);
  void* grown = std::realloc(p, n);
  if (counting) liveBytes += chunkBytes(grown ? grown : p);
  return grown;
}

char* countedStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(countedAlloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

// ---- documents

const std::string& documentText(std::size_t megabytes) {
  static std::map<std::size_t, std::string> texts;
  auto found = texts.find(megabytes);
  if (found == texts.end()) found = texts.emplace(megabytes, xmlbench::makeSurveyDocument(megabytes << 20)).first;
  return found->second;
}

// Seconds per parse and tree bytes per input byte, by parser and size.
struct Figures {
  double seconds = 0;
  double treePerByte = 0;
};
std::map<std::string, std::map<std::size_t, Figures>> figures;

// Ours against pugixml: the ratio of each pair of neighbouring turns, fresh and after libxml2.
std::map<std::size_t, double> pugixmlRatio, pugixmlRatioAfterLibXml2;

// The last turn counts what one tree holds.
struct CountTree {
  template <typename Parse>
  double operator()(Parse& parse, const std::string& text) const {
    // Node blocks kept from the timed parses would not be counted.
    xml::releaseCachedNodeBlocks();
    liveBytes = 0;
    counting = true;
    auto tree = parse(text);
    counting = false;
    benchmark::DoNotOptimize(tree);
    return static_cast<double>(liveBytes) / static_cast<double>(text.size());
  }
};

std::unique_ptr<xml::XmlDocument> parseOwn(const std::string& text) {
  auto document = std::make_unique<xml::XmlDocument>();
  document->parseString(text, true);
  return document;
}

std::unique_ptr<pugi::xml_document> parsePugixml(const std::string& text) {
  auto document = std::make_unique<pugi::xml_document>();
  if (!document->load_buffer(text.data(), text.size())) std::abort();
  return document;
}


// Ours and pugixml in 40 alternating turns (eight seconds and more), in fresh processes or in processes
// where libxml2 ran first.
void measurePair(const std::string& text, std::size_t megabytes, bool afterLibXml2) {
  const char* own = afterLibXml2 ? "xml:: after libxml2" : "xml::";
  const char* pugi = afterLibXml2 ? "pugixml after libxml2" : "pugixml";
  const Child ownChild = startChild(text, parseOwn, afterLibXml2, CountTree());
  const Child pugiChild = startChild(text, parsePugixml, afterLibXml2, CountTree());
  std::vector<double> ownTimes, pugiTimes, ratios;
  for (int turn = 0; turn < 40; ++turn) {
    ownTimes.push_back(ask(ownChild, 'g'));
    pugiTimes.push_back(ask(pugiChild, 'g'));
    ratios.push_back(pugiTimes.back() / ownTimes.back());
  }
  figures[own][megabytes] = {median(ownTimes), finish(ownChild)};
  figures[pugi][megabytes] = {median(pugiTimes), finish(pugiChild)};
  (afterLibXml2 ? pugixmlRatioAfterLibXml2 : pugixmlRatio)[megabytes] = median(ratios);
}

// The parsers of one size, measured once; libxml2 (slow, a reference only) in turns of its own afterwards.
void measureAll(std::size_t megabytes) {
  if (figures["xml::"].count(megabytes)) return;
  const std::string& text = documentText(megabytes);
  measurePair(text, megabytes, false);
  measurePair(text, megabytes, true);
  const Child lib = startChild(text, parseLibXml2, false, CountTree());
  std::vector<double> libTimes;
  for (int turn = 0; turn < 5; ++turn) libTimes.push_back(ask(lib, 'g'));
  figures["libxml2"][megabytes] = {median(libTimes), finish(lib)};
}

void report(benchmark::State& state, const char* name) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  measureAll(megabytes);
  const Figures& f = figures[name][megabytes];
  for (auto _ : state) state.SetIterationTime(f.seconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText(megabytes).size()));
  state.counters["tree_per_byte"] = f.treePerByte;
}

void BM_XmlParse(benchmark::State& state) { report(state, "xml::"); }
void BM_PugixmlParse(benchmark::State& state) { report(state, "pugixml"); }
void BM_LibXml2Parse(benchmark::State& state) { report(state, "libxml2"); }
void BM_XmlParseAfterLibXml2(benchmark::State& state) { report(state, "xml:: after libxml2"); }
void BM_PugixmlParseAfterLibXml2(benchmark::State& state) { report(state, "pugixml after libxml2"); }

double writeOwn = 0, writePugi = 0, writeLib = 0;

void BM_XmlWrite(benchmark::State& state) {
  xml::XmlDocument document;
  document.parseString(documentText(40), true);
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

void BM_PugixmlWrite(benchmark::State& state) {
  const std::string& text = documentText(40);
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size());
  struct ToString : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
  };
  double total = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    ToString writer;
    total += timed([&] { document.save(writer, "  "); });
    size = writer.out.size();
    benchmark::DoNotOptimize(writer.out.data());
  }
  writePugi = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_LibXml2Write(benchmark::State& state) {
  const std::string& text = documentText(40);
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

BENCHMARK(BM_XmlParse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PugixmlParse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_XmlParseAfterLibXml2)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PugixmlParseAfterLibXml2)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LibXml2Parse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PugixmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibXml2Write)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }

int main(int argc, char** argv) {
  xmlMemSetup(countedFree, countedAlloc, countedRealloc, countedStrdup);
  pugi::set_memory_management_functions(countedAlloc, countedFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (std::size_t megabytes : {1, 40}) {
    const double bytes = static_cast<double>(documentText(megabytes).size());
    std::printf("parse %zu MB:", megabytes);
    for (const char* name : {"xml::", "pugixml", "xml:: after libxml2", "pugixml after libxml2", "libxml2"}) {
      const Figures& f = figures[name][megabytes];
      if (f.seconds > 0)
        std::printf("  %s %.0f MB/s, %.2f tree bytes per input byte;", name, bytes / f.seconds / 1e6, f.treePerByte);
    }
    if (pugixmlRatio.count(megabytes))
      std::printf("  xml:: at %.2fx pugixml's speed (median of 40 neighbouring turns)", pugixmlRatio[megabytes]);
    if (pugixmlRatioAfterLibXml2.count(megabytes))
      std::printf(", %.2fx after libxml2", pugixmlRatioAfterLibXml2[megabytes]);
    std::printf("\n");
  }
  if (writeOwn > 0)
    std::printf("write 40 MB: xml:: %.1f ms, pugixml %.1f ms, libxml2 %.1f ms\n", writeOwn * 1e3, writePugi * 1e3,
                writeLib * 1e3);
  return 0;
}
