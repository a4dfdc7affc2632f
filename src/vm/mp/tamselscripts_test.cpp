// Scripts and FRU EEPROM reads over the management processor's diagnosis channel: the client's packet
// plan against scripted replies, and the whole exchange against the simulated processor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "platform/sysman/machine_health.h"
#include "vm/fru/vkfruparser.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/managementprocessor.h"
#include "vm/mp/tamselcontroller.h"
#include "testsupport.h"

namespace {

// A static initialiser, so the variable is set before main and before any test body runs. The
// overwrite argument is 0, so a value already in the environment wins over 0.01.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("tamselscripts");

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using Device = Description::I2cDevice;
using channeltest::sim;

const char* const statusError = "DWEK Packet XML passthrough status returned an error";

// Turns a thrown ZunError into its caption, so that tables can hold the expected outcome as one
// string, with "no error" for a normal return. An exception of another type is not caught here and
// fails the test.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZunError& e) {
    return e.caption;
  }
  return "no error";
}

// What went over the channel: every packet sent, with the tick it left at.
struct Wire {
  std::vector<Bytes> sent;
  std::vector<std::uint32_t> ticks;
} wire;

// Takes the place of the simulated KvnCiSend in the symbol table. It has to be a free function to
// fit there, which is why the record is the global wire. The packet is copied before it is handed
// on, so a send that the simulated processor refuses is recorded too.
std::uint32_t recordSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  auto* bytes = static_cast<const std::uint8_t*>(packet);
  wire.sent.emplace_back(bytes, bytes + length);
  wire.ticks.push_back(platform::tickCountMs());
  return sim<dwek::KvnCiSendFn>("KvnCiSend")(handle, packet, length, status, r);
}

Bytes fileBytes(const std::string& path) {
  std::string text = testsupport::readTextFile(path);
  return Bytes(text.begin(), text.end());
}

// One maintenance-log entry as the health driver keeps it.
Bytes logEntry(std::uint32_t number, std::uint8_t severity, std::uint16_t cls, std::uint16_t code,
               const std::string& text) {
  // 28 fixed bytes, the text and a closing zero: "Memory test failed" has 18 characters, so its
  // entry is 47 bytes long, and that is the size stored at offset 0. Bytes not written below stay
  // zero.
  Bytes e(28 + text.size() + 1, 0);
  std::copy(text.begin(), text.end(), e.begin() + 28);
  dwek::put16(e.data(), 0, static_cast<std::uint32_t>(e.size()));
  dwek::put32(e.data(), 2, number);
  e[7] = severity;
  dwek::put16(e.data(), 8, cls);
  dwek::put16(e.data(), 10, code);
  // Century, year, month, day, hour, minute: these come out as "11/02/2026 07:58" in the event log
  // answer. The same stamp is written at 12 and at 18, so the initial and the last update are
  // equal.
  const std::uint8_t when[6] = {20, 26, 11, 2, 7, 58};
  std::memcpy(&e[12], when, 6);
  std::memcpy(&e[18], when, 6);
  // The occurrence count, which the answer gives as COUNT="1".
  dwek::put32(e.data(), 24, 1);
  return e;
}

// The base that installWith changes. Its one account is the login that script() uses by default,
// so the two must be kept in step.
Description processor() {
  Description d;
  d.accounts.push_back({"admin", "quelt905", 2, 1, false});
  return d;
}

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    // Machine state left by an earlier test, such as a cleared maintenance log, would otherwise
    // carry over. The error code overload is used because a directory that does not exist yet is
    // no failure.
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    auto symbols = channeltest::simulated();
    // Replaced in the map before the map is registered, so the library's clients get the recording
    // send while the other symbols stay those of the simulation.
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    auto health = std::make_shared<platform::HealthDriverDescription>();
    // The numbers reappear as names in the answer: severity 9 is "Caution", class 15 code 2 is
    // "Diags" with "Memory", and class 32 code 1 is "System Revision" with "ROM Flashed".
    health->imlEntries = {logEntry(1, 9, 15, 2, "Memory test failed"), logEntry(2, 2, 32, 1, "System ROM flashed")};
    platform::setHealthDriverDescription(health);
    install(processor());
  }
  void TearDown() override {
    EXPECT_EQ(platform::sim::openChannels(), 0u) << "a channel was left open";
    platform::setHealthDriverDescription(nullptr);
  }
  // Also empties the record of sent packets, so the counts a test checks start from its latest
  // install. The description is copied, and later changes to the caller's object have no effect.
  void install(const Description& d) {
    platform::setManagementProcessor(std::make_shared<Description>(d));
    wire = Wire();
  }
  // Starts from a new processor() at each call, so changes do not add up over several calls in one
  // test.
  template <typename Change>
  void installWith(Change change) {
    Description d = processor();
    change(d);
    install(d);
  }
  // The password goes into the markup as it stands, so one with a quote or an ampersand needs its
  // own script text.
  static std::string script(const std::string& password = "quelt905") {
    return "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='admin' PASSWORD='" + password +
           "'><SERVER_INFO MODE='read'><GET_EVENT_LOG/></SERVER_INFO></LOGIN></QRBCL>";
  }
};

// ---- the client against scripted replies ----

// A controller whose diagnosis channel is a script of replies: each send takes the next list.
class ScriptedController : public TamselController {
 public:
  // One scripted receive. Code 0 means that more parts follow, resendLater asks for the packet
  // again, and another code, such as 1 or 7 in the tables, ends the answer.
  struct Reply {
    std::uint32_t code;
    std::string text;
    // Set to make the packet claim a length that differs from the bytes really written.
    std::uint16_t size = 0;  // 0: the header's own size
  };
  // One list of replies for each send. A send moves its list to the end of pending, and the
  // receives then take from the front of pending.
  std::deque<std::vector<Reply>> perSend;
  std::deque<Reply> pending;
  std::vector<Bytes> sent;
  std::vector<std::uint32_t> sendTicks;
  // When set, a receive with nothing pending yields code 0 and the text "x", so the answer never
  // comes to its end by itself.
  bool endless = false;
  int closes = 0;

