// The agent's main program: start-up, the one-command-per-run protocol with its process commands, and
// child mode, in which the agent runs one job whose command it takes from its own process record.
#pragma once

#include <list>
#include <string>

#include "common/xml/xmldocument.h"

// Stale named semaphores of the program would be removed here on a platform where they outlive their
// holders; ours vanish with their last holder, so there is nothing to clean.
class SemaphoreCleaner {
 public:
  virtual ~SemaphoreCleaner() = default;
  void clean() {}

  std::string directory = "/dev/shm";
  std::list<std::string> names;
};

// The job classes register the job commands they run (by root tag) before main runs.
using JobRunner = void (*)(const xml::XmlElement& command);
void registerJobRunner(const std::string& rootTag, JobRunner runner);

// What the agent hands in before diagProcessMain runs: the set-up of its log paths, and its direct
// commands (every command that is no process command), whose handler writes the reply and returns false
// for a name it does not know. Without them every such command is invalid.
struct DirectCommands {
  void (*initLogPaths)() = nullptr;
  bool (*execute)(xml::XmlDocument& command) = nullptr;
};
void setDirectCommands(const DirectCommands& commands);

// The whole program; returns the exit code.
int diagProcessMain(int argc, char** argv);
// The statically linked agent's program (platform/process/process.h): answers "-diagversion" and
// getProcessStatus as diagProcessMain does and hands every other run, before anything of it is done,
// to its twin beside it: the same process, arguments and input. Returns the exit code.
int diagProcessFrontMain(int argc, char** argv);

// The cancelProcess command's time-out in seconds: its attribute `timeout` read as a decimal number up
// to the first other character, 0 (none) when it is absent or does not begin with a digit. One past 32
// bits is the longest time-out (some 136 years), not its low bits: the job is still asked to cancel, and
// no wait reaches either.
unsigned int readCancelTimeout(const xml::XmlElement& command);

// The start-up's supported-systems check, in the current directory (the agent's own): the host program,
// a factory installation and a configuration with anySystem="1" pass it; otherwise the machine must be
// one that supportedsystems.dat lists. Throws the refusal, or the configuration's when it cannot be read.
void checkSupportedSystem();
// The failure text of the exception being handled, by kind (a parsing error in its printed form).
std::string describeCurrentException();

// Pieces of the program, exposed for the job code.
std::string readStandardInput();
int runChildMode();
int runJobCommand();
void writeAbnormalTermination(const std::string& failure);
