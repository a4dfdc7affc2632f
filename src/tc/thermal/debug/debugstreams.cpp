/*
 * Routes the text that threads write on three tiers to whatever output streams are attached to
 * each tier. A flush of a thread's stream runs its buffer's sync, which loads the tier's current
 * destination list and writes to the listed destinations in turn. Attaching builds a new list and
 * swaps it in atomically, so streams handed out earlier pick it up without being touched. The
 * registry behind this is one process-wide object, and its mutexes are keyed by stream address, so
 * one output attached to several tiers is still written under a single lock.
 */
#include "tc/thermal/debug/debugstreams.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "platform/process/affinity.h"
#include "tc/thermal/debug/crashreport.h"

namespace dbg {

namespace {

// Declared ahead because a destination keeps a reference to the registry, while the registry's own
// definition needs the tier class below.
class Debugger;

// One attached output, written a piece at a time under its own lock.
class DebugDestination {
 public:
  DebugDestination(std::shared_ptr<std::ostream> stream, Debugger& registry)
      : stream_(std::move(stream)), registry_(registry) {}
  void write(const std::string& piece) const;

 private:
  std::shared_ptr<std::ostream> stream_;
  Debugger& registry_;
};

using DestinationList = std::vector<std::shared_ptr<const DebugDestination>>;

// One tier: every thread's stream of it and the destinations they write to.
class DebugStreamer {
 public:
  // Sets the indentation at every fetch, so a fetch without one puts it back to 0.
  std::ostream& streamForCurrentThread(int indentation);
  // Replaced whole, so a thread flushing meanwhile writes to the old list or the new one.
  std::shared_ptr<const DestinationList> destinations() const { return std::atomic_load(&destinations_); }
  void replaceDestinations(std::shared_ptr<const DestinationList> list) { std::atomic_store(&destinations_, list); }

 private:
  class DebugOutputStream;
  std::mutex lock_;
  std::map<std::uint32_t, std::shared_ptr<DebugOutputStream>> streams_;
  std::shared_ptr<const DestinationList> destinations_ = std::make_shared<const DestinationList>();
};

// Collects one thread's text and hands it to every destination at each flush: the indentation as one
// piece, then the text.
class DebugStringBuffer : public std::stringbuf {
 public:
  // Holds the tier, not its destinations, so the list is looked up at flush time.
  explicit DebugStringBuffer(const DebugStreamer& streamer)
      : std::stringbuf(std::ios::in | std::ios::out), streamer_(streamer) {}
  void setIndentation(int indentation) { indentation_ = std::max(indentation, 0); }

 protected:
  int sync() override {
    // The text is copied and the buffer emptied before anything is written, so the next flush
    // starts from nothing. After `traceStream(2) << "two in" << std::endl` the pieces are two
    // blanks and "two in\n"; at indentation 0 the first piece is empty but is still written.
    const std::string text = str();
    str(std::string());
    const std::string indentation(static_cast<std::size_t>(indentation_), ' ');
    // This shared pointer keeps the list and its streams alive for the whole loop, even if another
    // thread replaces the destinations meanwhile.
    const std::shared_ptr<const DestinationList> list = streamer_.destinations();
    for (const auto& destination : *list) {
      destination->write(indentation);
      destination->write(text);
    }
    // Success is reported whatever the destinations did, so one that fails does not put the
    // thread's own stream into a bad state.
    return 0;
  }

 private:
  const DebugStreamer& streamer_;
  int indentation_ = 0;
};

class DebugStreamer::DebugOutputStream : public std::ostream {
 public:
  // The base class is built before `buffer_` exists, so it starts with no buffer; the later rdbuf
  // call attaches the real one and clears the error state that the null buffer caused.
  explicit DebugOutputStream(const DebugStreamer& streamer) : std::ostream(nullptr), buffer_(streamer) {
    rdbuf(&buffer_);
  }
  void setIndentation(int indentation) { buffer_.setIndentation(indentation); }