  void PowerSupplyDiagnosisChannelOpen() override {}
  void PowerSupplyDiagnosisChannelClose() override { ++closes; }
  void PowerSupplyDiagnosisSendOnly(const std::uint8_t* packet) override {
    // The length is taken from the packet's own size field, so a wrong size written by the client
    // shows up as wrong bytes in sent.
    sent.emplace_back(packet, packet + dwek::get16(packet, dwek::sizeOffset));
    sendTicks.push_back(platform::tickCountMs());
    // With the lists used up, a send is recorded but queues no reply. The closing packet of a
    // whole script is such a send.
    if (perSend.empty()) return;
    for (const Reply& r : perSend.front()) pending.push_back(r);
    perSend.pop_front();
  }
  void PowerSupplyDiagnosisReceiveOnly(std::uint8_t* packet, std::uint32_t capacity) override {
    Reply r = endless && pending.empty() ? Reply{0, "x"} : pending.front();
    if (!pending.empty()) pending.pop_front();
    // Cut to the caller's area, so a long scripted text cannot be written past it. The size field
    // below may still claim more.
    std::size_t count = std::min<std::size_t>(capacity, dwek::xml::replyTextOffset + r.text.size());
    std::memcpy(packet + dwek::xml::replyTextOffset, r.text.data(), count - dwek::xml::replyTextOffset);
    // Without an override the size is that of the bytes written, the text's offset included.
    dwek::put16(packet, dwek::sizeOffset, r.size ? r.size : static_cast<std::uint16_t>(count));
    dwek::put16(packet, dwek::commandOffset, dwek::xml::command | dwek::replyBit);
    dwek::put32(packet, dwek::errorCodeOffset, r.code);
  }
};

