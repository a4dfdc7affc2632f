// The parser benchmarks' turns: each parser in a process of its own, on one processor, taking turns
// with the others, and a survey-shaped document of a given size for them to read.
#pragma once

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace xmlbench {

inline std::string makeSurveyDocument(std::size_t targetBytes) {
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

template <typename F>
inline double timed(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each parser runs in a process of its own, and they take turns (on one processor, below). In one process
// every parser's speed depended on what the one before it left in the heap (pugixml ran at 270-800 MB/s
// by what our tree had left), so the order of the benchmarks decided the ratio; and this machine's speed
// changes by up to 2x from one second to the next, so parsers measured apart saw different machines. A
// child parses once to warm up, then, on each turn it is given, parses for at least 50 ms and reports the
// median time of a parse in that turn; the last turn may measure what its tree holds.
struct Child {
  pid_t pid = -1;
  int commands = -1;
  int answers = -1;
};

// The processors of this machine differ by up to 2x in speed (some share their core with a busy
// neighbour), so every child runs on the one processor the benchmark started on: the turns compare the
// parsers, not the processors they were given.
inline int benchmarkProcessor() {
  static const int processor = sched_getcpu();
  return processor;
}

inline void runOnBenchmarkProcessor() {
  const int processor = benchmarkProcessor();
  if (processor < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  sched_setaffinity(0, sizeof set, &set);
}

struct FreeLibXml2Document {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
inline std::unique_ptr<xmlDoc, FreeLibXml2Document> parseLibXml2(const std::string& text) {
  std::unique_ptr<xmlDoc, FreeLibXml2Document> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0));
  if (!document) std::abort();
  return document;
}

// What a child reports after its last turn, by default nothing.
struct NoTreeMeasure {
  template <typename Parse>
  double operator()(Parse&, const std::string&) const {
    return 0;
  }
};

template <typename Parse, typename Measure = NoTreeMeasure>
Child startChild(const std::string& text, Parse parse, bool afterLibXml2 = false, Measure measureTree = {}) {
  // Fixed in the parent, before the first child.
  benchmarkProcessor();
  int commands[2], answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid > 0) {
    close(commands[0]);
    close(answers[1]);
    return {pid, commands[1], answers[0]};
  }
  close(commands[1]);
  close(answers[0]);
  runOnBenchmarkProcessor();
  // Steady state: what a parse frees stays in the process for the next one. By default the allocator
  // gave the top of its heap back to the system after a parse or kept it, by how the last blocks happened
  // to lie, and the next parse faulted it in again or not: pugixml ran at 400 or 1,000 MB/s by that alone.
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, std::numeric_limits<int>::max() / 2);
  // The heap as libxml2 leaves it: millions of its small blocks given back, in every size.
  if (afterLibXml2) parseLibXml2(text);
  {
    auto warmUp = parse(text);
    benchmark::DoNotOptimize(warmUp);
  }
  char command = 0;
  while (read(commands[0], &command, 1) == 1 && command == 'g') {
    std::vector<double> times;
    double total = 0;
    while (total < 0.05) {
      // The tree goes after the clock stops, as in the benchmark before: a parse is timed, not the
      // freeing of the last one.
      decltype(parse(text)) tree;
      const double seconds = timed([&] { tree = parse(text); });
      benchmark::DoNotOptimize(tree);
      times.push_back(seconds);
      total += seconds;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    if (write(answers[1], &median, sizeof median) != static_cast<ssize_t>(sizeof median)) _exit(1);
  }
  const double treePerByte = measureTree(parse, text);
  const bool sent = write(answers[1], &treePerByte, sizeof treePerByte) == static_cast<ssize_t>(sizeof treePerByte);
  _exit(sent ? 0 : 1);
}

inline double ask(const Child& child, char command) {
  double answer = 0;
  if (write(child.commands, &command, 1) != 1 ||
      read(child.answers, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
    std::abort();
  return answer;
}

inline double finish(const Child& child) {
  const double treePerByte = ask(child, 'q');
  close(child.commands);
  close(child.answers);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return treePerByte;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace xmlbench
