#include "frontend/benchagent/filecommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files/fs.h"
#include "platform/process/command_runner.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::string content;
  platform::readFile(path.string(), content);
  return content;
}

xml::XmlDocument parse(const std::string& text) {
  xml::XmlDocument document;
  document.parseString(text);
  return document;
}

// A private agent directory and write directory; the agent directory is the current directory, as in a
// run of the agent.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "agent");
    fs::create_directories(root_ / "write");
    places_ = {(root_ / "agent").string(), (root_ / "write").string()};
    previousDir_ = fs::current_path();
    fs::current_path(places_.agentDirectory);
  }
  void TearDown() override {
    if (faking_) platform::setCommandRunner(previousRunner_);
    fs::current_path(previousDir_);
  }
  // Commands are recorded, not run; the fake prints into the capture files.
  void fakeRunner(int status = 0, std::string out = "", std::string err = "") {
    faking_ = true;
    previousRunner_ = platform::setCommandRunner([=, this](const platform::CommandRequest& r) {
      ran_.push_back(r.argv);
      EXPECT_EQ(r.stdoutPath, written("systemcall.stdout.txt"));
      EXPECT_EQ(r.stderrPath, written("systemcall.stderr.txt"));
      platform::writeFileAtomic(r.stdoutPath, out);
      platform::writeFileAtomic(r.stderrPath, err);
      return status;
    });
  }
  std::string answer(std::string (*handler)(xml::XmlElement&, const CommandPlaces&), const std::string& text) {
    xml::XmlDocument command = parse(text);
    return handler(command, places_);
  }
  std::string agent(const std::string& name) { return places_.agentDirectory + "/" + name; }
  std::string written(const std::string& name) { return places_.writeDirectory + "/" + name; }

  testsupport::TempDir temp_{"filecommands"};
  fs::path root_ = temp_.path;
  fs::path previousDir_;
  CommandPlaces places_;
  bool faking_ = false;
  platform::CommandRunner previousRunner_;
  std::vector<std::vector<std::string>> ran_;
};

using Handler = std::string (*)(xml::XmlElement&, const CommandPlaces&);