// Runs single packets through SendXmlPacket, with the channel functions replaced by the script, so
// that code, size field and status text can be varied one at a time.
TEST_F(Scripts, APacketsRepliesAreJoinedResentOrRefusedByTheirCodesAndStatus) {
  using Reply = ScriptedController::Reply;
  constexpr std::uint32_t again = dwek::xml::resendLater;
  struct Case {
    const char* what;
    std::vector<std::vector<Reply>> perSend;
    // What the output string holds afterwards, on failure as well. Parts accepted before the error
    // stay in it and the part that failed is not added: the failing status split over two parts
    // leaves the first part behind.
    std::string output;
    std::string error;
    // Counts the first send and its repeats. Five is the limit: the fifth refusal is an error and
    // no sixth packet goes out.
    std::size_t sends;
  } cases[] = {
      {"three parts joined in order", {{{0, "<A>"}, {0, "<B "}, {0, "STATUS=\"0x0000\"/>"}, {1, "dropped"}}},
       "<A><B STATUS=\"0x0000\"/>", "no error", 1},
      {"sent again after 'send again'", {{{again, ""}}, {{0, "ok"}, {7, ""}}}, "ok", "no error", 2},
      {"five sends still refused fail", {{{again, ""}}, {{again, ""}}, {{again, ""}}, {{again, ""}}, {{again, ""}}},
       "", "DWEK Packet XML passthrough packet was not taken", 5},
      {"a status other than 0x0000 fails", {{{0, "<R STATUS=\"0x0004\" MESSAGE='x'/>"}}}, "", statusError, 1},
      {"a status in a last reply fails too", {{{1, "<R STATUS='0x0000'/>"}}}, "", statusError, 1},
      {"no STATUS at all is accepted", {{{0, "<R/>"}, {1, ""}}}, "<R/>", "no error", 1},
      // An event's text or an operator's note may say STATUS=: only the markup's status counts.
      {"a STATUS= inside an attribute value is the value's text",
       {{{0, "<R STATUS=\"0x0000\"/>"}, {0, "<E D=\"note: STATUS=bad 'STATUS=1'\" C='STATUS=\"2\"'/>"}, {1, ""}}},
       "<R STATUS=\"0x0000\"/><E D=\"note: STATUS=bad 'STATUS=1'\" C='STATUS=\"2\"'/>", "no error", 1},
      {"a status cut by a part's end is judged whole",
       {{{0, "<R STA"}, {0, "TUS=\"0x00"}, {0, "00\" M='ok'/>"}, {1, ""}}}, "<R STATUS=\"0x0000\" M='ok'/>",
       "no error", 1},
      {"a failing status cut by a part's end fails", {{{0, "<R STATUS=\"0x00"}, {0, "10\"/>"}, {1, ""}}},
       "<R STATUS=\"0x00", statusError, 1},
      {"a status in a comment still counts", {{{0, "<R STATUS=\"0x0000\"/><!-- STATUS= 0x0067 -->"}, {1, ""}}}, "",
       statusError, 1},
      {"a status that the answer's end cuts fails", {{{0, "<R STATUS=\"0x00"}, {1, ""}}}, "<R STATUS=\"0x00",
       statusError, 1},
      {"a size past the area takes only the area's text", {{{0, std::string(2048, 'a'), 0xFFFF}, {1, ""}}},
       std::string(2048, 'a'), "no error", 1},
      {"a size past the bytes received takes none of the zeroes", {{{0, "abc", 900}, {1, ""}}}, "abc", "no error", 1},
      {"a size of 12 or less has no text", {{{0, "abc", 12}, {0, "def", 3}, {1, ""}}}, "", "no error", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedController controller;
    controller.perSend.assign(c.perSend.begin(), c.perSend.end());
    std::string output;
    // The last argument is the packet's sequence number, seen as the third byte of the packet
    // checked below.
    EXPECT_EQ(failure([&] { controller.SendXmlPacket("<S/>", output, 2); }), c.error);
    EXPECT_EQ(output, c.output);
    ASSERT_EQ(controller.sent.size(), c.sends);
    // The 16-bit fields have their low byte first: size 12, which is 8 header bytes and 4 of text,
    // then sequence 2, then command 43h. The text follows at offset 8 without a closing zero.
    EXPECT_EQ(controller.sent[0], (Bytes{12, 0, 2, 0, 0x43, 0, 0, 0, '<', 'S', '/', '>'}));
    // A resend has to wait at least 1000 ms on the platform's clock after the send before it.
    // Single-send cases do not enter the loop.
    for (std::size_t i = 1; i < controller.sent.size(); ++i)
      EXPECT_GE(controller.sendTicks[i] - controller.sendTicks[i - 1], 1000u) << "send " << i;
    // On an error SendXmlPacket closes the channel itself before it throws. On success it leaves
    // the channel open, because more packets of the same script may follow.
    EXPECT_EQ(controller.closes, c.error == "no error" ? 0 : 1);
  }
}

// The two limits that keep an exchange finite: the script text must fit one packet, and the number
// of replies taken for one packet is bounded.
TEST_F(Scripts, AScriptPastOnePacketAndAnAnswerWithoutEndAreErrors) {
  ScriptedController controller;
  std::string output;
  EXPECT_EQ(failure([&] { controller.SendXmlPassThrough(std::string(2049, 'x'), output); }),
            "DWEK Packet XML passthrough script too long");
  // The length is checked before the first packet, so a script that is too long sends nothing, not
  // even the XML header.
  EXPECT_TRUE(controller.sent.empty());

  // 2048 bytes fit: the packet is the header and the whole text.
  controller.perSend = {{{1, ""}}, {{1, ""}}, {{1, ""}}};
  // Code 1 at once is an accepted packet with an empty answer. Three lists are enough for four
  // packets, as the closing packet has no reply to wait for.
  EXPECT_EQ(failure([&] { controller.SendXmlPassThrough(std::string(2048, 'x'), output); }), "no error");
  ASSERT_EQ(controller.sent.size(), 4u);
  // 8 header bytes and 2048 of text. Index 2 is the script, after the XML header and the
  // configuration.
  EXPECT_EQ(controller.sent[2].size(), 2056u);
  // The closing packet is a bare header: size 8, sequence 3, command 43h, no text.
  EXPECT_EQ(controller.sent[3], (Bytes{8, 0, 3, 0, 0x43, 0, 0, 0}));

  ScriptedController endless;
  endless.endless = true;
  // Every reply here says that more follows, so it is the client's own limit that ends the loop.
  EXPECT_EQ(failure([&] { endless.SendXmlPacket("<S/>", output, 2); }), "DWEK Packet XML passthrough reply did not end");
  EXPECT_EQ(endless.closes, 1);
}

// The mask is eight stars whatever the value's length, so 'x' and a longer password look alike.
// The other kind of quote inside a value does not end it, a value without its closing quote is
// masked to the end of the text, and a longer name such as PASSWORD_HINT is not taken for the
// attribute.
TEST(ScriptPasswords, EveryPasswordValueIsMaskedInWhatIsShown) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"<LOGIN USER_LOGIN='admin' PASSWORD='quelt905'>", "<LOGIN USER_LOGIN='admin' PASSWORD='********'>"},
      {"<LOGIN PASSWORD = \"a'b\" X='1'/>", "<LOGIN PASSWORD = \"********\" X='1'/>"},
      {"<L password='x'/><M PASSWORD='y'/>", "<L password='********'/><M PASSWORD='********'/>"},
      {"<MOD_USER><PASSWORD value=\"new1\"/></MOD_USER>", "<MOD_USER><PASSWORD value=\"********\"/></MOD_USER>"},
      {"<PASSWORD>plain</PASSWORD>", "<PASSWORD>********</PASSWORD>"},
      {"<L PASSWORD=bare X='1'/>", "<L PASSWORD=******** X='1'/>"},
      {"<L PASSWORD='cut", "<L PASSWORD='********"},
      {"PASSWORD_HINT and no value", "PASSWORD_HINT and no value"},
  };
  for (const Case& c : cases) EXPECT_EQ(tamsel::maskedPasswords(c.text), c.shown) << c.text;
}

// ---- the whole exchange with the simulated processor ----

