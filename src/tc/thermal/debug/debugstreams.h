// The component's tiered debug streams. Code writes every line to its tier's stream and ends it with
// std::endl; the configured debug level only decides where a tier goes (nowhere until the debugger is
// initialized). Each thread has its own stream per tier, and each destination stream its own lock, so
// lines of different threads never mix.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class CallStackTracer;

namespace dbg {

enum Tier { infoTier = 0, traceTier = 1, dumpTier = 2 };

// The calling thread's stream of each tier; every line this thread flushes through it starts with
// `indentation` blanks, until the thread fetches the tier again.
std::ostream& infoStream(int indentation = 0);
std::ostream& traceStream(int indentation = 0);
std::ostream& dumpStream(int indentation = 0);

std::shared_ptr<CallStackTracer> callStackTracer();

// The destinations of a tier from now on, in place of those it had; streams made earlier see them at their
// next flush.
void setDestinations(Tier tier, std::vector<std::shared_ptr<std::ostream>> destinations);
// One destination that the caller owns and keeps alive while it is set (null: none).
void setDestination(Tier tier, std::ostream* destination);

// The lock a destination stream is written under; whoever else touches that stream takes it too.
std::shared_ptr<std::mutex> destinationLock(const std::ostream* destination);

// The process's standard error stream, held so that letting go of it never deletes it.
std::shared_ptr<std::ostream> standardErrorStream();

// The line forms of the component. Entry and exit of an operation on the trace tier: ">>>> " or "<<<< ",
// the class name, "::", the function's own qualified name, then the details.
void traceEntry(const std::string& className, const std::string& function, const std::string& details = "");
void traceExit(const std::string& className, const std::string& function, const std::string& details = "");
// The function part of those lines for an operation declared in the class as `declared` ("run(UI_Facade&)"):
// its name qualified with the class, as the compiler names it ("ns::Class::run").
std::string qualifiedOperation(const std::string& className, const std::string& declared);
// The start of a run: "Running: " and the running function's signature.
void traceRunning(const std::string& signature);
// A caught exception on the information tier, after an empty line: the catching function's signature,
// its run-time type name and its message.
void traceCaught(const std::string& catcher, const std::exception& caught);
void traceCaughtUnknown(const std::string& catcher);

}  // namespace dbg
