#include "frontend/benchagent/surveyfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "common/config/buildversion.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/text/translator.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "vm/health/qrbboard.h"

namespace {

constexpr std::size_t maxDatedSurveys = 10;
constexpr const char* surveyLogName = "surveylog.xml";
constexpr const char* surveyPageName = "survey.lastsession.html";
// The stylesheet the page links, shipped beside the programs and laid beside the page.
constexpr const char* surveyStyleName = "navdu.css";
constexpr std::size_t maxStyleBytes = 64 * 1024;

// The colour of the last colour row written by this process.
std::string rowColour;

// Captions and values come from the machine (device names, serial numbers); on the page they are text,
// never markup. The page says UTF-8: a byte that starts no whole sequence (a firmware's Latin-1 string)
// is its reference and a control character a question mark, as the survey file carries them.
std::string htmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: i += xml::appendCarriedCharacter(out, text.c_str() + i); continue;
    }
    ++i;
  }
  return out;
}

bool isVisible(const xml::XmlElement& element) {
  return element.getAttribute("logical") != "1" && element.getAttribute("techDetail") != "1" &&
         element.getAttribute("hexData") != "1";
}

// The words for the names that stand in the report without a caption of their own: the hardware
// summary's PCI block and its properties, the maintenance log's list.
const std::map<std::string, std::string>& namedCaptions() {
  static const std::map<std::string, std::string> captions = {
      {"pciSummary", "PCI devices"},
      {"pciDevice", "PCI device"},
      {"bus", "Bus"},
      {"device", "Device"},
      {"function", "Function"},
      {"slotNumber", "Slot number"},
      {"vendorID", "Vendor ID"},
      {"deviceID", "Device ID"},
      {"subVendorID", "Subsystem vendor ID"},
      {"subsystemID", "Subsystem ID"},
      {"revisionID", "Revision ID"},
      {"classCode", "Class code"},
      {"subClassCode", "Subclass code"},
      {"progInterface", "Programming interface"},
      {"vendorName", "Vendor name"},
      {"headerType", "Header type"},
      {"interruptLine", "Interrupt line"},
      {"interruptPin", "Interrupt pin"},
      {"osDeviceID", "Operating system device ID"},
      {"primaryBusNumber", "Primary bus number"},
      {"primaryDevNumber", "Primary device number"},
      {"primaryFunNumber", "Primary function number"},
      {"parentBusNumber", "Parent bus number"},
      {"parentDevNumber", "Parent device number"},
      {"parentFunNumber", "Parent function number"},
      {"imlLog", "Integrated Maintenance Log"},
  };
  return captions;
}

// A name the table does not hold, in words: "BAR3" is base address 3, "ioPortBaseAddress0" the I/O
// port base address 0; any other camel-case name is split at its words ("someNewField": "Some new field").
std::string nameInWords(const std::string& name) {
  auto numbered = [&](const std::string& prefix, const std::string& words) -> std::string {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string rest = name.substr(prefix.size());
    if (rest.find_first_not_of("0123456789") != std::string::npos) return "";
    return getLocalizedString(words.c_str()) + " " + rest;
  };
  if (std::string text = numbered("BAR", "Base address"); !text.empty()) return text;
  if (std::string text = numbered("ioPortBaseAddress", "I/O port base address"); !text.empty()) return text;
  std::string words;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    const bool afterLower = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
    const bool digitStart = std::isdigit(static_cast<unsigned char>(c)) && i > 0 && !std::isdigit(static_cast<unsigned char>(name[i - 1]));
    if ((upper && afterLower) || digitStart) words += ' ';
    // Within a word of capitals (an abbreviation) the letters stay as they are.
    const bool nextLower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
    words += upper && afterLower && nextLower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
  }
  if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

// The row's caption: the element's own, else its name in words, so no row of the page stands without
// one and none shows a raw tag or property name (the hardware summary's properties carry names only).
// The translator's grave accents in place of apostrophes are shown as the apostrophes they stand for.
std::string shownCaption(const xml::XmlElement& element) {
  std::string caption = element.getAttribute("caption");
  if (caption.empty()) {
    std::string name = element.getAttribute("name");
    if (name.empty()) name = element.getName();
    const auto known = namedCaptions().find(name);
    caption = known != namedCaptions().end() ? getLocalizedString(known->second.c_str()) : nameInWords(name);
  }
  for (char& c : caption)
    if (c == '`') c = '\'';
  return caption;
}

// The anchor of a category's row: its name's letters and digits.
std::string categoryAnchor(const xml::XmlElement& category) {
  std::string anchor = "category-";
  for (char c : category.getAttribute("name"))
    if (std::isalnum(static_cast<unsigned char>(c))) anchor += c;
  return anchor;
}