TEST_F(Scripts, TheEventLogScriptIsAnsweredFromTheMaintenanceLogInParts) {
  std::string whole;
  // Large parts first: this answer is the reference for the run with 40-byte parts further down.
  installWith([](Description& d) { d.scriptPartSize = 2048; });
  TamselController().SendXmlPassThrough(script(), whole);
  EXPECT_NE(whole.find("<RESPONSE STATUS=\"0x0000\""), std::string::npos);
  // Each event by its class's name and its record type's text, as the log's schema names them.
  EXPECT_NE(whole.find("<EVENT SEVERITY=\"Caution\" CLASS=\"Diags\" LAST_UPDATE=\"11/02/2026 07:58\" "
                       "INITIAL_UPDATE=\"11/02/2026 07:58\" COUNT=\"1\" DESCRIPTION=\"Memory: Memory test failed\"/>"),
            std::string::npos)
      << whole;
  EXPECT_NE(whole.find("CLASS=\"System Revision\" LAST_UPDATE=\"11/02/2026 07:58\" INITIAL_UPDATE=\"11/02/2026 07:58\" "
                       "COUNT=\"1\" DESCRIPTION=\"ROM Flashed: System ROM flashed\"/>"),
            std::string::npos)
      << whole;
  // The four packets: header, configuration, script, end.
  ASSERT_EQ(wire.sent.size(), 4u);
  // The sequence number counts from 0 over the packets of one script, and all four carry the same
  // command.
  for (std::uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dwek::get16(wire.sent[i].data(), dwek::sequenceOffset), i);
    EXPECT_EQ(dwek::get16(wire.sent[i].data(), dwek::commandOffset), dwek::xml::command);
  }
  // The text starts after the 8 header bytes. The XML declaration goes out as a packet of its own,
  // line end included.
  EXPECT_EQ(std::string(wire.sent[0].begin() + 8, wire.sent[0].end()), "<?xml version=\"1.0\"?>\r\n");
  EXPECT_EQ(std::string(wire.sent[1].begin() + 8, wire.sent[1].end()), "<TVCFG VERSION=\"2.24\"/>");
  EXPECT_EQ(std::string(wire.sent[2].begin() + 8, wire.sent[2].end()), script());

  // In parts of 40 bytes the answer is the same; a log the health driver changed is what is answered.
  installWith([](Description& d) { d.scriptPartSize = 40; });
  std::string parted;
  TamselController().SendXmlPassThrough(script(), parted);
  // With parts of 40 bytes, tags and attribute values are cut in many places, so equality shows
  // that joining neither loses nor adds a byte and that a cut status is still understood.
  EXPECT_EQ(parted, whole);
  // Empties the stored maintenance log without installing a new processor, so the next answer
  // shows whether the log is read when the script runs or was kept from before.
  platform::updateMachineState(platform::currentWriteDirectory(), platform::healthImlItem,
                               [](std::string& content, bool) {
                                 content.clear();
                                 return true;
                               });
  std::string cleared;
  TamselController().SendXmlPassThrough(script(), cleared);
  // The space after the name matters: without it the search would also find the <EVENT_LOG
  // element, which must still be there.
  EXPECT_EQ(cleared.find("<EVENT "), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("<EVENT_LOG"), std::string::npos);
}

// The scripts of command 43h and the configuration tool's answers come from one engine: the channel's
// answer holds the tool's body, and a cap set over the channel is what the tool reads.
TEST_F(Scripts, PowerScriptsOverTheChannelAnswerAsTheConfigurationTool) {
  installWith([](Description& d) {
    // A second account, used for the read scripts, while the write scripts log in as admin.
    d.accounts.push_back({"adminname", "zenthorb", 2, 1, false});
    d.power.presentReading = 312;
    // The least cap: 400 below is accepted and 100 is refused.
    d.power.minPowerCap = 270;
  });
  // The mode picks the account as well: a mode that starts with 'w' logs in as admin, another one
  // as adminname.
  const auto login = [](const char* mode, const std::string& command) {
    return std::string("<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='") + (*mode == 'w' ? "admin" : "adminname") +
           "' PASSWORD='" + (*mode == 'w' ? "quelt905" : "zenthorb") + "'><SERVER_INFO MODE='" + mode + "'>" + command +
           "</SERVER_INFO></LOGIN></QRBCL>";
  };
  const std::string read = login("read", "<GET_POWER_READINGS/><GET_POWER_CAP/>");
  std::string whole;
  TamselController().SendXmlPassThrough(read, whole);
  const std::string body = platform::sim::scriptAnswerBody(read);
  // Checked before the comparison that follows, since an empty body would be found in any answer.
  EXPECT_NE(body.find("<PRESENT_POWER_READING VALUE=\"312\""), std::string::npos) << body;
  EXPECT_NE(whole.find(body), std::string::npos) << whole << body;

  std::string set;
  TamselController().SendXmlPassThrough(login("write", "<SET_POWER_CAP POWER_CAP='400'/>"), set);
  EXPECT_NE(set.find("<RESPONSE STATUS=\"0x0000\""), std::string::npos) << set;
  // The read script is run on the engine directly, so the cap set over the channel must have
  // reached the state that both ways share.
  EXPECT_NE(platform::sim::scriptAnswerBody(read).find("<POWER_CAP>\"400\"</POWER_CAP>"), std::string::npos);
  // A write in a read-mode script, or below the least cap, is refused and changes nothing.
  const std::pair<const char*, const char*> refused[] = {{"read", "0x0023"}, {"write", "0x0004"}};
  for (const auto& [mode, status] : refused) {
    const std::string script = login(mode, "<SET_POWER_CAP POWER_CAP='100'/>");
    std::string answer;
    EXPECT_EQ(failure([&] { TamselController().SendXmlPassThrough(script, answer); }), statusError) << mode;
    // The client reports each bad status with the same caption, so the script is run once more on
    // the engine to see which status it was.
    EXPECT_NE(platform::sim::scriptAnswerBody(script).find(std::string("<RESPONSE STATUS=\"") + status),
              std::string::npos)
        << mode;
  }
  // Both refused scripts asked for 100. The cap still reads 400, so neither changed it.
  EXPECT_NE(platform::sim::scriptAnswerBody(read).find("<POWER_CAP>\"400\"</POWER_CAP>"), std::string::npos);
}

