/*
 * Routes three debug tiers to shared streams: a crash report held in memory, standard error when
 * asked for, and a file opened for appending. initializeStreams() builds one destination list per
 * tier and may be called again; finish() empties the crash report and lets go of it, after which
 * the next initializeStreams() makes a new one.
 */
#include "tc/thermal/debug/debuggerinitializer.h"

#include <iostream>
#include <sstream>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "tc/thermal/debug/crashreport.h"
#include "tc/thermal/debug/debugstreams.h"

namespace {

constexpr std::uint64_t crashReportPieces = 1024;

// The debug file: each flush appends what was written since the last one. A file that could not be opened
// takes the text and drops it.
class AppendedFileStream : public std::ostream {
 public:
  explicit AppendedFileStream(const std::string& path)
      : std::ostream(nullptr), buffer_(platform::openForWriting(path, platform::WriteOpen::append, 0644)) {
    // Attached only now, because the base is constructed before buffer_ exists.
    rdbuf(&buffer_);
  }

 private:
  class Buffer : public std::stringbuf {
   public:
    explicit Buffer(int descriptor) : std::stringbuf(std::ios::out), descriptor_(descriptor) {}
    ~Buffer() override { platform::closeFile(descriptor_); }

   protected:
    int sync() override {
      platform::writeToDescriptor(descriptor_, str());
      // Without this reset the next flush would write the earlier text again.
      str(std::string());
      return 0;
    }

   private:
    int descriptor_;
  };
  Buffer buffer_;
};

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

StandardDebuggerInitializer::StandardDebuggerInitializer()
    : crashReport_(std::make_shared<CrashReportStream>(std::cerr, crashReportPieces)) {}

StandardDebuggerInitializer::~StandardDebuggerInitializer() = default;

void StandardDebuggerInitializer::finish() {
  // A second call in a row finds no report and does nothing.
  if (!crashReport_) return;
  {
    // Looked up by the stream's address, so it has to come before the reset below. The shared
    // pointer is declared before the guard and so keeps the mutex alive until the guard has
    // released it.
    const std::shared_ptr<std::mutex> lock = dbg::destinationLock(crashReport_.get());
    std::lock_guard<std::mutex> hold(*lock);
    crashReport_->clearLogBuffer();
  }
  crashReport_.reset();
}

void StandardDebuggerInitializer::initializeStreams(const std::string& fileName, std::uint16_t level,
                                                    bool echoToStandardError) {
  const std::string path = isAbsolute(fileName) ? fileName : joinPath(getWriteDirectory(), fileName);
  // Initialized again after a finish: a new crash report.
  if (!crashReport_) crashReport_ = std::make_shared<CrashReportStream>(std::cerr, crashReportPieces);
  // The same path keeps the stream already open; a new path replaces it.
  if (!file_ || path != filePath_) {
    file_ = std::make_shared<AppendedFileStream>(path);
    filePath_ = path;
  }
  const dbg::Tier tiers[] = {dbg::infoTier, dbg::traceTier, dbg::dumpTier};
  // The counter runs 1, 2, 3 along with the tiers. At level 2, information and trace get the file,
  // while dump goes only to the crash report and the echo.
  for (int reached = 1; const dbg::Tier tier : tiers) {
    std::vector<std::shared_ptr<std::ostream>> list;
    if (crashReport_) list.push_back(crashReport_);
    if (echoToStandardError) list.push_back(dbg::standardErrorStream());
    // Information always reaches the file, trace from level 2, dump from level 3.
    if (reached == 1 || level >= reached) list.push_back(file_);
    dbg::setDestinations(tier, std::move(list));
    ++reached;
  }
}