// A property's value; an element's own value where it has one (the total memory's size, as the report
// states it), else its description.
std::string shownValue(const xml::XmlElement& element) {
  if (element.getName() == "property" || element.hasAttribute("value")) return element.getAttribute("value");
  return element.getAttribute("description");
}

std::string copyrightHtml() {
  std::string line = htmlText(getCopyrightLine());
  for (const char* sign : {"(c)", "\xC2\xA9"}) {
    for (std::size_t at = line.find(sign); at != std::string::npos; at = line.find(sign, at))
      line.replace(at, std::string(sign).size(), "&#169;");
  }
  return line;
}

// The aggregate's head: the declaration with its encoding alone, then the two comments of the reply
// header, as the document writer lays such nodes out.
std::string surveyLogHead() {
  std::ostringstream head;
  xml::XmlProcessingInstruction declaration("xml");
  declaration.setAttribute("encoding", "UTF-8");
  head << declaration;
  head << xml::XmlComment("Pellix Diagnostics Version " + getBuildVersionText());
  head << xml::XmlComment(getCopyrightLine());
  head << "<surveyLog>\n";
  return head.str();
}

}  // namespace

bool isDatedSurveyName(const std::string& name) {
  if (name.rfind("survey", 0) != 0 || name.size() < 7) return false;
  if (!std::isdigit(static_cast<unsigned char>(name[6]))) return false;
  const std::size_t extension = name.find(".xml");
  return extension != std::string::npos && extension + 4 == name.size();
}

bool isSurveyFileName(const std::string& name) {
  return isDatedSurveyName(name) || name == "surveybase.xml" || name == "survey.lastsession.xml";
}

std::string surveyLogPath() { return joinPath(getWriteDirectory(), surveyLogName); }
std::string surveyPagePath() { return joinPath(getWriteDirectory(), surveyPageName); }

SurveyFileList listSurveyFiles() {
  SurveyFileList list;
  const std::string directory = getWriteDirectory();
  std::unique_ptr<Dir> entries(Dir::Open(directory));
  while (entries && entries->hasNext()) {
    const std::string name = entries->next();
    if (!isDatedSurveyName(name)) continue;
    const std::string path = joinPath(directory, name);
    if (!fileExists(path)) continue;
    xml::XmlDocument survey;
    try {
      survey.loadOwnFile(path, true);
    } catch (const std::exception& error) {
      debugPrint("listSurveyFiles: %s is left out: %s\n", name.c_str(), error.what());
      continue;
    }
    SurveyFileEntry entry;
    entry.fileName = name;
    entry.timeStamp = std::strtoll(survey.getAttribute("timeStamp", "0").c_str(), nullptr, 10);
    entry.caption = survey.getAttribute("timeStampCaption");
    if (entry.timeStamp != 0 && !entry.caption.empty()) list.emplace(name, entry);
  }
  return list;
}

std::vector<const SurveyFileEntry*> oldestFirst(const SurveyFileList& list) {
  std::vector<const SurveyFileEntry*> entries;
  entries.reserve(list.size());
  for (const auto& [name, entry] : list) entries.push_back(&entry);
  // The map gives name order, which breaks the ties.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SurveyFileEntry* a, const SurveyFileEntry* b) { return a->timeStamp < b->timeStamp; });
  return entries;
}

void updateSurveyLog() {
  const SurveyFileList list = listSurveyFiles();
  std::vector<const SurveyFileEntry*> kept = oldestFirst(list);
  const std::string directory = getWriteDirectory();
  const std::size_t pruned = kept.size() > maxDatedSurveys ? kept.size() - maxDatedSurveys : 0;
  for (std::size_t i = 0; i < pruned; ++i) deleteFile(joinPath(directory, kept[i]->fileName));
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(pruned));
  std::string log = surveyLogHead();
  for (const SurveyFileEntry* entry : kept) {
    // Never through a link planted since the listing, and never more than a survey may hold.
    std::string content;
    if (!platform::readFile(joinPath(directory, entry->fileName), content, platform::ownFileReadLimits())) continue;
    // Whole lines, however long: a line cut in pieces would get blanks in the middle of its values.
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("<?xml") != std::string::npos) continue;
      log += "  ";
      log += line;
      log += '\n';
    }
  }
  log += "</surveyLog>\n";
  // Written whole through a temporary file, so a reader never finds half a log.
  if (!platform::writeFileAtomic(surveyLogPath(), log))
    ZUN_THROW_RUNTIME("Unable to write file: " + surveyLogPath() + ", " + platform::lastErrorText());
}

