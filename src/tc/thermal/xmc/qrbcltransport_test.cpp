// The script transport with the configuration tool replaced by a runner that answers as each case says,
// and the two pass-through packet commands over a scripted channel.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <sys/stat.h>

#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/command_runner.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/xmc/qrbcltransport.h"
#include "tc/thermal/xml/xmlparser.h"
#include "tc/thermal/xml/xpath.h"
#include "testsupport.h"

namespace {

using Xmc::QRBCL::QRBCL_Transport;

// The channel lock as a flag, with the wait it was asked for.
class FlagLocks : public Xmc::QRBCL::InterprocessOperations {
 public:
  struct Mutex : InterprocessNamedMutex {
    explicit Mutex(FlagLocks& owner) : owner(owner) {}
    struct Held : InterprocessScopedLock {
      explicit Held(bool& flag) : flag(flag) { flag = true; }
      ~Held() override { flag = false; }
      bool& flag;
    };
    std::unique_ptr<InterprocessScopedLock> lock(std::uint32_t seconds) override {
      owner.waits.push_back(seconds);
      return std::make_unique<Held>(owner.held);
    }
    FlagLocks& owner;
  };
  std::shared_ptr<InterprocessNamedMutex> createNamedMutex(const std::string& name) override {
    names.push_back(name);
    return std::make_shared<Mutex>(*this);
  }
  std::vector<std::string> names;
  std::vector<std::uint32_t> waits;
  bool held = false;
};

// What the tool saw when it ran, and what it does: write `answer` (unless absent) and `complaint` to its
// standard error, and exit with `status`.
struct ToolRun {
  std::vector<std::string> argv;
  bool lockHeld = false;
  unsigned scriptMode = 0;
  std::string script;
  std::string stdoutPath;
};

class ReplacedTool {
 public:
  ReplacedTool(FlagLocks& locks, std::optional<std::string> answer, int status, std::string complaint = "") {
    previous = platform::setCommandRunner([&locks, answer, status, complaint, this](const platform::CommandRequest& r) {
      ToolRun run;
      run.argv = r.argv;
      run.lockHeld = locks.held;
      run.stdoutPath = r.stdoutPath;
      struct stat info {};
      if (r.argv.size() == 5 && ::stat(r.argv[2].c_str(), &info) == 0) run.scriptMode = info.st_mode & 07777;
      if (r.argv.size() == 5) platform::readFile(r.argv[2], run.script);
      if (answer && r.argv.size() == 5) platform::writeFile(r.argv[4], *answer, platform::WriteOpen::createNew);
      // A tool that did not end on its own leaves the runner's reason, not words of its own.
      if (!complaint.empty() && status < 0 && r.failure)
        *r.failure = complaint;
      else if (!complaint.empty())
        platform::writeFile(r.stderrPath, complaint, platform::WriteOpen::createNew);
      runs.push_back(run);
      return status;
    });
  }
  ~ReplacedTool() { platform::setCommandRunner(previous); }
  std::vector<ToolRun> runs;

 private:
  platform::CommandRunner previous;
};

boost::shared_ptr<XML_Element> script(const std::string& text) { return XML_ParserStub().parseString(text); }

const std::string readScript =
    "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='adminname' PASSWORD='zenthorb'><SERVER_INFO MODE='read'>"
    "<GET_POWER_CAP/></SERVER_INFO></LOGIN></QRBCL>";

// The names of the write directory's entries.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : platform::listDirectory(directory))
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  return names;
}

std::string responseStatus(const boost::shared_ptr<XML_Element>& root, const std::string& path) {
  Optional<std::string> value = Utility::XML::selectValue(root, path);
  return value.isValid() ? std::string(value) : "(none)";
}

