#include "platform/windows/os_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process/command_runner.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A proc, etc and sys tree of the test's own.
class OsFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::osRoots();
    platform::OsRoots roots;
    roots.proc = dir_.path + "/proc";
    roots.etc = dir_.path + "/etc";
    roots.sys = dir_.path + "/sys";
    platform::setOsRoots(roots);
    fs::create_directories(roots.proc);
    fs::create_directories(roots.etc);
  }
  void TearDown() override {
    platform::setOsRoots(saved_);
    platform::setCommandRunner(nullptr);
  }
  std::string proc(const std::string& name) const { return dir_.path + "/proc/" + name; }
  std::string etc(const std::string& name) const { return dir_.path + "/etc/" + name; }
  std::string sys(const std::string& name) const { return dir_.path + "/sys/" + name; }

  testsupport::TempDir dir_{"osfacts"};
  // The service manager's answer is captured in the write directory.
  testsupport::TempWriteDir write_{"osfactswrite"};
  platform::OsRoots saved_;
};

TEST_F(OsFacts, KernelNamesBootTimeAndReleaseFile) {
  put(proc("sys/kernel/ostype"), "Linux\n");
  put(proc("sys/kernel/osrelease"), "6.1.0-18-amd64\n");
  put(proc("sys/kernel/hostname"), "calvorin-aster-node-one.lab\n");
  put(proc("sys/kernel/domainname"), "(none)\n");
  put(proc("stat"), "cpu  1 2 3\nbtime 1766130000\nprocesses 5\n");
  put(etc("os-release"), "# comment\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                         "ID=debian\nQUOTED='it''s'\nESCAPED=\"a \\\"b\\\"\"\n=broken\n");
  put(etc("hosts"), "127.0.0.1 localhost\n10.0.0.5 node1.lab.example CALVORIN-aster-node-one.lab # here\n");
  platform::KernelFacts kernel = platform::kernelFacts();
  EXPECT_EQ(kernel.type, "Linux");
  EXPECT_EQ(kernel.release, "6.1.0-18-amd64");
  EXPECT_EQ(kernel.domainName, "");
  EXPECT_EQ(platform::bootTime(), 1766130000);
  auto release = platform::osRelease();
  EXPECT_EQ(release["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(release["ID"], "debian");
  EXPECT_EQ(release["ESCAPED"], "a \"b\"");
  EXPECT_EQ(release.count(""), 0u);
  // NetBIOS: the first label, upper case, at most 15 characters; the DNS name is the hosts file's.
  EXPECT_EQ(platform::netBiosComputerName(), "CALVORIN-ASTER-");
  EXPECT_EQ(platform::dnsComputerName(), "node1.lab.example");
  put(etc("hosts"), "127.0.0.1 localhost\n");
  EXPECT_EQ(platform::dnsComputerName(), "calvorin-aster-node-one.lab");
}

TEST_F(OsFacts, MissingFilesGiveEmptyFacts) {
  EXPECT_EQ(platform::kernelFacts().hostName, "");
  EXPECT_EQ(platform::netBiosComputerName(), "");
  EXPECT_EQ(platform::dnsComputerName(), "");
  EXPECT_EQ(platform::bootTime(), -1);
  EXPECT_TRUE(platform::osRelease().empty());
  EXPECT_TRUE(platform::processes().empty());
  EXPECT_TRUE(platform::kernelModules().empty());
  put(proc("stat"), "btime 12x\nbtime 99999999999999999999999\n");
  EXPECT_EQ(platform::bootTime(), -1);
}

TEST_F(OsFacts, ProcessesSurviveOddCommandsVanishedEntriesAndLongLines) {
  // The 19 fields between the state and vsize.
  std::string fields;
  for (int i = 0; i < 19; ++i) fields += " " + std::to_string(i);
  // comm with blanks and parentheses; vsize is the 23rd field of the line.
  put(proc("1/stat"), "1 (a) (b c) S" + fields + " 123456 7 8\n");
  put(proc("1/comm"), "a) (b c\n");
  // Binary bytes in comm are kept as they are (the XML writer replaces what XML cannot carry).
  put(proc("22/stat"), "22 (x\x01\xff) S 1 2\n");
  put(proc("22/comm"), std::string("x\x01\xff\n"));
  // A process that ended while it was read: its directory is still listed, its files are gone.
  fs::create_directories(proc("333"));
  put(proc("4444/stat"), "4444 (" + std::string(100000, 'z') + ") R" + fields + " 42\n");
  fs::create_symlink("/nonexistent/dead-mount/program", proc("22/exe"));
  fs::create_directories(proc("self"));
  std::vector<platform::ProcessFact> all = platform::processes();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].pid, 1);
  EXPECT_EQ(all[0].comm, "a) (b c");
  EXPECT_EQ(all[0].virtualSize, 123456u);
  EXPECT_EQ(all[1].comm, std::string("x\x01\xff"));
  EXPECT_EQ(all[1].exe, "/nonexistent/dead-mount/program");
  EXPECT_EQ(all[1].virtualSize, 0u);
  EXPECT_EQ(all[2].pid, 4444);
  EXPECT_EQ(all[2].comm.size(), 100000u);
  EXPECT_EQ(all[2].virtualSize, 42u);
}

