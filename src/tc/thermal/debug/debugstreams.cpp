#include "tc/thermal/debug/debugstreams.h"

#include <atomic>
#include <mutex>
#include <streambuf>
#include <string>

namespace dbg {

namespace {

std::mutex destinationMutex;
std::ostream* destinations[3] = {nullptr, nullptr, nullptr};

// Collects one thread's text and hands it on a whole line at a time, so lines of two threads never mix.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(Tier tier) : tier_(tier) {}
  ~LineBuffer() override { flushLine(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    line_.push_back(static_cast<char>(c));
    if (c == '\n') flushLine();
    return c;
  }
  int sync() override { return 0; }

 private:
  void flushLine() {
    if (line_.empty()) return;
    std::lock_guard<std::mutex> guard(destinationMutex);
    if (std::ostream* out = destinations[tier_]) out->write(line_.data(), static_cast<std::streamsize>(line_.size()));
    line_.clear();
  }
  Tier tier_;
  std::string line_;
};

std::ostream& threadStream(Tier tier) {
  thread_local LineBuffer buffers[3] = {LineBuffer(infoTier), LineBuffer(traceTier), LineBuffer(dumpTier)};
  thread_local std::ostream streams[3] = {std::ostream(&buffers[0]), std::ostream(&buffers[1]),
                                          std::ostream(&buffers[2])};
  return streams[tier];
}

}  // namespace

std::ostream& infoStream(int) { return threadStream(infoTier); }
std::ostream& traceStream(int) { return threadStream(traceTier); }
std::ostream& dumpStream(int) { return threadStream(dumpTier); }

void setDestination(Tier tier, std::ostream* destination) {
  std::lock_guard<std::mutex> guard(destinationMutex);
  destinations[tier] = destination;
}

}  // namespace dbg