TEST(QrbclTransportTest, TheToolsOwnAnswerIsJudged) {
  const struct {
    const char* name;
    std::string answer;
    std::string response;  // the first RESPONSE's status
    std::string comment;   // the first COMMENT's status
  } cases[] = {
      {"empty answer", "", "0x0000", "(none)"},
      {"the tool's error", "<RESPONSE STATUS=\"0x005F\" MESSAGE='Login credentials rejected.'/>\n", "0x005F", "(none)"},
      {"a response inside a comment is none",
       "<!-- <RESPONSE STATUS=\"0x0001\"/> -->\n<GET_POWER_CAP><POWER_CAP>5</POWER_CAP></GET_POWER_CAP>\n", "0x0000",
       "(none)"},
      {"the capping comment",
       "<!-- ERROR :      STATUS= 0x0067\n     MESSAGE= Power capping information is not available. -->\n", "0x0000",
       "0x0067"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempWriteDir writeDirectory("qrbcl");
    auto locks = std::make_shared<FlagLocks>();
    ReplacedTool tool(*locks, c.answer, 0);
    QRBCL_Transport transport(nullptr, locks, "/opt/tool/tulcfg");
    const auto answer = transport.execute(script(readScript));
    EXPECT_EQ(answer->getName(), "QRBCL");
    EXPECT_EQ(responseStatus(answer, "RESPONSE/@STATUS"), c.response);
    EXPECT_EQ(responseStatus(answer, "COMMENT/@STATUS"), c.comment);
    if (c.comment != "(none)") {
      EXPECT_EQ(responseStatus(answer, "COMMENT/@MESSAGE"), "Power capping information is not available.");
    }
  }
}

TEST(QrbclTransportTest, TheToolRunsByItsPathOnAPrivateScriptUnderTheLockAndLeavesNothing) {
  testsupport::TempWriteDir writeDirectory("qrbcl");
  auto locks = std::make_shared<FlagLocks>();
  ReplacedTool tool(*locks, std::string("<GET_POWER_CAP><POWER_CAP>5</POWER_CAP></GET_POWER_CAP>"), 0);
  QRBCL_Transport transport(nullptr, locks, "/opt/tool/tulcfg");
  transport.execute(script(readScript));
  transport.execute(script(readScript));
  ASSERT_EQ(tool.runs.size(), 2u);
  const ToolRun& run = tool.runs[0];
  const std::string in = platform::joinPath(writeDirectory.path, "QRBCL_Transport.in.xml");
  const std::string out = platform::joinPath(writeDirectory.path, "QRBCL_Transport.out.xml");
  EXPECT_EQ(run.argv, (std::vector<std::string>{"/opt/tool/tulcfg", "-f", in, "-l", out}));
  EXPECT_EQ(run.stdoutPath, platform::joinPath(writeDirectory.path, "tulcfg.stdout"));
  EXPECT_TRUE(run.lockHeld);
  EXPECT_EQ(run.scriptMode, 0600u);
  EXPECT_NE(run.script.find("GET_POWER_CAP"), std::string::npos);
  // One mutex for the transport's life, each exchange waiting at most 300 seconds.
  EXPECT_EQ(locks->names, std::vector<std::string>{"xmc_pavo_semaphore"});
  EXPECT_EQ(locks->waits, (std::vector<std::uint32_t>{300, 300}));
  EXPECT_FALSE(locks->held);
  EXPECT_EQ(entries(writeDirectory.path), std::vector<std::string>{});
}

TEST(QrbclTransportTest, FailuresOfTheToolAreErrorsAndLeaveNoScript) {
  const struct {
    const char* name;
    std::optional<std::string> answer;
    int status;
    std::function<void(const std::exception&)> check;
    std::string complaint = "";
  } cases[] = {
      {"no answer", std::nullopt, 0,
       [](const std::exception& e) {
         auto* open = dynamic_cast<const err::FileOpenError*>(&e);
         ASSERT_NE(open, nullptr) << e.what();
         EXPECT_EQ(open->getDirection(), err::READ);
         EXPECT_EQ(open->getFilename(), "QRBCL_Transport.out.xml");
       }},
      {"non-zero exit", std::string("<RESPONSE STATUS=\"0x0000\"/>"), 3,
       [](const std::exception& e) {
         EXPECT_NE(dynamic_cast<const err::OperatingSystemError*>(&e), nullptr) << e.what();
         EXPECT_TRUE(std::string(e.what()).ends_with("exited with status 3")) << e.what();
       }},
      // Its first line of complaint names the cause.
      {"non-zero exit with a complaint", std::nullopt, 5,
       [](const std::exception& e) {
         EXPECT_NE(dynamic_cast<const err::OperatingSystemError*>(&e), nullptr) << e.what();
         EXPECT_TRUE(std::string(e.what()).ends_with("exited with status 5: tulcfg: no processor")) << e.what();
       },
       "tulcfg: no processor \nsecond line\n"},
      {"not started", std::nullopt, -1,
       [](const std::exception& e) { EXPECT_NE(std::string(e.what()).find("could not be run"), std::string::npos); }},
      // One that a signal ended was run: the signal is named, never "could not be run".
      {"ended by a signal", std::nullopt, -1,
       [](const std::exception& e) {
         EXPECT_TRUE(std::string(e.what()).ends_with("/opt/tool/tulcfg was ended by signal 11 (Segmentation fault)"))
             << e.what();
       },
       "was ended by signal 11 (Segmentation fault)"},
      {"answer no document", std::string("<GET_POWER_CAP>"), 0,
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const err::XML_ParsingError*>(&e), nullptr) << e.what(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempWriteDir writeDirectory("qrbcl");
    auto locks = std::make_shared<FlagLocks>();
    ReplacedTool tool(*locks, c.answer, c.status, c.complaint);
    QRBCL_Transport transport(nullptr, locks, "/opt/tool/tulcfg");
    try {
      transport.execute(script(readScript));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      c.check(e);
    }
    EXPECT_FALSE(locks->held);
    // The script holds a login: it never stays behind.
    EXPECT_EQ(entries(writeDirectory.path), std::vector<std::string>{});
  }
}

TEST(QrbclTransportTest, TheLongestScriptIsTwoThousandSeventeenCharacters) {
  testsupport::TempWriteDir writeDirectory("qrbcl");
  auto locks = std::make_shared<FlagLocks>();
  ReplacedTool tool(*locks, std::string(""), 0);
  QRBCL_Transport transport(nullptr, locks, "/opt/tool/tulcfg");
  // The element writes itself as "<QRBCL A=\"...\"/>" and a line end: 14 characters besides the value.
  const auto sized = [](std::size_t length) {
    auto root = XML_ParserStub().parseString("<QRBCL/>");
    std::ostringstream probe;
    root->setAttribute("A", "");
    root->write(probe);
    root->setAttribute("A", std::string(length - probe.str().size(), 'x'));
    return root;
  };
  EXPECT_NO_THROW(transport.execute(sized(2017)));
  EXPECT_THROW(transport.execute(sized(2018)), err::SoftwareAssertionError);
  EXPECT_EQ(tool.runs.size(), 1u);
  EXPECT_EQ(locks->waits.size(), 1u);
  EXPECT_THROW(transport.execute(nullptr), err::SoftwareAssertionError);
}

TEST(QrbclTransportTest, PasswordsAreMaskedInWhatIsLogged) {
  const std::pair<std::string, std::string> cases[] = {
      {"<LOGIN USER_LOGIN='a' PASSWORD='zenthorb'>", "<LOGIN USER_LOGIN='a' PASSWORD='********'>"},
      {"<LOGIN PASSWORD=\"it's\" USER_LOGIN=\"b\">", "<LOGIN PASSWORD=\"****\" USER_LOGIN=\"b\">"},
      {"PASSWORD='cut off", "PASSWORD='*******"},
      {"no login", "no login"},
  };
  for (const auto& [script, logged] : cases) EXPECT_EQ(Xmc::QRBCL::maskedScript(script), logged);
}

TEST(QrbclTransportTest, TheFactoryRefusesEmptyParts) {
  EXPECT_THROW(Xmc::QRBCL::QRBCL_TransportFactory(nullptr, std::make_shared<Xmc::QRBCL::InterprocessOperations>()),
               err::SoftwareAssertionError);
  auto messenger = std::make_shared<Xmc::ChannelInterfaceMessenger>();
  EXPECT_THROW(Xmc::QRBCL::QRBCL_TransportFactory(messenger, nullptr), err::SoftwareAssertionError);
}

// ---- pass-through packets ----

// Hands out the given response packets in turn and keeps what was sent.
class PacketMessenger : public Xmc::ChannelInterfaceMessenger {
 public:
  void send(const ByteBuffer& packet, bool) override { sent.emplace_back(packet.begin(), packet.end()); }
  void receive(ByteBuffer& packet, bool) override {
    ++receives;
    const std::vector<std::uint8_t> reply = replies.empty() ? endless : replies.front();
    if (!replies.empty()) replies.pop_front();
    std::copy_n(reply.begin(), std::min(reply.size(), packet.size()), packet.begin());
  }
  std::deque<std::vector<std::uint8_t>> replies;
  std::vector<std::uint8_t> endless;
  std::vector<std::vector<std::uint8_t>> sent;
  int receives = 0;
};

std::vector<std::uint8_t> piece(std::uint32_t code, const std::string& text, int length = -1) {
  std::vector<std::uint8_t> packet(2060, 0);
  dwek::put16(packet.data(), 0, length < 0 ? static_cast<std::uint32_t>(text.size() + 12) : length);
  dwek::put32(packet.data(), 8, code);
  std::copy(text.begin(), text.end(), packet.begin() + 12);
  return packet;
}

TEST(QrbclPassthroughTest, TheAnswerWithDataOutlivesPlainSuccess) {
  const std::string plain = "<QRBCL><RESPONSE STATUS=\"0x0000\"/></QRBCL>";
  const std::string data = "<QRBCL><RESPONSE STATUS=\"0x0000\"/><GET_POWER_CAP/></QRBCL>";
  const struct {
    const char* name;
    std::deque<std::vector<std::uint8_t>> replies;
    std::string answer;
  } cases[] = {
      {"plain only", {piece(0, plain), piece(0x80000001, "")}, plain},
      {"data, then plain", {piece(0, data), piece(0, plain), piece(0x80000001, "")}, data},
      {"split over packets", {piece(0, data.substr(0, 10)), piece(0, data.substr(10)), piece(0x80000000, "x")}, data},
      {"incomplete dropped", {piece(0, plain), piece(0, "<QRBCL>"), piece(0x80000005, "")}, plain},
      {"short length adds nothing", {piece(0, data, 5), piece(0x80000001, "")}, ""},
      // Every byte of the field is taken, the zero bytes after the text too.
      {"long length is cut at the field", {piece(0, plain, 5000), piece(0x80000001, "")},
       plain + std::string(2048 - plain.size(), '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto messenger = std::make_shared<PacketMessenger>();
    messenger->replies = c.replies;
    EXPECT_EQ(Xmc::DWEK::XML_SubmitPassthroughResponseCommand(messenger).getXML_Response(), c.answer);
  }
}

TEST(QrbclPassthroughTest, AnAnswerThatNeverEndsStopsAfter2048Packets) {
  auto messenger = std::make_shared<PacketMessenger>();
  messenger->endless = piece(0, " ");
  EXPECT_THROW(Xmc::DWEK::XML_SubmitPassthroughResponseCommand(messenger).getXML_Response(), err::SoftwareAssertionError);
  EXPECT_EQ(messenger->receives, 2048);
}

TEST(QrbclPassthroughTest, TheRequestIsOneWholePacket) {
  auto messenger = std::make_shared<PacketMessenger>();
  Xmc::DWEK::XML_SubmitPassthroughCommand(messenger).execute(readScript, 0x1234);
  ASSERT_EQ(messenger->sent.size(), 1u);
  const auto& packet = messenger->sent[0];
  ASSERT_EQ(packet.size(), 2056u);
  EXPECT_EQ(dwek::get16(packet.data(), 0), readScript.size() + 8);
  EXPECT_EQ(dwek::get16(packet.data(), 2), 0x1234);
  EXPECT_EQ(dwek::get16(packet.data(), 4), 0x43);
  EXPECT_EQ(dwek::get16(packet.data(), 6), 0);
  EXPECT_EQ(std::string(packet.begin() + 8, packet.begin() + 8 + readScript.size()), readScript);
  EXPECT_TRUE(std::all_of(packet.begin() + 8 + readScript.size(), packet.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(QrbclPassthroughTest, StatusOnlyAnswersAndCodes) {
  const std::pair<const char*, bool> answers[] = {
      {"<QRBCL><RESPONSE STATUS=\"0x0000\"/></QRBCL>", true},
      {"<QRBCL><RESPONSE STATUS=\"0\"/></QRBCL>", true},
      {"<QRBCL><RESPONSE STATUS=\"0x0001\"/></QRBCL>", false},
      {"<QRBCL><RESPONSE STATUS=\"zero\"/></QRBCL>", false},
      {"<QRBCL><RESPONSE STATUS=\"0x0000\"/><X/></QRBCL>", false},
      {"<OTHER><RESPONSE STATUS=\"0x0000\"/></OTHER>", false},
      {"<QRBCL><RESPONSE", false},
  };
  for (const auto& [text, plain] : answers) EXPECT_EQ(Xmc::DWEK::containsNormalStatusOnly(text), plain) << text;
  EXPECT_FALSE(Xmc::DWEK::isCompleteResponse("</QRBCL><QRBCL"));
  EXPECT_TRUE(Xmc::DWEK::isCompleteResponse("x<QRBCL></QRBCL>"));
  EXPECT_EQ(Xmc::DWEK::responseCodeText(0x80000001), "0x80000001 (XML_RESPONSE_FINISHED / XML_RESPONSE_WANT_DATA)");
  EXPECT_EQ(Xmc::DWEK::responseCodeText(0x80000006), "0x80000006 (XML_RESPONSE_UNKNOWN_CODE)");
  EXPECT_EQ(Xmc::DWEK::responseCodeText(5), "0x00000005 (XML_RESPONSE_UNKNOWN_CODE)");
}

}  // namespace