TEST_F(FileCommands, EachCommandRunsItsProgramWithItsArguments) {
  fakeRunner();
  const std::string writeDir = places_.writeDirectory;
  struct Case {
    Handler handler;
    std::string command;
    std::vector<std::string> argv;
    std::string shown;
  } cases[] = {
      {answerMakeDirectory, "<makeDirectory>logs</makeDirectory>", {"mkdir", "logs"}, "mkdir logs"},
      {answerRemoveDirectory, "<removeDirectory>" + writeDir + "/old</removeDirectory>", {"rmdir", writeDir + "/old"},
       "rmdir " + writeDir + "/old"},
      {answerMountDevice, "<mountDevice fat=\"1\"/>", {"mount", "-t", "vfat"}, "mount -t vfat"},
      {answerMountDevice, "<mountDevice fat=\"0\"><device>/dev/sdb1</device><directory>/mnt/usb</directory></mountDevice>",
       {"mount", "/dev/sdb1", "/mnt/usb"}, "mount /dev/sdb1 /mnt/usb"},
      {answerMountDevice, "<mountDevice fat=\"1\"><directory>floppy</directory></mountDevice>",
       {"mount", "-t", "vfat", "floppy"}, "mount -t vfat floppy"},
      {answerUnmountDevice, "<unmountDevice>/mnt/usb</unmountDevice>", {"umount", "/mnt/usb"}, "umount /mnt/usb"},
      {answerUnmountDevice, "<unmountDevice>/dev/sdb1</unmountDevice>", {"umount", "/dev/sdb1"}, "umount /dev/sdb1"},
      {answerCopyFile, "<copyFile><source>testlog.xml</source><destination>/media/stick/</destination></copyFile>",
       {"cp", "testlog.xml", "/media/stick/"}, "cp testlog.xml /media/stick/"},
      {answerCallSgscan, "<callSgscan/>", {agent("sg_scan")}, agent("sg_scan")},
      {answerCallSgmap, "<callSgmap/>", {agent("sg_map")}, agent("sg_map")},
      {answerCreateFactoryXml, "<createFactoryXML testScriptsOnly=\"1\">factory.xml</createFactoryXML>",
       {agent("dxtranslate"), agent("factory.xml"), "-F"}, agent("dxtranslate") + " " + agent("factory.xml") + " -F"},
      {answerCreateFactoryXml, "<createFactoryXML testScriptsOnly=\"yes\">factory.xml</createFactoryXML>",
       {agent("dxtranslate"), agent("factory.xml")}, agent("dxtranslate") + " " + agent("factory.xml")},
      {answerStartConfigVerify, "<startConfigVerify/>", {"./configverify", "-a", "act_cfg.xml", "-o", "cfgveroutput.xml"},
       "./configverify -a act_cfg.xml -o cfgveroutput.xml"},
      // A front end that lays its command out over lines puts line ends and indentation around each
      // path: they are no part of the name, while blanks inside it are.
      {answerMakeDirectory, "<makeDirectory>\n  " + writeDir + "/new logs\n</makeDirectory>",
       {"mkdir", writeDir + "/new logs"}, ""},
      {answerRemoveDirectory, "<removeDirectory> \told </removeDirectory>", {"rmdir", "old"}, ""},
      {answerMakeDirectory, "<makeDirectory>\n  \n</makeDirectory>", {"mkdir"}, ""},
      {answerMountDevice, "<mountDevice><device>\n /dev/sdb1 \n</device><directory> /mnt/usb\r\n</directory></mountDevice>",
       {"mount", "/dev/sdb1", "/mnt/usb"}, ""},
      {answerMountDevice, "<mountDevice fat=\"1\"><device>  </device></mountDevice>", {"mount", "-t", "vfat"}, ""},
      {answerUnmountDevice, "<unmountDevice>\n/mnt/usb\n</unmountDevice>", {"umount", "/mnt/usb"}, ""},
      {answerCopyFile, "<copyFile>\n<source>\n  testlog.xml\n</source>\n<destination> /media/stick/ </destination>\n</copyFile>",
       {"cp", "testlog.xml", "/media/stick/"}, ""},
      {answerCreateFactoryXml, "<createFactoryXML testScriptsOnly=\"1\"> factory.xml\n</createFactoryXML>",
       {agent("dxtranslate"), agent("factory.xml"), "-F"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ran_.clear();
    std::string reply = answer(c.handler, c.command);
    ASSERT_EQ(ran_.size(), 1u);
    EXPECT_EQ(ran_[0], c.argv);
    if (c.shown.empty()) continue;
    xml::XmlDocument shown;
    shown.parseString(reply.substr(0, reply.find("</systemCallOutput>") + 19));
    EXPECT_EQ(shown.getValue("command"), c.shown);
  }
  // A path written as an absolute one is checked as one: with blanks in front it was taken for a name
  // beside the programs.
  EXPECT_THROW(answer(answerMakeDirectory, "<makeDirectory>\n  /etc/made\n</makeDirectory>"), std::exception);
}

// The comparison files' mode is set on the files themselves: a link planted in place of one is not
// followed (its target keeps its mode), and whatever is wrong is answered as chmod answers it.
TEST_F(FileCommands, ComparisonPermissionsChangeOnlyTheComparisonFilesThemselves) {
  fakeRunner();
  const std::string left = written("surveycompare.left.xml"), right = written("surveycompare.right.xml");
  const std::string victim = (root_ / "victim").string();
  auto modeOf = [](const std::string& path) { return fs::status(path).permissions(); };
  for (const std::string& file : {left, right, victim}) {
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  xml::XmlDocument both = parse(answer(answerChangeComparisonPermissions, "<changeComparisonPermissions/>"));
  EXPECT_EQ(both.getValue("command"), "chmod 766 " + left + " " + right);
  EXPECT_EQ(both.getAttribute("returnStatus"), "0") << both.toString();
  for (const std::string& file : {left, right}) EXPECT_EQ(static_cast<unsigned>(modeOf(file)), 0766u) << file;

  fs::remove(left);
  fs::create_symlink(victim, left);
  fs::remove(right);
  xml::XmlDocument refused = parse(answer(answerChangeComparisonPermissions, "<changeComparisonPermissions/>"));
  EXPECT_EQ(refused.getAttribute("returnStatus"), "1");
  EXPECT_NE(refused.getValue("stderr").find(left + " is a link, which is not followed"), std::string::npos)
      << refused.toString();
  EXPECT_NE(refused.getValue("stderr").find(right + " cannot be opened"), std::string::npos) << refused.toString();
  EXPECT_EQ(static_cast<unsigned>(modeOf(victim)), 0600u);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(FileCommands, ConfigVerifierPrefersTheBatchFileThenThePerlScript) {
  fakeRunner();
  std::ofstream(agent("configverify.pl")) << "#";
  answer(answerStartConfigVerify, "<startConfigVerify/>");
  std::ofstream(agent("cfgver.bat")) << "#";
  answer(answerStartConfigVerify, "<startConfigVerify/>");
  ASSERT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[0], (std::vector<std::string>{"perl", agent("configverify.pl")}));
  EXPECT_EQ(ran_[1], (std::vector<std::string>{agent("cfgver.bat")}));
}

TEST_F(FileCommands, ReplyCarriesStatusCommandAndBothOutputs) {
  fakeRunner(-2, "line one\r\nline two\n", "warning\n");
  std::string reply = answer(answerMakeDirectory, "<makeDirectory>logs</makeDirectory>");
  EXPECT_EQ(reply,
            "<systemCallOutput returnStatus=\"-2\">\n"
            "  <command>mkdir logs</command>\n"
            "  <stdout>line one&#10;line two&#10;</stdout>\n"
            "  <stderr>warning&#10;</stderr>\n"
            "</systemCallOutput>\n<success/>");
  // The capture files stay behind for the next call to overwrite.
  EXPECT_EQ(readText(written("systemcall.stderr.txt")), "warning\n");
  reply = answer(answerUnmountDevice, "<unmountDevice>/mnt/usb</unmountDevice>");
  EXPECT_EQ(reply.find("<success/>"), std::string::npos);
}

TEST_F(FileCommands, OutputBytesXmlCannotCarryStillGiveAWellFormedReply) {
  fakeRunner(0, std::string("bell\x07 nul\0 ff\xff end", 18), "");
  std::string reply = answer(answerMakeDirectory, "<makeDirectory>logs</makeDirectory>");
  EXPECT_NE(reply.find("<stdout>bell? nul? ff? end</stdout>"), std::string::npos) << reply;
  xml::XmlDocument parsed;
  EXPECT_NO_THROW(parsed.parseString(reply.substr(0, reply.find("<success/>"))));
}

TEST_F(FileCommands, SystemCallRunsTheLineWithoutAShell) {
  std::ofstream(agent("listed.txt")) << "x";
  std::string reply = answer(answerSystemCall, "<systemCall>ls</systemCall>");
  xml::XmlDocument output = parse(reply);
  EXPECT_EQ(output.getAttribute("returnStatus"), "0");
  EXPECT_EQ(output.getValue("command"), "ls");
  EXPECT_NE(output.getValue("stdout").find("listed.txt\n"), std::string::npos);
  EXPECT_EQ(output.getValue("stderr"), "");

  // Shell syntax is only text: the separator, the substitution and the redirection reach echo.
  const std::string line = "echo 'it''s' \"a \\\"b\\\"\" ; touch pwned $(touch pwned2) > pwned3";
  output = parse(answer(answerSystemCall, "<systemCall>" + xml::escapeText(line) + "</systemCall>"));
  EXPECT_EQ(output.getValue("command"), line);
  EXPECT_EQ(output.getValue("stdout"), "its a \"b\" ; touch pwned $(touch pwned2) > pwned3\n");
  for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(agent(name))) << name;

  output = parse(answer(answerSystemCall, "<systemCall>sh -c 'echo oops >&amp;2; exit 3'</systemCall>"));
  EXPECT_EQ(output.getAttribute("returnStatus"), "3");
  EXPECT_EQ(output.getValue("stderr"), "oops\n");

  output = parse(answer(answerSystemCall, "<systemCall>/nonexistent/tool -x</systemCall>"));
  EXPECT_EQ(output.getAttribute("returnStatus"), "-1");
  EXPECT_NE(output.getValue("stderr").find("/nonexistent/tool"), std::string::npos);

  output = parse(answer(answerSystemCall, "<systemCall>echo 'unclosed</systemCall>"));
  EXPECT_EQ(output.getAttribute("returnStatus"), "-1");
  EXPECT_EQ(output.getValue("stdout"), "");
  EXPECT_NE(output.getValue("stderr").find("quote"), std::string::npos);

  // An empty line runs nothing and leaves both capture files empty.
  answer(answerSystemCall, "<systemCall>echo full</systemCall>");
  output = parse(answer(answerSystemCall, "<systemCall>  </systemCall>"));
  EXPECT_EQ(output.getAttribute("returnStatus"), "0");
  EXPECT_EQ(readText(written("systemcall.stdout.txt")), "");
  EXPECT_EQ(readText(written("systemcall.stderr.txt")), "");
  // The programs' directory is only read.
  for (const char* name : {"systemcall.stdout.txt", "systemcall.stderr.txt"}) EXPECT_FALSE(fs::exists(agent(name))) << name;
}

// A program that leaves no word of its own is answered with why it gave none: not found, not a program,
// or ended by a signal, each told apart.
TEST_F(FileCommands, AProgramThatCouldNotRunOrWasKilledIsAnsweredWithWhy) {
  std::ofstream(agent("notes.txt")) << "not a program";
  const struct {
    const char* line;
    const char* stderrText;
  } cases[] = {
      {"/nonexistent/tool -x", "/nonexistent/tool: could not be run: No such file or directory\n"},
      {"nosuchprogram-ostrel", "nosuchprogram-ostrel: could not be run: No such file or directory\n"},
      {"./notes.txt", "./notes.txt: could not be run: Permission denied\n"},
      {"sh -c 'kill -KILL $$'", "sh: was ended by signal 9 (Killed)\n"},
  };
  for (const auto& c : cases) {
    xml::XmlDocument output = parse(answer(answerSystemCall, "<systemCall>" + xml::escapeText(c.line) + "</systemCall>"));
    EXPECT_EQ(output.getAttribute("returnStatus"), "-1") << c.line;
    EXPECT_EQ(output.getValue("stderr"), c.stderrText) << c.line;
  }
}

TEST_F(FileCommands, NamesWithShellCharactersStayOneArgument) {
  // Real mkdir and cp: each name is made exactly as written, and nothing else happens.
  for (const std::string& name : std::vector<std::string>{"a b; touch pwned", "$(touch pwned)", "`touch pwned`", "it's \"q\"", "x|y&z>w"}) {
    SCOPED_TRACE(name);
    std::string reply = answer(answerMakeDirectory, "<makeDirectory>" + xml::escapeText(name) + "</makeDirectory>");
    xml::XmlDocument output = parse(reply.substr(0, reply.size() - 10));
    EXPECT_EQ(output.getAttribute("returnStatus"), "0") << output.getValue("stderr");
    EXPECT_TRUE(fs::is_directory(agent(name)));
    // Shown so that it reads back as the one argument it was.
    std::vector<std::string> argv;
    ASSERT_TRUE(splitCommandLine(output.getValue("command"), argv));
    EXPECT_EQ(argv, (std::vector<std::string>{"mkdir", name}));
  }
  std::ofstream(agent("src file")) << "data";
  std::string reply = answer(answerCopyFile, "<copyFile><source>src file</source><destination>" +
                                                 places_.writeDirectory + "/a;b</destination></copyFile>");
  EXPECT_EQ(parse(reply).getAttribute("returnStatus"), "0");
  EXPECT_EQ(readText(places_.writeDirectory + "/a;b"), "data");
  EXPECT_FALSE(fs::exists(agent("pwned")));
  EXPECT_FALSE(fs::exists(agent("touch")));

  // A directory that exists already: the complaint comes back, and the success mark all the same.
  reply = answer(answerMakeDirectory, "<makeDirectory>x|y&amp;z&gt;w</makeDirectory>");
  EXPECT_EQ(reply.substr(reply.size() - 10), "<success/>");
  xml::XmlDocument output = parse(reply.substr(0, reply.size() - 10));
  EXPECT_NE(output.getAttribute("returnStatus"), "0");
  EXPECT_NE(output.getValue("stderr"), "");
}

TEST_F(FileCommands, PathsOutsideTheAgentsPlacesAreRefusedBeforeAnythingRuns) {
  fakeRunner();
  fs::create_symlink("/etc", agent("etclink"));
  const std::string writeDir = places_.writeDirectory;
  fs::create_directories(writeDir + "/held");
  std::ofstream(writeDir + "/held/record") << "kept";
  struct Case {
    Handler handler;
    std::string command;
    std::string why;
  } cases[] = {
      {answerMakeDirectory, "<makeDirectory>../outside</makeDirectory>", "\"..\""},
      {answerMakeDirectory, "<makeDirectory>logs/../../outside</makeDirectory>", "\"..\""},
      {answerMakeDirectory, "<makeDirectory>/etc/evil</makeDirectory>", "outside"},
      {answerMakeDirectory, "<makeDirectory>/tmp</makeDirectory>", "outside"},
      {answerMakeDirectory, "<makeDirectory>etclink/evil</makeDirectory>", "outside"},
      {answerMakeDirectory, "<makeDirectory>-p</makeDirectory>", "\"-\""},
      {answerRemoveDirectory, "<removeDirectory>/</removeDirectory>", "outside"},
      {answerRemoveDirectory, "<removeDirectory>/mnt/../etc</removeDirectory>", "\"..\""},
      {answerCopyFile, "<copyFile><source>/etc/shadow</source><destination>copy</destination></copyFile>", "outside"},
      {answerCopyFile, "<copyFile><source>testlog.xml</source><destination>/usr/bin/x</destination></copyFile>",
       "outside"},
      {answerCopyFile, "<copyFile><source>-r</source><destination>x</destination></copyFile>", "\"-\""},
      {answerMountDevice, "<mountDevice><device>/etc/passwd</device><directory>/mnt/x</directory></mountDevice>",
       "/dev"},
      {answerMountDevice, "<mountDevice><device>/dev/../etc/x</device></mountDevice>", "\"..\""},
      {answerMountDevice, "<mountDevice><device>/dev/sdb1</device><directory>/usr</directory></mountDevice>",
       "outside"},
      {answerMountDevice, "<mountDevice><device>-oremount</device></mountDevice>", "\"-\""},
      // Over the programs or the write directory, or what they hold, and from what is no device.
      {answerMountDevice, "<mountDevice><device>/dev/sdb1</device><directory>.</directory></mountDevice>",
       "never one that holds the system's files"},
      {answerMountDevice, "<mountDevice><device>/dev/sdb1</device><directory>" + writeDir + "</directory></mountDevice>",
       "never one that holds the system's files"},
      {answerMountDevice, "<mountDevice><device>/dev/sdb1</device><directory>" + writeDir + "/held</directory></mountDevice>",
       "never one that holds the system's files"},
      {answerMountDevice, "<mountDevice><device>/dev/shm</device><directory>/mnt/x</directory></mountDevice>",
       "not a device"},
      {answerUnmountDevice, "<unmountDevice>/home</unmountDevice>", "outside"},
      {answerCreateFactoryXml, "<createFactoryXML>/etc/passwd</createFactoryXML>", "agent directory"},
      {answerCreateFactoryXml, "<createFactoryXML>../write/x.xml</createFactoryXML>", "\"..\""},
      {answerCreateFactoryXml, "<createFactoryXML>etclink/x.xml</createFactoryXML>", "agent directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    try {
      answer(c.handler, c.command);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      std::string message = e.what();
      // The position names the file that holds the failing statement, and that line throws.
      const std::string file = "src/frontend/benchagent/filecommands";
      ASSERT_EQ(message.rfind(file + "(line ", 0), 0u) << message;
      const int line = std::atoi(message.c_str() + file.size() + 6);
      std::ifstream source(std::string(OSTREL_SOURCE_DIR) + "/" + file + ".cpp");
      std::string text;
      for (int i = 0; i < line && std::getline(source, text);) ++i;
      EXPECT_NE(text.find("DIRECT_COMMAND_THROW"), std::string::npos) << message << ": " << text;
      EXPECT_NE(message.find("refused the path"), std::string::npos) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
  }
  // A place that is not known widens nothing.
  xml::XmlDocument outside = parse("<makeDirectory>/etc/evil</makeDirectory>");
  EXPECT_THROW(answerMakeDirectory(outside, CommandPlaces{places_.agentDirectory, ""}), std::runtime_error);
  EXPECT_TRUE(ran_.empty());
  EXPECT_FALSE(fs::exists(written("systemcall.stdout.txt")));

  // The places themselves, by any spelling, are allowed.
  for (const std::string& path : {places_.writeDirectory + "/logs", places_.agentDirectory + "//./sub",
                                 std::string("/mnt/usb"), std::string("/media"), std::string("./a/b")}) {
    SCOPED_TRACE(path);
    EXPECT_NO_THROW(answer(answerMakeDirectory, "<makeDirectory>" + path + "</makeDirectory>"));
  }
}

TEST(CommandLineText, SplitsAndShowsArguments) {
  struct Case {
    const char* text;
    std::vector<std::string> argv;
  } cases[] = {
      {"ls -l  /tmp", {"ls", "-l", "/tmp"}},
      {"  ", {}},
      {"echo 'a  b' \"c \\\"d\\\" \\\\\" e\\ f", {"echo", "a  b", "c \"d\" \\", "e f"}},
      {"a;b|c", {"a;b|c"}},
      {"''", {""}},
      {"x\"y\"'z'", {"xyz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> argv;
    ASSERT_TRUE(splitCommandLine(c.text, argv));
    EXPECT_EQ(argv, c.argv);
    std::vector<std::string> back;
    ASSERT_TRUE(splitCommandLine(displayCommandLine(argv), back));
    EXPECT_EQ(back, argv);
  }
  std::vector<std::string> argv;
  EXPECT_FALSE(splitCommandLine("echo 'open", argv));
  EXPECT_FALSE(splitCommandLine("echo \"open", argv));
  EXPECT_EQ(displayCommandLine({"mount", "-t", "vfat", "/dev/sdb1"}), "mount -t vfat /dev/sdb1");
  EXPECT_EQ(displayCommandLine({"mkdir", "it's"}), "mkdir 'it'\\''s'");
}

}  // namespace

namespace {

TEST_F(FileCommands, ACopyNeverWritesThroughALinkNorReplacesTheAgentsOwnFiles) {
  testsupport::TempDir outside("copyoutside");
  const std::string victim = outside.file("victim");
  testsupport::writeTextFile(victim, "secret\n");
  testsupport::writeTextFile(agent("benchagent"), "program");
  testsupport::writeTextFile(agent("diagconfig.xml"), "<diagConfig/>");
  testsupport::writeTextFile(agent("testlog.xml"), "<log/>");
  const std::string write = places_.writeDirectory;
  // The destination directory receives the source's name, and that name is a planted link.
  fs::create_symlink(victim, write + "/testlog.xml");
  fs::create_symlink(victim, write + "/linked.xml");
  fs::create_symlink(agent("benchagent"), write + "/toagent");
  ASSERT_EQ(::mkfifo((write + "/fifo").c_str(), 0600), 0);
  fakeRunner();
  const std::pair<std::string, std::string> refused[] = {
      {"testlog.xml", write},
      {"testlog.xml", write + "/"},
      {"testlog.xml", write + "/linked.xml"},
      {"testlog.xml", write + "/toagent"},
      {write + "/../write/x", "."},
      {"/media/stick/benchagent", places_.agentDirectory},
      {"/media/stick/benchagent.dl", places_.agentDirectory},
      {"/mnt/usb/diagconfig.xml", "."},
      {"/mnt/usb/new.xml", "diagconfig.xml"},
      // New files the agent would run or load.
      {"/mnt/usb/configverify.pl", "."},
      {"/mnt/usb/libplanted.so", places_.agentDirectory + "/"},
      {"/mnt/usb/x", "libplanted.so.1"},
      {"/mnt/usb/x", "sg_scan"},
      {"/mnt/usb/x", "ostrel"},
      {"/mnt/usb/x", "act_cfg_LocationUpdate"},
      {"/mnt/usb/x", "tulcfg"},
      {"/mnt/usb/x", "Diagconfig.XML"},
      // A FIFO at either end would hold the copy and the answer for ever.
      {write + "/fifo", write + "/copied"},
      {"testlog.xml", write + "/fifo"},
      {"/mnt/usb/x", "test_components/x"},
  };
  // A path no program takes is refused before its steps are resolved (each resolution costs its length).
  const std::string endless = write + "/" + [] {
    std::string steps;
    while (steps.size() < 400000) steps += "a/";
    return steps;
  }();
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_NE(testsupport::messageOf([&] {
              answer(answerCopyFile, "<copyFile><source>testlog.xml</source><destination>" + endless +
                                         "</destination></copyFile>");
            }).find("refused a path of"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  for (const auto& [source, destination] : refused) {
    SCOPED_TRACE(source + " -> " + destination);
    std::string message = testsupport::messageOf([&] {
      answer(answerCopyFile, "<copyFile><source>" + source + "</source><destination>" + destination +
                                 "</destination></copyFile>");
    });
    EXPECT_NE(message.find("copyFile refused the path"), std::string::npos) << message;
  }
  EXPECT_TRUE(ran_.empty());
  // A new plain file in the agent directory, or any file elsewhere, is copied as before.
  for (const auto& [source, destination] : std::vector<std::pair<std::string, std::string>>{
           {"/mnt/usb/notes.txt", "."}, {"testlog.xml", write + "/sub"}, {"testlog.xml", "copy.txt"}}) {
    SCOPED_TRACE(source + " -> " + destination);
    EXPECT_NO_THROW(answer(answerCopyFile, "<copyFile><source>" + source + "</source><destination>" +
                                               destination + "</destination></copyFile>"));
  }
  EXPECT_EQ(ran_.size(), 3u);
  EXPECT_EQ(testsupport::readTextFile(victim), "secret\n");
}

TEST_F(FileCommands, CaptureFilesThatAreLinksAreNeverWrittenThrough) {
  testsupport::TempDir outside("captureoutside");
  const std::string victim = outside.file("victim");
  testsupport::writeTextFile(victim, "secret\n");
  fs::create_symlink(victim, written("systemcall.stdout.txt"));
  fs::create_symlink(victim, written("systemcall.stderr.txt"));
  // The real runner: the program's output must not reach the linked file.
  xml::XmlDocument output = parse(answer(answerSystemCall, "<systemCall>echo overwritten</systemCall>"));
  EXPECT_EQ(output.getAttribute("returnStatus"), "-1");
  EXPECT_EQ(testsupport::readTextFile(victim), "secret\n");
  EXPECT_EQ(output.getValue("stdout").find("secret"), std::string::npos);
}

// A capture file that cannot take the output runs nothing; the reply names that file, not the program.
TEST_F(FileCommands, ACaptureFileThatCannotBeWrittenIsNamedAndTheProgramNotBlamed) {
  testsupport::TempDir outside("captureplace");
  const std::string victim = outside.file("victim");
  testsupport::writeTextFile(victim, "secret\n");
  const std::string out = written("systemcall.stdout.txt"), err = written("systemcall.stderr.txt");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string said;
  } cases[] = {
      {"stdout a directory", [&] { fs::create_directory(out); }, out + " is a directory"},
      {"stdout a link", [&] { fs::create_symlink(victim, out); }, out + " is a link, which is not followed"},
      {"stderr a directory", [&] { fs::create_directory(err); }, err + " is a directory"},
      {"stderr a FIFO", [&] { ASSERT_EQ(::mkfifo(err.c_str(), 0600), 0); }, err + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(err);
    c.plant();
    // The real runner: the program is a real one that would have run.
    xml::XmlDocument output = parse(answer(answerSystemCall, "<systemCall>echo hi</systemCall>"));
    EXPECT_EQ(output.getAttribute("returnStatus"), "-1");
    EXPECT_EQ(output.getValue("stderr"), "not run: the capture file " + c.said + "\n") << output.toString();
    EXPECT_EQ(testsupport::readTextFile(victim), "secret\n");
  }
  fs::remove_all(out);
  fs::remove_all(err);
}

// A capture file that cannot be made where it should lie (a write directory mounted read-only, gone,
// or no directory) runs nothing either; the reply says so and why, not that the program failed.
TEST_F(FileCommands, ACaptureFileThatCannotBeMadeIsNamedWithWhyAndNothingRuns) {
  const std::string marker = agent("ran");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"write directory gone", [&] { fs::remove_all(places_.writeDirectory); }, "No such file or directory"},
      {"write directory a file", [&] { testsupport::writeTextFile(places_.writeDirectory, "x"); }, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    xml::XmlDocument output = parse(answer(answerSystemCall, "<systemCall>touch " + marker + "</systemCall>"));
    EXPECT_EQ(output.getAttribute("returnStatus"), "-1");
    EXPECT_EQ(output.getValue("stderr"),
              "not run: the capture file " + written("systemcall.stdout.txt") + " cannot be written: " + c.why + "\n")
        << output.toString();
    EXPECT_FALSE(fs::exists(marker));
    fs::remove_all(places_.writeDirectory);
  }
  fs::create_directories(places_.writeDirectory);
}

}  // namespace