TEST_F(Scripts, TheLogBuiltFromTheEventsNamesEachAndKeepsItsTextWhole) {
  // A note with a tab, a line feed, quotes, markup, an accented letter in UTF-8 and a lone 8-bit byte;
  // an entry of a class without that code; one of a class the schema does not know.
  const std::string note = "Fan\t4 \"left\"\nbay <2> & 'x' caf\xC3\xA9 \xE9";
  auto health = std::make_shared<platform::HealthDriverDescription>();
  // Class 33 code 2 is known. Class 2 is known but has no code 99, which gives its class name with
  // "Unknown". Class 77 is not known, so both names are "Unknown".
  health->imlEntries = {logEntry(1, 2, 33, 2, note), logEntry(2, 15, 2, 99, "ignored"), logEntry(3, 9, 77, 1, "x")};
  platform::setHealthDriverDescription(health);
  XmlObject log;
  // Parsing the built text back checks its escaping too, as a raw quote or '<' from the note would
  // spoil the document.
  log.parseXml(BuildImlFromEventLog(0, "", false));
  const auto records = log.findChildren("structure");
  ASSERT_EQ(records.size(), 3u) << log.toString();
  struct Expected {
    const char* cls;
    const char* code;
    const char* caption;
  } expected[] = {{"Maintenance", "Note", "Maintenance -- Note"},
                  {"Machine Environment", "Unknown", "Machine Environment -- Unknown"},
                  {"Unknown", "Unknown", "Unknown -- Unknown"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i]->getAttribute("class"), expected[i].cls);
    EXPECT_EQ(records[i]->getAttribute("code"), expected[i].code);
    EXPECT_EQ(records[i]->getAttribute("caption"), expected[i].caption);
  }
  // Gives the value of the record's "message" property, or "none" if it has no such property, so a
  // missing property fails the comparison with a readable text.
  auto message = [](const XmlObject* record) {
    for (const XmlObject* property : record->findChildren("property"))
      if (property->getAttribute("name") == "message") return property->getAttribute("value");
    return std::string("none");
  };
  // The message is the code's name, a colon, a space and the entry's text. When the code is
  // unknown the text is left out: "ignored" does not appear in the second record.
  EXPECT_EQ(message(records[0]), "Note: " + note);
  EXPECT_EQ(message(records[1]), "Unknown:");
}

