#include "tc/thermal/files/usermessagecatalog.h"

#include <algorithm>
#include <stdexcept>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

const char* const className = "UserMessageStringifierImpl";
const char* const defaultLanguage = "en";
const char* const languages[] = {"en", "de", "es", "fr", "it", "ja", "zh"};

boost::format message(const char* text, const char* operation) {
  return boost::format(text) % className % operation;
}

bool isDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void feed(boost::format& format, const UserMessageArgument& argument) {
  const boost::any& value = argument.getValue();
  switch (argument.getTag()) {
    case UserMessageArgument::unsignedCharTag:
      format % static_cast<unsigned>(boost::any_cast<unsigned char>(value));
      break;
    case UserMessageArgument::unsignedShortTag:
      format % boost::any_cast<unsigned short>(value);
      break;
    case UserMessageArgument::unsignedIntTag:
      format % boost::any_cast<unsigned int>(value);
      break;
    case UserMessageArgument::unsignedLongLongTag:
      format % boost::any_cast<unsigned long long>(value);
      break;
    case UserMessageArgument::charTag:
      format % boost::any_cast<char>(value);
      break;
    case UserMessageArgument::intTag:
      format % boost::any_cast<int>(value);
      break;
    case UserMessageArgument::longTag:
      format % boost::any_cast<long>(value);
      break;
    case UserMessageArgument::longLongTag:
      format % boost::any_cast<long long>(value);
      break;
    case UserMessageArgument::doubleTag:
      format % boost::any_cast<double>(value);
      break;
    case UserMessageArgument::longDoubleTag:
      format % boost::any_cast<long double>(value);
      break;
    default:
      format % boost::any_cast<std::string>(value);
      break;
  }
}

}  // namespace

UserMessageStringifierImpl::UserMessageStringifierImpl(TextFileAccessor& file, std::uint32_t expectedChecksum)
    : expectedChecksum_(expectedChecksum), file_(file) {
  initialize();
}

bool UserMessageStringifierImpl::isValidLanguage(const std::string& language) {
  return std::find(std::begin(languages), std::end(languages), language) != std::end(languages);
}

void UserMessageStringifierImpl::initialize() {
  const char* operation = "UserMessageStringifierImpl::initialize";
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root = parser.parseFile(file_, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false);
  const std::uint32_t actual = computeTextChecksum(file_.readContents());
  if (actual != expectedChecksum_)
    throw std::invalid_argument(
        (message("%1%::%2%: Incorrect checksum of file '%3%'; actual: %4%, expected: %5%", operation) %
         file_.getFileName() % actual % expectedChecksum_)
            .str());
  if (root->getName() != "userMessages")
    throw std::invalid_argument((message("%1%::%2%: Incorrect root tag in file '%3%'; actual: <%4%>, expected: <%5%>",
                                         operation) %
                                 file_.getFileName() % root->getName() % "userMessages")
                                    .str());
  for (const auto& element : selectElementsByName(root->getChildren(), "msg")) handleMsgXML_Element(*element);
}

void UserMessageStringifierImpl::handleMsgXML_Element(const XML_Element& element) {
  const char* operation = "UserMessageStringifierImpl::handleMsgXML_Element";
  const std::string id = findAttributeValue(element.getAttributes(), "id");
  if (!isDigits(id)) throw std::invalid_argument((message("%1%::%2%: Invalid id attribute: '%3%'", operation) % id).str());
  MessageTexts texts;
  for (const auto& child : element.getChildren()) {
    if (!isValidLanguage(child->getName()))
      throw std::invalid_argument(
          (message("%1%::%2%: Unexpected language tag: '%3%'", operation) % child->getName()).str());
    texts[child->getName()] = child->getText();
  }
  const auto english = texts.find(defaultLanguage);
  if (english == texts.end() || english->second.empty())
    throw std::invalid_argument(
        (message("%1%::%2%: Empty or missing English string for message with key '%3%'", operation) % id).str());
  if (!catalog_.emplace(boost::lexical_cast<std::uint64_t>(id), texts).second)
    throw std::invalid_argument((message("%1%::%2%: A message with key '%3%' already exists!", operation) % id).str());
}

void UserMessageStringifierImpl::setLanguage(const std::string& language) {
  if (language.empty()) {
    language_ = defaultLanguage;
    return;
  }
  if (!isValidLanguage(language))
    throw std::invalid_argument(
        (message("%1%::%2%: Invalid language: '%3%'", "UserMessageStringifierImpl::setLanguage") % language).str());
  language_ = language;
}

std::string UserMessageStringifierImpl::getString(const UserMessage& userMessage) const {
  const char* operation = "UserMessageStringifierImpl::getString";
  if (language_.empty())
    throw std::domain_error(message("%1%::%2%: language has not yet been set (via setLanguage())", operation).str());
  const auto found = catalog_.find(userMessage.getKey());
  if (found == catalog_.end()) {
    const std::string missing = (boost::format("MSG_%1%") % userMessage.getKey()).str();
    dbg::infoStream(0) << "UserMessage key " << missing << " was not found. Panic." << std::endl;
    return missing;
  }
  const MessageTexts& texts = found->second;
  auto text = texts.find(language_);
  if (text == texts.end() || text->second.empty()) text = texts.find(defaultLanguage);
  if (text == texts.end() || text->second.empty())
    throw std::domain_error(
        (message("%1%::%2%: Empty or missing English string for message with key %3%", operation) % userMessage.getKey())
            .str());
  const std::string head = std::string(className) + "::" + operation;
  const std::vector<UserMessageArgument> arguments = userMessage.getArguments();
  try {
    boost::format format(text->second);
    format.exceptions(boost::io::all_error_bits);
    for (const UserMessageArgument& argument : arguments) feed(format, argument);
    return format.str();
  } catch (const boost::io::too_few_args& e) {
    throw std::invalid_argument(head + ": Too few parameters given; actual: " + std::to_string(arguments.size()) +
                                ", expected: " + std::to_string(e.get_expected()));
  } catch (const boost::io::too_many_args& e) {
    throw std::invalid_argument(head + ": Too many parameters given; actual: " + std::to_string(arguments.size()) +
                                ", expected: " + std::to_string(e.get_expected()));
  } catch (const boost::io::format_error&) {
    throw std::domain_error(head + ": format string '" + text->second + "' was ill-formed.");
  }
}
