// Parsing and writing survey-shaped documents of 1 MB and 40 MB with the xml:: model, pugixml and
// libxml2 in one run: steady-state speed, and the memory each tree holds per input byte (every block
// counted as the allocator lays it out: its usable size plus the chunk header).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "common/xmldocument.h"

namespace {

// ---- counting allocations

// The replaced operator new hands out malloc's blocks, so its delete frees them with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counted only while a tree is measured, so the timed parses run on the plain allocator.
bool counting = false;
// Signed, because a block taken before counting starts but freed while it runs subtracts bytes
// that were not added.
long long liveBytes = 0;

// What a block takes from the heap: its usable size and the chunk header.
long long chunkBytes(void* p) { return p ? static_cast<long long>(malloc_usable_size(p) + sizeof(std::size_t)) : 0; }

// Hands back null on failure, as the C libraries expect of an allocator; operator new below turns
// that null into std::bad_alloc.
void* countedAlloc(std::size_t n) {
  void* p = std::malloc(n);
  if (counting) liveBytes += chunkBytes(p);
  return p;
}

void countedFree(void* p) {
  // The size must be read before the free: afterwards the pointer no longer names a block.
  if (counting) liveBytes -= chunkBytes(p);
  std::free(p);
}

void* countedRealloc(void* p, std::size_t n) {
  // The old block's size comes off first, since a successful realloc ends its life. If growing
  // fails, the old block still lives and its bytes are added back through p.
  if (counting) liveBytes -= chunkBytes(p);
  void* grown = std::realloc(p, n);
  if (counting) liveBytes += chunkBytes(grown ? grown : p);
  return grown;
}

// Allocates through countedAlloc, so the copy is counted and can later go to countedFree like
// other blocks.
char* countedStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(countedAlloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

// ---- documents

std::string makeDocument(std::size_t targetBytes) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<survey version=\"1.0\">\n";
  int n = 0;
  // The size is tested between categories, so the text overshoots the target by up to one category
  // plus the closing survey tag.
  while (text.size() < targetBytes) {
    // The reference in the caption makes the parsers handle an entity inside an attribute value;
    // the description below does the same for character data.
    text += "  <category name=\"cat" + std::to_string(n) + "\" caption=\"Category &amp; more " +
            std::to_string(n) + "\">\n";
    for (int s = 0; s < 8; ++s) {
      text += "    <structure name=\"dev" + std::to_string(s) + "\" caption=\"Device " + std::to_string(s) +
              "\" class=\"storage\" techDetail=\"0\">\n";
      // Eight structures of six properties give 48 property elements per category. The value is
      // decimal digits behind "0x": category 3, property 5 gives 1000 + 15, so "0x1015".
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

const std::string& documentText(std::size_t megabytes) {
  // Each size is built on its first request and kept to the end of the program. Map nodes stay
  // where they are, so a returned reference remains valid when another size is added.
  static std::map<std::size_t, std::string> texts;
  auto found = texts.find(megabytes);
  if (found == texts.end()) found = texts.emplace(megabytes, makeDocument(megabytes << 20)).first;
  return found->second;
}

// Seconds per parse and tree bytes per input byte, by parser and size.
struct Figures {
  // Zero means that this parser and size did not run; main leaves such entries out.
  double seconds = 0;
  double treePerByte = 0;
};
// Filled by measure and read by main under the same names, so the strings "xml::", "pugixml" and
// "libxml2" must match in both places.
std::map<std::string, std::map<std::size_t, Figures>> figures;

template <typename F>
double timed(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs parse() (which builds and returns a tree holder) for the benchmark, then once more to measure
// what the tree holds.
template <typename Parse>
void measure(benchmark::State& state, const char* name, Parse&& parse) {
  // The registered Arg value, a size in megabytes.
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const std::string& text = documentText(megabytes);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto tree = parse(text);
    // The clock is read before the tree goes out of scope, so freeing the tree is not part of this
    // total. The library's own time for the iteration does include it.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(tree);
  }
  // The library may call a benchmark several times with different iteration counts; each call
  // overwrites the figures and the last one stands.
  Figures& f = figures[name][megabytes];
  f.seconds = total / static_cast<double>(state.iterations());
  {
    // Node blocks kept from the timed parses would not be counted.
    xml::releaseCachedNodeBlocks();
    liveBytes = 0;
    // Temporary blocks that parse frees before returning cancel out, leaving what the tree holds.
    // Counting ends before the tree is destroyed, so its release does not pull the sum down again.
    counting = true;
    auto tree = parse(text);
    counting = false;
    f.treePerByte = static_cast<double>(liveBytes) / static_cast<double>(text.size());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tree_per_byte"] = f.treePerByte;
}

void BM_XmlParse(benchmark::State& state) {
  measure(state, "xml::", [](const std::string& text) {
    // The document object lives on the heap, so its own size counts as part of the tree.
    auto document = std::make_unique<xml::XmlDocument>();
    document->parseString(text, true);
    return document;
  });
}

void BM_PugixmlParse(benchmark::State& state) {
  measure(state, "pugixml", [](const std::string& text) {
    auto document = std::make_unique<pugi::xml_document>();
    // load_buffer works on a private copy of the const input, and that copy counts towards the
    // tree too.
    if (!document->load_buffer(text.data(), text.size())) std::abort();
    return document;
  });
}

void BM_LibXml2Parse(benchmark::State& state) {
  struct Free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  measure(state, "libxml2", [](const std::string& text) {
    // With no options set, blank text between elements is kept as nodes, which adds to the tree's
    // size.
    std::unique_ptr<xmlDoc, Free> document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0));
    if (!document) std::abort();
    return document;
  });
}

// Mean seconds per write, set by the write benchmarks and printed by main.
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
    // save delivers the output in pieces, so they are appended.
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
    // The dump allocates the buffer and the caller owns it; it is released after the clock has
    // stopped. The final 0 asks for no added indentation.
    total += timed([&] { xmlDocDumpFormatMemory(document, &out, &size, 0); });
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(document);
  writeLib = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

BENCHMARK(BM_XmlParse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PugixmlParse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibXml2Parse)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PugixmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibXml2Write)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The default array forms of new and delete forward to these, so arrays are counted as well.
void* operator new(std::size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }

int main(int argc, char** argv) {
  // Both libraries get their allocators before they do any work, so no block is taken with one
  // allocator and released with another. The two calls order their arguments differently: free
  // comes first here, allocation first for pugixml.
  xmlMemSetup(countedFree, countedAlloc, countedRealloc, countedStrdup);
  pugi::set_memory_management_functions(countedAlloc, countedFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // These sizes must match the Arg values registered above, or the figures looked up here are
  // empty.
  for (std::size_t megabytes : {1, 40}) {
    const double bytes = static_cast<double>(documentText(megabytes).size());
    std::printf("parse %zu MB:", megabytes);
    for (const char* name : {"xml::", "pugixml", "libxml2"}) {
      const Figures& f = figures[name][megabytes];
      if (f.seconds > 0)
        std::printf("  %s %.0f MB/s, %.2f tree bytes per input byte;", name, bytes / f.seconds / 1e6, f.treePerByte);
    }
    const Figures& own = figures["xml::"][megabytes];
    const Figures& pugi = figures["pugixml"][megabytes];
    // Time ratio: 0.30 s for pugixml against 0.20 s for xml:: prints 1.50x.
    if (own.seconds > 0 && pugi.seconds > 0) std::printf("  xml:: at %.2fx pugixml's speed", pugi.seconds / own.seconds);
    std::printf("\n");
  }
  if (writeOwn > 0)
    std::printf("write 40 MB: xml:: %.1f ms, pugixml %.1f ms, libxml2 %.1f ms\n", writeOwn * 1e3, writePugi * 1e3,
                writeLib * 1e3);
  return 0;
}