xml::XmlElement buildSurveyList() {
  xml::XmlElement surveyList("surveyList");
  const SurveyFileList list = listSurveyFiles();
  for (const SurveyFileEntry* entry : oldestFirst(list)) {
    xml::XmlElement file("surveyFile");
    file.setAttribute("filename", entry->fileName);
    file.setIntAttribute("timeStamp", entry->timeStamp);
    if (!entry->caption.empty()) file.setAttribute("timeStampCaption", entry->caption);
    surveyList.appendChild(file);
  }
  return surveyList;
}

void writeSurveyRows(std::ostream& out, const xml::XmlElement& element, int depth) {
  std::string caption = htmlText(shownCaption(element));
  std::string value = htmlText(shownValue(element));
  // A value that only repeats the caption (a PCI function's description) is not shown twice.
  if (value == caption && element.getName() != "property") value.clear();
  std::vector<const xml::XmlElement*> visible;
  for (const xml::XmlElement* child : element.childElements())
    if (isVisible(*child)) visible.push_back(child);

  std::string fontColour = "#000000";
  bool bold = false;
  if (depth == 1) {
    if (rowColour == "#006699") out << "      <tr><td colspan=2>&nbsp;</td></tr>\n";
    rowColour = "#006699";
    fontColour = "#ffffff";
    value.clear();
    bold = true;
  } else {
    if (depth == 2) {
      if (!value.empty()) {
        caption += " - " + value;
        value.clear();
      }
      bold = true;
    }
    rowColour = rowColour == "#ffffff" ? "#eeeeee" : "#ffffff";
    if (depth <= 3 && !visible.empty()) bold = true;
  }

  const bool font = fontColour != "#000000";
  out << "    <tr bgcolor=\"" << rowColour << "\"";
  if (depth == 1) out << " id=\"" << categoryAnchor(element) << "\"";
  out << ">";
  out << (value.empty() ? "<td colspan=2 nowrap>" : "<td nowrap>");
  if (font) out << "<font color=\"#ffffff\">";
  if (bold) out << "<b>";
  for (int level = 1; level < depth; ++level) out << "&nbsp;&nbsp;&nbsp;";
  out << caption;
  if (bold) out << "</b>";
  if (font) out << "</font>";
  out << "</td>";
  if (!value.empty()) {
    out << "<td>";
    if (bold) out << "<b>";
    out << value;
    if (bold) out << "</b>";
    out << "</td>";
  }
  out << "</tr>\n";

  for (const xml::XmlElement* child : visible) writeSurveyRows(out, *child, depth + 1);
}

std::string buildSurveyPage(const xml::XmlElement& survey) {
  std::ostringstream page;
  page << "<html>\n";
  page << "<head>\n";
  page << "  <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>\n";
  page << "  <title>Pellix Diagnostics</title>\n";
  page << "  <link rel=\"stylesheet\" type=\"text/css\" href=\"navdu.css\">\n";
  page << "</head>\n";
  page << "<body>\n";
  page << "  <h1>Pellix Diagnostics Version " << htmlText(getBuildVersionText()) << "</h1><br>\n";
  page << "  " << copyrightHtml() << "<br>\n";
  // The categories first, each a link to its rows.
  page << "  <p class=\"categories\">";
  for (const xml::XmlElement* category : survey.childElements())
    if (category->getName() == "category")
      page << "<a href=\"#" << categoryAnchor(*category) << "\">" << htmlText(shownCaption(*category)) << "</a> ";
  page << "</p>\n";
  page << "  <table>\n";
  for (const xml::XmlElement* category : survey.childElements())
    if (category->getName() == "category") writeSurveyRows(page, *category, 1);
  page << "  </table>\n";
  page << "</body>\n";
  page << "</html>\n";
  return page.str();
}

void renderSurveyPage(const xml::XmlElement& survey) {
  const std::string page = buildSurveyPage(survey);
  // A board that is not there leaves the page unsent; the status says nothing the survey needs.
  (void)SendPageToQrb(page.c_str());
  if (!platform::writeFileAtomic(surveyPagePath(), page))
    ZUN_THROW_RUNTIME("Unable to write file: " + surveyPagePath() + ", " + platform::lastErrorText());
  // The stylesheet beside the page, so the link resolves wherever the write directory is; an installation
  // without it keeps the page as it is.
  std::string style, kept;
  platform::ReadLimits limits;
  limits.maxBytes = maxStyleBytes;
  const std::string stylePath = joinPath(getWriteDirectory(), surveyStyleName);
  if (platform::readFile(joinPath(getExecutableDirectory(), surveyStyleName), style, limits)) {
    limits.followLinks = false;
    if ((!platform::readFile(stylePath, kept, limits) || kept != style) && !platform::writeFileAtomic(stylePath, style))
      debugPrint("Unable to write file: %s\n", stylePath.c_str());
  }
}

namespace surveyfiles_testing {
void resetRowColour() { rowColour.clear(); }
}  // namespace surveyfiles_testing
