#include "platform/files/directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files/fs.h"
#include "platform/process/process.h"

namespace platform {
namespace {

// Everything that replaces, creates or removes an entry, and what a writer that is not atomic ends with;
// not each write, so a file written in place by position (a disk's blocks) is no change of the directory.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

struct Watched {
  std::string parent, name;
  int parentWatch = -1;
  int selfWatch = -1;
  bool missing = false;  // the directory was not there, and its parent has not shown it since
  std::uint64_t version = 0;
};

// One inotify instance per process, one pair of watches per directory asked about.
struct Watches {
  std::mutex mutex;
  int fd = -1;
  std::uint32_t owner = 0;
  std::uint64_t counter = 0;
  std::map<std::string, Watched> byPath;

  void bump(Watched& w) { w.version = ++counter; }

  void drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const bool gone = event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
        for (auto& [path, w] : byPath) {
          if (event->mask & IN_Q_OVERFLOW) {
            // Events were lost: every directory looks again, and its watch is made anew.
            bump(w);
            w.selfWatch = -1;
            w.missing = false;
            continue;
          }
          if (event->wd == w.selfWatch) {
            bump(w);
            if (gone) w.selfWatch = -1;
          }
          if (event->wd == w.parentWatch) {
            if (gone) {
              bump(w);
              w.parentWatch = w.selfWatch = -1;
              w.missing = false;
            } else if (event->len && std::strcmp(event->name, w.name.c_str()) == 0) {
              // The directory's own entry was made, removed or replaced: watch whatever stands there now.
              bump(w);
              w.selfWatch = -1;
              w.missing = false;
            }
          }
        }
      }
    }
  }
};

Watches* current = nullptr;
std::atomic<std::uint64_t> afterRelease{1};

// Freed when the program or the library that holds this copy of the platform ends, so an unloaded
// component leaves nothing behind; a static destructor that asks later is told to look.
struct Release {
  Release() { current = new Watches; }
  ~Release() {
    if (current->fd >= 0 && current->owner == currentProcessId()) ::close(current->fd);
    afterRelease = current->counter + 1;
    delete current;
    current = nullptr;
  }
};

// Null once released.
Watches* watches() {
  static Release release;
  return current;
}

}  // namespace

std::uint64_t directoryVersion(const std::string& directory) {
  Watches* kept = watches();
  if (!kept) return ++afterRelease;
  Watches& all = *kept;
  std::lock_guard<std::mutex> guard(all.mutex);
  // A forked child shares its parent's instance, and would read the parent's events away: its own.
  if (all.owner != currentProcessId()) {
    if (all.fd >= 0) ::close(all.fd);
    all.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    all.owner = currentProcessId();
    all.byPath.clear();
  }
  const auto slash = directory.rfind(pathSeparator);
  if (all.fd < 0 || directory.empty() || slash == std::string::npos || slash + 1 == directory.size())
    return ++all.counter;
  all.drain();
  Watched& w = all.byPath[directory];
  if (w.parentWatch < 0) {
    w.parent = slash == 0 ? "/" : directory.substr(0, slash);
    w.name = directory.substr(slash + 1);
    w.parentWatch = ::inotify_add_watch(all.fd, w.parent.c_str(), watchedEvents | IN_ONLYDIR | IN_MASK_ADD);
    w.selfWatch = -1;
    w.missing = false;
    all.bump(w);
    if (w.parentWatch < 0) return w.version;
  }
  if (w.selfWatch < 0 && !w.missing) {
    // Never through a link: a link planted in the directory's place is no watched directory.
    w.selfWatch = ::inotify_add_watch(all.fd, directory.c_str(), watchedEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
    all.bump(w);
    if (w.selfWatch < 0 && errno != ENOENT) return w.version;
    w.missing = w.selfWatch < 0;
  }
  return w.version;
}

}  // namespace platform