TEST_F(OsFacts, ModulesCarryTheirSysVersions) {
  put(proc("modules"), "e1000e 286720 0 - Live 0x0000000000000000\nloop 32768 2 - Live 0x0\n"
                       "../evil 1 0 - Live 0x0\nbrokenline\n");
  put(sys("module/e1000e/version"), "3.8.7-NAPI\n");
  std::vector<platform::ModuleFact> modules = platform::kernelModules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, "e1000e");
  EXPECT_EQ(modules[0].state, "Live");
  EXPECT_EQ(modules[0].version, "3.8.7-NAPI");
  EXPECT_EQ(modules[1].version, "");
  EXPECT_EQ(modules[1].name, "loop");
  struct Case {
    std::string version;
    std::string text;
  } cases[] = {{"3.8.7-NAPI\n", "3.8.7.0"}, {"1.2.3.4.5\n", "1.2.3.4"}, {"k2\n", ""}, {"70000.1\n", ""}, {"", ""}};
  for (const Case& c : cases) {
    put(sys("module/e1000e/version"), c.version);
    EXPECT_EQ(platform::fileVersionText(sys("module/e1000e")), c.text) << c.version;
  }
  EXPECT_EQ(platform::fileVersionText(sys("module/e1000e/../../etc")), "");
  EXPECT_EQ(platform::fileVersionText("/usr/bin/true"), "");
}

TEST_F(OsFacts, ServicesFromTheServiceManagerWithinItsBoundElseTheInitScripts) {
  put(etc("init.d/ssh"), "#!/bin/sh\n");
  put(etc("init.d/cron"), "#!/bin/sh\n");
  put(etc("init.d/README"), "\n");
  std::vector<std::string> argv;
  platform::setCommandRunner([&](const platform::CommandRequest& request) {
    argv = request.argv;
    put(request.stdoutPath, "ssh.service loaded active running OpenBSD Secure Shell server\n"
                            "cron.service loaded inactive dead Regular background program processing daemon\n"
                            "odd.socket loaded active running not a service\n"
                            "short\n");
    return 0;
  });
  std::vector<platform::ServiceFact> services = platform::services();
  ASSERT_GE(argv.size(), 5u);
  EXPECT_EQ(argv[0], "timeout");
  EXPECT_EQ(argv[3], std::to_string(platform::serviceQuerySeconds));
  EXPECT_EQ(argv[4], "systemctl");
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].name, "ssh");
  EXPECT_EQ(services[0].state, "Running");
  EXPECT_EQ(services[0].description, "OpenBSD Secure Shell server");
  EXPECT_EQ(services[1].state, "Stopped");

  // A manager that does not answer within the bound (timeout's 124): the init scripts, state unknown.
  platform::setCommandRunner([](const platform::CommandRequest&) { return 124; });
  services = platform::services();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].name, "cron");
  EXPECT_EQ(services[0].state, "Unknown");
  EXPECT_EQ(services[0].path, etc("init.d/cron"));
}

TEST_F(OsFacts, ServiceManagerAnswerIsCapturedInTheWriteDirectoryAndLeavesNothing) {
  testsupport::TempWriteDir write("osfactswrite");
  testsupport::TempDir temporary("osfactstmp");
  testsupport::EnvVarGuard tmpdir("TMPDIR");
  platform::setEnvironmentVariable("TMPDIR", temporary.path);
  std::string captured;
  platform::setCommandRunner([&](const platform::CommandRequest& request) {
    captured = request.stdoutPath;
    put(request.stdoutPath, "ssh.service loaded active running OpenBSD Secure Shell server\n");
    return 0;
  });
  ASSERT_EQ(platform::services().size(), 1u);
  EXPECT_EQ(captured.rfind(write.path + "/", 0), 0u) << captured;
  EXPECT_TRUE(fs::is_empty(write.path));
  EXPECT_TRUE(fs::is_empty(temporary.path));
}

}  // namespace