// The same kinds of failure as with scripted replies, now produced by the simulated processor.
// Three sends mean that the XML header and the configuration were taken, the script failed and the
// closing packet was not sent. Two refusals add two sends to the usual four, giving 6. Five
// refusals use up the first packet's tries, giving 5.
TEST_F(Scripts, TheProcessorsFaultsReachTheCaller) {
  struct Case {
    const char* what;
    std::function<void(Description&)> change;
    std::string password;
    std::string error;
    std::size_t sends;
  } cases[] = {
      {"a wrong password", [](Description&) {}, "wrong", statusError, 3},
      {"a status error", [](Description& d) { d.scriptStatus = "0x0004"; }, "quelt905", statusError, 3},
      {"two 'send again' answers", [](Description& d) { d.scriptResends = 2; }, "quelt905", "no error", 6},
      {"five 'send again' answers", [](Description& d) { d.scriptResends = 5; }, "quelt905",
       "DWEK Packet XML passthrough packet was not taken", 5},
      {"an answer that never ends", [](Description& d) { d.scriptEndless = true; }, "quelt905",
       "DWEK Packet XML passthrough reply did not end", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith(c.change);
    std::string output;
    EXPECT_EQ(failure([&] { TamselController().SendXmlPassThrough(script(c.password), output); }), c.error);
    EXPECT_EQ(wire.sent.size(), c.sends);
    // Checked inside the loop as well as in TearDown, so a channel left open is put down to the
    // case that left it.
    EXPECT_EQ(platform::sim::openChannels(), 0u);
  }
  // The description's error carries the processor's reply.
  try {
    std::string output;
    TamselController().SendXmlPassThrough(script("wrong"), output);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& e) {
    EXPECT_NE(e.text.find("STATUS=\"0x005F\""), std::string::npos) << e.text;
  }
}

TEST_F(Scripts, WithDebugOutputOnThePasswordNeverReachesTheLog) {
  // The ampersand makes the password look different in the script, where it is written as &amp;,
  // from its value in the account. The log must hold neither form.
  const std::string secret = "Zq-7&secret";
  std::string output;
  // Added beside the standard account of the same name. The script below logs in with this
  // password.
  installWith([&](Description& d) { d.accounts.push_back({"admin", secret, 2, 1, false}); });
  std::string log = testsupport::debugOutputOf([&] {
    TamselController().SendXmlPassThrough("<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='admin' PASSWORD='Zq-7&amp;secret'>"
                                          "<USER_INFO MODE='write'><MOD_USER USER_LOGIN='x'><PASSWORD value='n3w'/>"
                                          "</MOD_USER></USER_INFO></LOGIN></QRBCL>",
                                          output);
  });
  // Shows first that the packets were logged at all. Without it, the absence of the passwords
  // below would prove nothing.
  EXPECT_NE(log.find("SENDING ACTUAL XML COMMAND PACKET.."), std::string::npos) << log;
  EXPECT_NE(log.find("PASSWORD='********'"), std::string::npos) << log;
  // Looked for by its head, which no path in the log holds, raw or escaped.
  EXPECT_EQ(log.find("Zq-7"), std::string::npos) << log;
  // The new password is the value of a PASSWORD element, not an attribute of LOGIN, and must be
  // masked as well.
  EXPECT_EQ(log.find("n3w"), std::string::npos) << log;
}

// ---- FRU EEPROM reads ----

// A controller whose diagnosis reads are served from an image, each recorded as (offset bytes, count).
class FruController : public TamselController {
 public:
  Bytes image;
  // Says how the image takes the two offset bytes. It must match the byte order passed to
  // GetFruData, or the data comes from the wrong place.
  bool lowFirst = false;
  std::vector<std::pair<Bytes, int>> reads;
  void PowerSupplyDiagnosisChannelOpen() override {}
  void PowerSupplyDiagnosisChannelClose() override {}
  void PowerSupplyDiagnosisWriteRead(std::uint8_t, std::uint8_t, std::uint8_t* output, const std::uint8_t* bytes,
                                     std::uint8_t readCount, std::uint8_t writeCount) override {
    reads.emplace_back(Bytes(bytes, bytes + writeCount), readCount);
    // For offset 266, which is 010Ah, the bytes are 01h 0Ah with the high byte first and 0Ah 01h
    // with the low byte first.
    std::size_t offset = lowFirst ? static_cast<std::size_t>(bytes[1] << 8 | bytes[0])
                                  : static_cast<std::size_t>(bytes[0] << 8 | bytes[1]);
    // Bytes past the image's end read as FFh, so a read that goes too far does not fail here. It
    // shows up in the recorded list.
    for (std::uint8_t i = 0; i < readCount; ++i) output[i] = offset + i < image.size() ? image[offset + i] : 0xFF;
  }
};

TEST_F(Scripts, TheFruReadGoesByTheHeaderInChunksOfThirtyInEitherByteOrder) {
  // Offsets (1, 0, 2, 10, 0): the product area at 80 comes last, 3 × 8 bytes long.
  FruController controller;
  controller.image.assign(120, 0);
  // The area offsets are in units of 8 bytes, so 10 stands for 80. The last byte brings the
  // header's sum to 0 modulo 256: 1 + 1 + 2 + 10 is 0Eh, and 0Eh + F2h is 100h.
  const std::uint8_t header[8] = {1, 1, 0, 2, 10, 0, 0, 0xF2};
  std::copy(header, header + 8, controller.image.begin());
  // The product area's second byte is its length in 8-byte blocks, so 3 stands for 24 bytes.
  controller.image[81] = 3;
  controller.GetFruData(4, 0xA0, 0, "card");
  // After the 8-byte header, the read goes on through the area's length byte: 8 to 82 is 74 bytes,
  // as 30, 30 and 14. The length then sets the last read: 24 + 2 is 26 bytes from offset 82.
  std::vector<std::pair<Bytes, int>> expected = {
      {{0, 0}, 8}, {{0, 8}, 30}, {{0, 38}, 30}, {{0, 68}, 14}, {{0, 82}, 26}};
  EXPECT_EQ(controller.reads, expected);

  // A product area at 264 (one 8-byte block) makes the last read start at 266 = 010Ah: each byte order
  // sends it its own way.
  Bytes far(300, 0);
  const std::uint8_t farHeader[8] = {1, 0, 0, 0, 33, 0, 0, 0xDE};
  std::copy(farHeader, farHeader + 8, far.begin());
  far[265] = 1;
  for (std::uint8_t order : {0, 1}) {
    FruController c;
    c.image = far;
    c.lowFirst = order != 0;
    c.GetFruData(4, 0xA0, order, "card");
    // The header, then 8 to 266, which is 258 bytes in eight chunks of 30 and one of 18, then the
    // last read of 8 + 2 bytes: 1 + 9 + 1 is 11. The 18-byte chunk starts at 8 + 240 = 248, which
    // is 00F8h.
    ASSERT_EQ(c.reads.size(), 11u);
    EXPECT_EQ(c.reads[9], (std::pair<Bytes, int>{order ? Bytes{0xF8, 0x00} : Bytes{0x00, 0xF8}, 18}));
    EXPECT_EQ(c.reads[10], (std::pair<Bytes, int>{order ? Bytes{0x0A, 0x01} : Bytes{0x01, 0x0A}, 10}));
  }
}

// Each length or offset taken from the EEPROM is checked before it decides on another read. A
// value that fails the check ends the reading, and the parser gets what has been read so far.
TEST_F(Scripts, ADamagedEepromIsReadNoFurtherThanItsImageAndDecodedToTheParsersError) {
  struct Case {
    const char* what;
    Bytes header;
    // Where the length byte is put in the image, with 0 for none. In the record case the area
    // starts at 8 and its length byte is at 10: 8 + 5 header bytes + 200 data bytes + 5 for the
    // next header ends at 218.
    std::size_t lengthAt;
    std::uint8_t length;
    std::size_t reads;
    std::size_t lastEnd;  // where the last read ends
  } cases[] = {
      {"a bad header checksum: the header alone", {1, 0, 2, 0, 0, 0, 0, 0}, 0, 0, 1, 8},
      {"every offset 0: the header alone", {1, 0, 0, 0, 0, 0, 0, 0xFF}, 0, 0, 1, 8},
      {"an area past the image: the header alone", {1, 0, 0, 0, 200, 0, 0, 0x37}, 0, 0, 1, 8},
      {"a length byte of 250 blocks or more ends the read", {1, 0, 0, 0, 10, 0, 0, 0xF5}, 81, 0xFF, 4, 82},
      {"a length reaching past the image ends the read", {1, 0, 0, 0, 124, 0, 0, 0x83}, 993, 4, 34, 994},
      {"a record length takes the read over the data and the next record header", {1, 0, 0, 0, 0, 1, 0, 0xFE}, 10,
       200, 9, 218},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FruController controller;
    // A zeroed image of the full size, so bytes that a case does not set are 0 and not the FFh
    // given beyond the end.
    controller.image.assign(FRU_MAX_SIZE, 0);
    std::copy(c.header.begin(), c.header.end(), controller.image.begin());
    if (c.lengthAt) controller.image[c.lengthAt] = c.length;
    // Damage is not thrown from this call: the text returned carries the parser's error, which is
    // why it must not be empty.
    std::string text = controller.GetFruData(4, 0xA0, 0, "card", 0);
    ASSERT_EQ(controller.reads.size(), c.reads);
    const auto& [offset, count] = controller.reads.back();
    EXPECT_EQ(controller.reads.size() == 1 ? 8u : static_cast<std::size_t>(offset[0] << 8 | offset[1]) + count,
              c.lastEnd);
    EXPECT_FALSE(text.empty());
  }
}

// The header read: a device that does not answer (no acknowledge, lost arbitration) gives no text; any
// other failure passes on to the caller, the channel closed behind it.
class FailingHeaderController : public FruController {
 public:
  explicit FailingHeaderController(std::string caption) : caption_(std::move(caption)) {}
  // Counted to show that each open is matched by one close, whether the read error is swallowed or
  // passed on.
  int opens = 0, closes = 0;
  void PowerSupplyDiagnosisChannelOpen() override { ++opens; }
  void PowerSupplyDiagnosisChannelClose() override { ++closes; }
  void PowerSupplyDiagnosisWriteRead(std::uint8_t, std::uint8_t, std::uint8_t*, const std::uint8_t*, std::uint8_t,
                                     std::uint8_t) override {
    // Every read fails, so the header read, which comes first, is the one that meets the error.
    throw ZunError(caption_, "", "");
  }

 private:
  std::string caption_;
};

TEST_F(Scripts, AHeaderReadFailurePassesOnUnlessTheDeviceIsSimplyAbsent) {
  const struct {
    std::string caption;
    std::string error;
  } cases[] = {
      {getLocalizedString("No ACK From I2C Device"), "no error"},
      {getLocalizedString("Lost Arbitration"), "no error"},
      {"I2C Error", "I2C Error"},
      {"Bus Busy", "Bus Busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    FailingHeaderController controller(c.caption);
    // Tells the two outcomes apart: a returned empty string replaces this value, while an
    // exception leaves it as it is.
    std::string text = "untouched";
    EXPECT_EQ(failure([&] { text = controller.GetFruData(4, 0xA0, 0, "card"); }), c.error);
    if (c.error == "no error") {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text, "untouched");
    }
    EXPECT_EQ(controller.opens, 1);
    EXPECT_EQ(controller.closes, 1);
  }
}

TEST_F(Scripts, TheSimulatedEepromGivesItsPropertiesOrNothingOrAnError) {
  // A real image file is used because the two port addresses and the board's name are looked for
  // in the decoded text.
  const Bytes nic = fileBytes(std::string(OSTREL_BIN_DIR) + "/machine/fru/mezz2-nic.bin");
  ASSERT_EQ(nic.size(), 512u);
  auto fru = [&](Device::Kind kind, bool lowFirst) {
    Device d;
    d.kind = kind;
    d.bus = 4;
    d.address = 0xA0;
    d.bytes = nic;
    d.offsetLowFirst = lowFirst;
    return d;
  };
  struct Case {
    const char* what;
    std::function<void(Device&)> change;
    std::uint8_t byteOrder;
    std::string error;
    // Whether both port addresses are expected in the text. If not, and no error is expected
    // either, the text must be empty.
    bool addresses;
  } cases[] = {
      {"high byte first", [](Device&) {}, 0, "no error", true},
      {"low byte first", [](Device& d) { d.offsetLowFirst = true; }, 1, "no error", true},
      {"no acknowledge", [](Device& d) { d.silent = true; }, 0, "no error", false},
      {"lost arbitration", [](Device& d) { d.statuses.assign(40, 104); }, 0, "no error", false},
      {"a failure part-way", [](Device& d) { d.failAfterReads = 3; }, 0, "I2C Error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device device = fru(Device::Kind::Fru, false);
    c.change(device);
    installWith([&](Description& d) { d.i2cDevices = {device}; });
    std::string text;
    EXPECT_EQ(failure([&] { text = TamselController().GetFruData(4, 0xA0, c.byteOrder, "MezzFru1"); }), c.error);
    EXPECT_EQ(text.find("00:1a:4b:0a:6c:40") != std::string::npos, c.addresses) << text;
    EXPECT_EQ(text.find("00:1a:4b:0a:6c:41") != std::string::npos, c.addresses) << text;
    if (c.error == "no error" && !c.addresses) {
      EXPECT_EQ(text, "");
    }
    EXPECT_EQ(platform::sim::openChannels(), 0u);
  }
  // The full document of the same EEPROM names the board.
  installWith([&](Description& d) { d.i2cDevices = {fru(Device::Kind::Fru, false)}; });
  // The extra argument 0 asks for the whole decoded document, in which the board's name can be
  // found. The calls above leave it out and look for the addresses.
  std::string full = TamselController().GetFruData(4, 0xA0, 0, "MezzFru1", 0);
  EXPECT_NE(full.find("Calvorin 2-Port 10GbE Mezzanine"), std::string::npos) << full;
}

TEST_F(Scripts, TheDefaultMachineAnswersTheEventLogScriptAndItsMezzanineEeproms) {
  // Uses the machine description found beside the binaries in place of processor(). It must keep
  // the admin account that script() logs in with, and the card EEPROMs at the addresses below.
  auto described = vm::loadManagementProcessor(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  install(*described);
  std::string answer;
  TamselController().SendXmlPassThrough(script(), answer);
  EXPECT_NE(answer.find("<EVENT_LOG"), std::string::npos) << answer;
  const std::pair<std::uint8_t, const char*> cards[] = {{0xA2, "00:1a:4b:0a:6c:41"},
                                                        {0xA6, "21:01:00:1b:3f:5c:04:a0"},
                                                        {0xA4, "00:1a:4b:0a:94:01"}};
  for (const auto& [address, last] : cards) {
    std::string text = TamselController().GetFruData(4, address, 0, "card");
    EXPECT_NE(text.find(last), std::string::npos) << text;
  }
}

// The configuration database's mezzanine entries for slot 2 name two EEPROMs: their values come in the
// entries' order. The database is sysconf.xml of the current directory; the model's id is A4B.
TEST_F(Scripts, MezzanineFruDataGivesTheValuesOfEveryDeviceOfTheSlotInOrder) {
  testsupport::TempDir dir("tamselmezz");
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end.
  const std::string saved = platform::currentDirectory();
  ASSERT_TRUE(platform::changeDirectory(dir.path));
  // The model's id is the end of this value: XYZ00A4B gives A4B, the key of the SYSTEM element
  // that the database below writes.
  vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
    document.parseXml("<smbios><structure type='195' name='ServerSystemID'>"
                      "<property name='ServerSystemID' value='XYZ00A4B'/></structure></smbios>");
  });
  const std::string bin = std::string(OSTREL_BIN_DIR) + "/machine/fru/";
  Device fc, nic;
  fc.kind = nic.kind = Device::Kind::Fru;
  fc.bus = nic.bus = 4;
  fc.address = 0xA2;
  fc.bytes = fileBytes(bin + "mezz3-fc.bin");
  fc.offsetLowFirst = true;
  nic.address = 0xA0;
  nic.bytes = fileBytes(bin + "mezz2-nic.bin");
  // Installed with the network card first, while the database names the Fibre Channel card first.
  // The expected values therefore follow the entries and not the order of the devices.
  installWith([&](Description& d) { d.i2cDevices = {nic, fc}; });
  // Overwrites the file for each case, so a later call has to read it again and not use the
  // entries from an earlier one.
  auto database = [&](const std::string& apparatus) {
    testsupport::writeTextFile(dir.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='A4B'>" + apparatus + "</SYSTEM><SYSTEM key='0000'/></SYSCONF>");
  };
  database("<APPARATUS name='FRUPARSING' enable='1'/>"
           "<APPARATUS name='FcFru' type='MEZZ' slotNumber='2' bus='4' device='A2' config='01'/>"
           "<APPARATUS name='NicFru' type='MEZZ' slotNumber='2' bus='4' device='A0' config='00'/>");
  // A value already in the list must survive, which shows that the call appends and does not
  // replace.
  std::vector<std::string> values = {"kept"};
  TamselController().GetMezzanineFruData(2, values);
  // The entries' config differs too: '01' goes with the device that takes the low offset byte
  // first, '00' with the other. A mix-up would read the wrong offsets and lose the addresses.
  EXPECT_EQ(values, (std::vector<std::string>{"kept", "21:00:00:1b:3f:5c:04:a0", "21:01:00:1b:3f:5c:04:a0",
                                              "00:1a:4b:0a:6c:40", "00:1a:4b:0a:6c:41"}));

  struct Case {
    const char* what;
    std::string apparatus;
  } missing[] = {
      {"no entry for the slot", "<APPARATUS name='FRUPARSING' enable='1'/>"},
      {"FRU parsing switched off", "<APPARATUS type='MEZZ' slotNumber='2' bus='4' device='A0' config='00'/>"},
  };
  for (const Case& c : missing) {
    SCOPED_TRACE(c.what);
    database(c.apparatus);
    try {
      TamselController().GetMezzanineFruData(2, values);
      ADD_FAILURE() << "no error";
    } catch (const ZunError& e) {
      // Both cases end in the same error: with parsing not switched on by its own entry, a slot
      // entry that is present counts as missing.
      EXPECT_EQ(e.caption, "Invalid or missing sysconf entry for ");
      EXPECT_EQ(e.text, "MEZZ FRU entry for slot Number = 2\n");
    }
  }
  // A damaged image of the NIC's EEPROM is a damaged FRU, named with its device, never an empty answer.
  database("<APPARATUS name='FRUPARSING' enable='1'/>"
           "<APPARATUS name='NicFru' type='MEZZ' slotNumber='2' bus='4' device='A0' config='00'/>");
  // The intact image, from which each damage starts, so that one case's changes do not reach the
  // next.
  const std::vector<std::uint8_t> good = fileBytes(bin + "mezz2-nic.bin");
  struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    const char* cause;
  } damages[] = {
      {"a bad header checksum", [](std::vector<std::uint8_t>& b) { b[7] = static_cast<std::uint8_t>(b[7] + 1); },
       "the FRU header is invalid (its checksum or area offsets)"},
      {"FFh area offsets",
       [](std::vector<std::uint8_t>& b) {
         // All five area offsets are overwritten, then the checksum is made right again: the sum
         // of the first seven bytes and its negative give 0 modulo 256. The header thus passes the
         // checksum, and the offsets alone cause the error.
         for (int i = 1; i <= 5; ++i) b[i] = 0xFF;
         std::uint8_t sum = 0;
         for (int i = 0; i < 7; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
         b[7] = static_cast<std::uint8_t>(-sum);
       },
       "no FRU area lies within the EEPROM (the header's area offsets point past it)"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    nic.bytes = good;
    d.apply(nic.bytes);
    installWith([&](Description& description) { description.i2cDevices = {nic}; });
    std::vector<std::string> none;
    try {
      TamselController().GetMezzanineFruData(2, none);
      ADD_FAILURE() << "no error";
    } catch (const ZunError& e) {
      EXPECT_EQ(e.caption, "Damaged FRU");
      // The database entry's name, its bus and its device address lead the message, so the damaged
      // card can be found among several.
      EXPECT_EQ(e.text, std::string("NicFru (I2C bus 04h, device A0h): ") + d.cause);
    }
    EXPECT_TRUE(none.empty());
  }
  // The SMBIOS source is process-wide like the current directory. Left in place, both would reach
  // the tests that run later. The directory is changed back before dir goes out of scope.
  vm::detail::setSmbiosSourceForTests(nullptr);
  platform::changeDirectory(saved);
}

}  // namespace