 private:
  DebugStringBuffer buffer_;
};

std::ostream& DebugStreamer::streamForCurrentThread(int indentation) {
  std::shared_ptr<DebugOutputStream> stream;
  {
    // Guards the map alone. The indentation is set after the lock is released, as the stream found
    // belongs to the calling thread.
    std::lock_guard<std::mutex> hold(lock_);
    std::shared_ptr<DebugOutputStream>& slot = streams_[platform::currentThreadId()];
    if (!slot) slot = std::make_shared<DebugOutputStream>(*this);
    stream = slot;
  }
  stream->setIndentation(indentation);
  // The reference stays valid after the local pointer is gone, because the map shares ownership
  // and no code here erases an entry.
  return *stream;
}

// The process-wide registry: the destinations' locks, the tracer and the three tiers.
class Debugger {
 public:
  static Debugger& instance() {
    // Built at first use, so static objects elsewhere can write to a tier while they are being
    // constructed.
    static Debugger debugger;
    return debugger;
  }
  // Creates the mutex at the first request for an address and returns the same one afterwards. The
  // caller locks it after `registryLock_` is released, so a slow write does not hold up lookups
  // for other streams.
  std::shared_ptr<std::mutex> lockFor(const std::ostream* stream) {
    std::lock_guard<std::mutex> hold(registryLock_);
    std::shared_ptr<std::mutex>& lock = locks_[stream];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
  }
  DebugStreamer& streamer(Tier tier) { return streamers_[tier]; }
  std::shared_ptr<CallStackTracer> tracer() const { return tracer_; }

 private:
  Debugger() : tracer_(PlatformSpecificCallStackTracerFactory().create()) {}
  std::map<const std::ostream*, std::shared_ptr<std::mutex>> locks_;
  std::mutex registryLock_;
  std::shared_ptr<CallStackTracer> tracer_;
  // Indexed by the Tier value, so a further tier needs a larger array.
  DebugStreamer streamers_[3];
};

void DebugDestination::write(const std::string& piece) const {
  const std::shared_ptr<std::mutex> lock = registry_.lockFor(stream_.get());
  std::lock_guard<std::mutex> hold(*lock);
  stream_->write(piece.data(), static_cast<std::streamsize>(piece.size()));
  stream_->flush();
}

// For streams owned elsewhere: the shared pointer can be dropped like any other and the stream
// stays.
struct NullDeleter {
  void operator()(const void*) const {}
};

// The std::endl matters: it is the flush that sends the line to the destinations.
void writeLine(std::ostream& stream, const std::string& line) { stream << line << std::endl; }

}  // namespace

std::ostream& infoStream(int indentation) {
  return Debugger::instance().streamer(infoTier).streamForCurrentThread(indentation);
}
std::ostream& traceStream(int indentation) {
  return Debugger::instance().streamer(traceTier).streamForCurrentThread(indentation);
}
std::ostream& dumpStream(int indentation) {
  return Debugger::instance().streamer(dumpTier).streamForCurrentThread(indentation);
}

std::shared_ptr<CallStackTracer> callStackTracer() { return Debugger::instance().tracer(); }

void setDestinations(Tier tier, std::vector<std::shared_ptr<std::ostream>> destinations) {
  Debugger& registry = Debugger::instance();
  auto list = std::make_shared<DestinationList>();
  for (auto& stream : destinations) list->push_back(std::make_shared<const DebugDestination>(std::move(stream), registry));
  registry.streamer(tier).replaceDestinations(std::move(list));
}

void setDestination(Tier tier, std::ostream* destination) {
  std::vector<std::shared_ptr<std::ostream>> list;
  // A null destination leaves the list empty, which detaches the tier.
  if (destination) list.emplace_back(destination, NullDeleter());
  setDestinations(tier, std::move(list));
}

std::shared_ptr<std::mutex> destinationLock(const std::ostream* destination) {
  return Debugger::instance().lockFor(destination);
}

std::shared_ptr<std::ostream> standardErrorStream() {
  static const std::shared_ptr<std::ostream> standardError(&std::cerr, NullDeleter());
  return standardError;
}

void traceEntry(const std::string& className, const std::string& function, const std::string& details) {
  writeLine(traceStream(0), ">>>> " + className + "::" + function + details);
}

void traceExit(const std::string& className, const std::string& function, const std::string& details) {
  writeLine(traceStream(0), "<<<< " + className + "::" + function + details);
}

std::string qualifiedOperation(const std::string& className, const std::string& declared) {
  // "run(UI_Facade&)" in class "ns::Class" gives "ns::Class::run". Without a parenthesis find
  // returns npos, and substr then keeps the whole name.
  return className + "::" + declared.substr(0, declared.find('('));
}

void traceRunning(const std::string& signature) { writeLine(traceStream(0), "Running: " + signature); }

void traceCaught(const std::string& catcher, const std::exception& caught) {
  std::ostream& info = infoStream(0);
  info << std::endl;
  // typeid on a reference to a polymorphic type gives the type of the object thrown, not
  // std::exception; demangling makes that name readable.
  writeLine(info, catcher + " has caught an exception of type '" + boost::core::demangle(typeid(caught).name()) +
                      "' with message of: " + caught.what());
}

void traceCaughtUnknown(const std::string& catcher) {
  std::ostream& info = infoStream(0);
  info << std::endl;
  writeLine(info, catcher + " has caught an unknown exception");
}

}  // namespace dbg
