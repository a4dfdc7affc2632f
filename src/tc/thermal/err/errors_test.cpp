/*
 * Runs one table of error cases through the same checks: description, status event, and behaviour
 * when thrown by value and caught by reference to a base. A row holds a function that builds and
 * throws a fresh error, so a case can be raised repeatedly without sharing the description that
 * what() keeps. The parameterized test raises a row three times: without details, with details,
 * and through the base chosen in the row. Separate tests check that copies keep their fields and
 * where the caret of an XML error lands.
 */
#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/inputerrors.h"

namespace {

using Raise = std::function<void(const std::string& details)>;

// Args are taken by value, so string literals arrive as pointers and the returned function keeps
// copies of those pointers. They stay valid because literals live as long as the program.
template <typename Error, typename... Args>
Raise raising(Args... args) {
  return [=](const std::string& details) {
    // Built anew on each call, so a description kept by one thrown error cannot show up in the
    // next.
    Error error(args...);
    if (!details.empty()) error.setDetail(details);
    throw error;
  };
}

// The description of the error as a catch site of the nearest base sees it.
template <typename Base>
std::string caughtAs(const Raise& raise) {
  try {
    raise("");
  } catch (const Base& error) {
    // The text is copied into the returned string before the handler ends, because the pointer
    // from what() belongs to the exception object.
    return error.what();
  }
  return "not thrown";
}

struct ErrorCase {
  const char* name;
  Raise raise;
  // A caughtAs for one base of the error. It fails to match if the class no longer derives from
  // that base, since the throw then passes the handler by.
  std::function<std::string(const Raise&)> throughBase;
  std::string description;
  // False for the XML rows, whose print leaves the details out.
  bool detailsWritten;
  std::uint64_t event;
  // Without a value the event must carry no message at all, as for XML parsed from a string with
  // no file name.
  std::optional<std::uint64_t> messageKey;
  std::string argument;
};

// Column 9 puts eight blanks before the caret, which lands under the ninth of the line's ten
// characters. The string is defined ahead of the table because both are initialized in order of
// definition and the table copies it.
const std::string xmlDescription =
    "XML_ParsingError thrown by p(): line=3, column=9, filename=cfg.xml, mismatched tag\n<a><b></a>\n        ^\n";

// The FileOpenError rows step through the directions, with 7 and -1 both expecting UNKNOWN and
// event 197. The largest 64-bit value shows that the number is neither narrowed nor printed as
// signed.
const ErrorCase errorCases[] = {
    {"SoftwareAssertionError", raising<err::SoftwareAssertionError>("f()", "bad"),
     caughtAs<err::Exception>, "SoftwareAssertionError thrown by f(): bad", true, 187, 186, "bad"},
    {"SoftwareInvalidArgument", raising<err::SoftwareInvalidArgument>("f()", "NULL pointer", "p", "NULL"),
     caughtAs<err::SoftwareAssertionError>,
     "SoftwareInvalidArgument thrown by f(): argumentName=p, argumentValue=NULL, NULL pointer", true, 187, 186,
     "NULL pointer"},
    {"HardwareAccessError", raising<err::HardwareAccessError>("W", "M"), caughtAs<err::Exception>,
     "HardwareAccessError thrown by W: M", true, 249, 186, "M"},
    {"FirmwareError", raising<err::FirmwareError>("W", "M"), caughtAs<err::HardwareAccessError>,
     "FirmwareError thrown by W: M", true, 185, 186, "M"},
    {"DeviceDriverError", raising<err::DeviceDriverError>("W", "M", "kvnci.dll"), caughtAs<err::HardwareAccessError>,
     "DeviceDriverError thrown by W: driverIdentifier=kvnci.dll, M", true, 183, 828, "kvnci.dll"},
    {"OperatingSystemError", raising<err::OperatingSystemError>("W", "M"), caughtAs<err::Exception>,
     "OperatingSystemError thrown by W: M", true, 193, 186, "M"},
    {"FileError", raising<err::FileError>("W", "M", "a.xml"), caughtAs<err::OperatingSystemError>,
     "FileError thrown by W: filename=a.xml, M", true, 192, 347, "a.xml"},
    {"FileOpenError READ", raising<err::FileOpenError>("W", "M", "a.xml", 0), caughtAs<err::FileError>,
     "FileOpenError thrown by W: filename=a.xml, direction=READ, M", true, 194, 347, "a.xml"},
    {"FileOpenError WRITE", raising<err::FileOpenError>("W", "M", "a.xml", 1), caughtAs<err::OperatingSystemError>,
     "FileOpenError thrown by W: filename=a.xml, direction=WRITE, M", true, 195, 347, "a.xml"},
    {"FileOpenError BOTH", raising<err::FileOpenError>("W", "M", "a.xml", 2), caughtAs<err::FileError>,
     "FileOpenError thrown by W: filename=a.xml, direction=BOTH, M", true, 196, 347, "a.xml"},
    {"FileOpenError 7", raising<err::FileOpenError>("W", "M", "a.xml", 7), caughtAs<err::FileError>,
     "FileOpenError thrown by W: filename=a.xml, direction=UNKNOWN, M", true, 197, 347, "a.xml"},
    {"FileOpenError -1", raising<err::FileOpenError>("W", "M", "a.xml", -1), caughtAs<err::Exception>,
     "FileOpenError thrown by W: filename=a.xml, direction=UNKNOWN, M", true, 197, 347, "a.xml"},
    {"UnexpectedValueError", raising<err::UnexpectedValueError>("W", "M", std::uint64_t{300}),
     caughtAs<err::Exception>, "thrown by W: M value:300", true, 254, 186, "M"},
    {"UnexpectedValueError largest", raising<err::UnexpectedValueError>("W", "M", ~std::uint64_t{0}),
     caughtAs<std::exception>, "thrown by W: M value:18446744073709551615", true, 254, 186, "M"},
    {"XML_ParsingError of a file",
     raising<err::XML_ParsingError>("p()", "mismatched tag", "<a><b></a>", 3u, 9u, "cfg.xml"),
     caughtAs<err::InputValidationError>, xmlDescription, false, 198, 347, "cfg.xml"},
    {"XML_ParsingError of a string", raising<err::XML_ParsingError>("p()", "junk", "x", 1u, 1u, ""),
     caughtAs<err::InputValidationError>, "XML_ParsingError thrown by p(): line=1, column=1, filename=, junk\nx\n^\n",
     false, 198, std::nullopt, ""},
};

class ErrorFamilyTest : public testing::TestWithParam<ErrorCase> {};

// Thrown by value, caught through the family's root as the catch sites do.
template <typename Check>
void catchRoot(const Raise& raise, const std::string& details, Check check) {
  // The handler takes a non-const reference, so the check can set details on the thrown object
  // itself and virtual calls reach the derived class. ADD_FAILURE only records the failure, and
  // the function then returns normally.
  try {
    raise(details);
    ADD_FAILURE() << "nothing thrown";
  } catch (err::Exception& error) {
    check(error);
  }
}

TEST_P(ErrorFamilyTest, DescribesItselfOnceAndGivesItsEvent) {
  const ErrorCase& c = GetParam();
  catchRoot(c.raise, "", [&](err::Exception& error) {
    EXPECT_EQ(error.what(), c.description);
    std::ostringstream printed;
    error.print(printed);
    EXPECT_EQ(printed.str(), c.description);
    // Built on the first call: a later detail reaches print but not what.
    error.setDetail("later");
    EXPECT_EQ(error.what(), c.description);
    std::ostringstream again;
    error.print(again);
    EXPECT_EQ(again.str(), c.detailsWritten ? c.description + "\nlater" : c.description);
    EXPECT_EQ(error.getDetail(), "later");

    // toStatusEntry forwards to the virtual toStatusEvent, so one call covers both names.
    const EventStatus event = error.toStatusEntry();
    EXPECT_EQ(event.getKey(), c.event);
    EXPECT_EQ(event.getCategory(), failureCategory);
    if (c.messageKey) {
      // A wrong count leaves the lambda here, before index 0 is read from a possibly empty list;
      // the later raises of the row still run.
      ASSERT_EQ(event.getMessages().size(), 1u);
      EXPECT_EQ(event.getMessages()[0], UserMessage(*c.messageKey) % c.argument);
    } else {
      EXPECT_TRUE(event.getMessages().empty());
    }
  });
  // Here the details are set before the first what(), so they become part of the kept text: the
  // description, a line end and "D", except for the XML rows.
  catchRoot(c.raise, "D", [&](err::Exception& error) {
    EXPECT_EQ(error.what(), c.detailsWritten ? c.description + "\nD" : c.description);
    EXPECT_EQ(error.getWhere(), error.getThrower());
  });
  EXPECT_EQ(c.throughBase(c.raise), c.description);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, ErrorFamilyTest, testing::ValuesIn(errorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           std::string name = info.param.name;
                           // Google Test accepts only letters, digits and underscores here, so
                           // "FileOpenError -1" becomes "FileOpenError__1". Row names must stay
                           // distinct after this replacement. The cast is needed because isalnum
                           // is undefined for negative char values.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ErrorFamilyTest, CopiesKeepEveryField) {
  const err::FileOpenError original("W", "M", "a.xml", 1);
  // The copy must carry the fields of the derived class and of FileError alike.
  err::FileOpenError copy = original;
  EXPECT_EQ(copy.getFilename(), "a.xml");
  EXPECT_EQ(copy.getDirection(), 1);
  const err::XML_ParsingError xml("p()", "m", "<a", 2, 3, "f");
  const err::XML_ParsingError xmlCopy = xml;
  EXPECT_EQ(xmlCopy.getLineText(), "<a");
  EXPECT_EQ(xmlCopy.getLine(), 2u);
  EXPECT_EQ(xmlCopy.getColumn(), 3u);
  EXPECT_EQ(xmlCopy.getFileName(), "f");
  EXPECT_EQ(err::DeviceDriverError("W", "M", "d").getDriverIdentifier(), "d");
  EXPECT_EQ(err::SoftwareInvalidArgument("f()", "m", "p", "v").getArgumentValue(), "v");
}

// The caret line: one blank per column before the offending one, never past the line text.
TEST(XmlParsingErrorTest, CaretStandsUnderTheColumn) {
  // The number of blanks is the smaller of column - 1 and text length - 1, and at least zero:
  // column 5 gives four, column 40 on ten characters gives nine, and columns 0 and 1 or an empty
  // line give none.
  const struct {
    std::uint32_t column;
    std::string text;
    std::string caretLine;
  } cases[] = {
      {0, "<a>", "^\n"},
      {1, "<a>", "^\n"},
      {5, "<root attr>", "    ^\n"},
      {40, "0123456789", "         ^\n"},
      {3, "", "^\n"},
  };
  for (const auto& c : cases) {
    // Assigning to a string copies the text while the temporary error still exists; keeping the
    // bare pointer would leave it dangling.
    const std::string text = err::XML_ParsingError("p()", "m", c.text, 1, c.column, "").what();
    const std::string head = "XML_ParsingError thrown by p(): line=1, column=" + std::to_string(c.column) +
                             ", filename=, m\n" + c.text + "\n";
    EXPECT_EQ(text, head + c.caretLine) << "column " << c.column;
  }
}

}  // namespace
