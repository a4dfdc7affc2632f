#include "platform/sysman/ipmi_host.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// What closes of files in a directory the kernel reported: opened for writing or not.
struct NodeCloses {
  int written = 0;
  int unwritten = 0;
};

NodeCloses nodeClosesIn(int inotifyFd) {
  NodeCloses seen;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_CLOSE_WRITE) ++seen.written;
      if (event->mask & IN_CLOSE_NOWRITE) ++seen.unwritten;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return seen;
}

// The node is looked for and asked without ever being opened for writing: the kernel's message
// interface needs no write access, and a host device is never opened so.
TEST(HostIpmiNode, IsNeverOpenedForWriting) {
  platform::setHostIpmiTransport({});
  for (const std::string node : {"ipmi0", "ipmi/0", "ipmidev/0"}) {
    SCOPED_TRACE(node);
    testsupport::TempDir devices("ostrelipmidev");
    const fs::path file = fs::path(devices.path) / node;
    fs::create_directories(file.parent_path());
    testsupport::writeTextFile(file, "");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);

    EXPECT_TRUE(platform::hostIpmiNodePresent(devices.path));
    platform::HostIpmiReply reply;
    // A plain file takes no IPMI request, so the read fails; what matters is how the node was opened.
    EXPECT_FALSE(platform::sendHostIpmi(devices.path, 0x06, 0x01, {}, reply));

    const NodeCloses seen = nodeClosesIn(watch);
    ::close(watch);
    EXPECT_EQ(seen.written, 0);
    EXPECT_GT(seen.unwritten, 0);  // the kernel folds repeated closes into one event
  }
}

}  // namespace
