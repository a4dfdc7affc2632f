// ostrelimlschema <record types file> <output .cpp> [<names .cpp>]
//
// Reads the maintenance log's record-type tables (the format is described at the top of the input) and
// writes them as the constant tables of vm/iml/imlschema.h, shared layouts expanded; with a third file,
// also the class names and record-type texts alone, for the simulated management processor
// (platform/mp/iml_names.h). Any line it cannot read,
// an undefined layout, a code given twice or a class whose rows do not match its count stops the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One item of a row's event data. Empty name and type are written out as nullptr; occurrence is 2
// only for an item marked "(second)", so "(first)" and no mark both give 1.
struct Property {
  unsigned offset = 0;
  std::string name;  // empty for a structure
  std::string kind;  // Byte, Word16, Word32, String, Structure
  std::string type;  // empty for the read kind's default
  int occurrence = 1;
};

// Holds the name of a generated array rather than the properties themselves, so several record
// types can point at one shared layout array.
struct RecordType {
  unsigned code = 0;
  std::string text;
  std::string properties;  // name of the generated array, empty when none
  size_t count = 0;
  unsigned textOffset = 0;  // of the first string property; 0 when none
};

// Layout letters belong to their class: layout A of class 3 becomes c3_layoutA and cannot be used
// from class 4. Both maps are filled together for each letter.
struct Class {
  int number = 0;
  std::string name;
  size_t declared = 0;
  std::vector<RecordType> recordTypes;
  std::map<std::string, std::pair<std::string, size_t>> layouts;  // letter -> array, count
  std::map<std::string, unsigned> layoutTexts;                     // letter -> first string offset
};

// Takes the first string in listed order, not the one with the lowest offset. A result of 0 can
// also mean a string that really starts at offset 0.
unsigned firstTextOffset(const std::vector<Property>& properties) {
  for (const Property& p : properties)
    if (p.kind == "String") return p.offset;
  return 0;
}

// Turns text into a C++ string literal: Fan "A" becomes "Fan \"A\"". Newlines need no case here
// because every text comes from a single getline.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The comma operator keeps both appends under the one condition.
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

// Splits at "; " and matches each piece against the two patterns, so 4 "Port" byte; 6 "Name"
// string gives two properties. A piece that fits neither throws, and main adds the file and line
// number. The result therefore never comes back empty.
std::vector<Property> parseEventData(const std::string& data) {
  // An occurrence mark is accepted only after a type in backquotes.
  static const std::regex field(R"re(^(\d+) "([^"]+)" (byte|16-bit|32-bit|string)(?: `([^`]+)`(?: \((first|second)\))?)?$)re");
  static const std::regex structure(R"re(^(\d+) ([A-Za-z][A-Za-z ]*[a-z]) structure$)re");
  // The keys must stay the same four words as in the field pattern, or at() below throws. The
  // values are pasted after IMLReadKind:: in the generated code, so they must be enumerators
  // there.
  static const std::map<std::string, std::string> kinds = {
      {"byte", "Byte"}, {"16-bit", "Word16"}, {"32-bit", "Word32"}, {"string", "String"}};
  std::vector<Property> out;
  size_t start = 0;
  // The comparison includes the end of the data, so a trailing "; " leaves an empty last item,
  // which is refused rather than dropped.
  while (start <= data.size()) {
    size_t end = data.find("; ", start);
    std::string item = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch m;
    Property p;
    if (std::regex_match(item, m, field)) {
      p.offset = static_cast<unsigned>(std::stoul(m[1]));
      p.name = m[2];
      p.kind = kinds.at(m[3]);
      // A group that took no part in the match reads as an empty string, which is how a missing
      // type or occurrence ends up at its default.
      p.type = m[4];
      p.occurrence = m[5] == "second" ? 2 : 1;
    } else if (std::regex_match(item, m, structure)) {
      p.offset = static_cast<unsigned>(std::stoul(m[1]));
      p.kind = "Structure";
      p.type = m[2];
    } else {
      throw std::runtime_error("cannot read the property \"" + item + "\"");
    }
    out.push_back(p);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

// Needs at least one property, since C++ has no zero-length arrays; parseEventData guarantees
// that.
void emitProperties(std::ostream& out, const std::string& array, const std::vector<Property>& properties) {
  out << "const IMLPropertyRow " << array << "[] = {\n";
  for (const Property& p : properties)
    out << "    {" << p.offset << ", " << (p.name.empty() ? "nullptr" : quoted(p.name)) << ", IMLReadKind::" << p.kind
        << ", " << (p.type.empty() ? "nullptr" : quoted(p.type)) << ", " << p.occurrence << "},\n";
  out << "};\n";
}

// Written whole or not at all, so a failed run leaves no half file for the build to compile.
bool writeWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename. The temporary file
    // sits beside the target, which keeps the rename within one directory.
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    // A failed open is caught here too, because writing to an unopened stream sets its error
    // state.
    if (!file) {
      std::cerr << temporary << ": cannot write\n";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << path << ": cannot write\n";
    return false;
  }
  return true;
}

}  // namespace

// Property arrays are generated while the input is read, but the row tables and the output files
// wait until every line and count has passed. Returns 2 for wrong usage, 1 for a failed read,
// check or write.
int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ostrelimlschema <record types file> <output .cpp> [<names .cpp>]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  static const std::regex classLine(R"re(^class (\d+) "([^"]+)" \((\d+)\)$)re");
  static const std::regex layoutLine(R"re(^layout ([A-Z]): (.+)$)re");
  // The text may itself hold quotes: the greedy match runs to the last quote that is followed by "
  // | ", and quoted() escapes the inner ones on output.
  static const std::regex rowLine(R"re(^\| (\d+) \| "(.+)" \| (.+) \|$)re");
  static const std::regex layoutUse(R"re(^layout ([A-Z])$)re");

  std::vector<Class> classes;
  std::ostringstream arrays;
  std::string line;
  int lineNumber = 0;
  try {
    while (std::getline(in, line)) {
      ++lineNumber;
      // Only a "#" in the first column starts a comment; an indented one goes on to the patterns
      // and is refused.
      if (line.empty() || line[0] == '#') continue;
      std::smatch m;
      if (std::regex_match(line, m, classLine)) {
        Class c;
        c.number = std::stoi(m[1]);
        c.name = m[2];
        c.declared = std::stoul(m[3]);
        for (const Class& other : classes)
          if (other.number == c.number) throw std::runtime_error("class " + std::string(m[1]) + " given twice");
        classes.push_back(c);
        continue;
      }
      if (classes.empty()) throw std::runtime_error("a line before the first class");
      // Fetched anew for each line, because adding a class can move the vector's elements.
      Class& c = classes.back();
      // Class numbers are unique, so the prefix keeps array names apart between classes: code 17
      // of class 3 gives c3_code17.
      std::string prefix = "c" + std::to_string(c.number) + "_";
      if (std::regex_match(line, m, layoutLine)) {
        std::string array = prefix + "layout" + std::string(m[1]);
        auto properties = parseEventData(m[2]);
        emitProperties(arrays, array, properties);
        c.layouts[m[1]] = {array, properties.size()};
        c.layoutTexts[m[1]] = firstTextOffset(properties);
      } else if (std::regex_match(line, m, rowLine)) {
        RecordType r;
        r.code = static_cast<unsigned>(std::stoul(m[1]));
        r.text = m[2];
        // Codes must be unique only within their class; another class may use the same one.
        for (const RecordType& other : c.recordTypes)
          if (other.code == r.code) throw std::runtime_error("code " + std::string(m[1]) + " given twice");
        std::string data = m[3];
        std::smatch use;
        // Deliberately empty: the row keeps no array and a count of 0, and "none" does not reach
        // parseEventData, which would throw on it.
        if (data == "none") {
        } else if (std::regex_match(data, use, layoutUse)) {
          // A layout must be defined above the rows that use it. Using find avoids creating an
          // empty entry for an unknown letter.
          auto it = c.layouts.find(use[1]);
          if (it == c.layouts.end()) throw std::runtime_error("layout " + std::string(use[1]) + " not defined");
          r.properties = it->second.first;
          r.count = it->second.second;
          r.textOffset = c.layoutTexts[use[1]];
        } else {
          r.properties = prefix + "code" + std::to_string(r.code);
          auto properties = parseEventData(data);
          emitProperties(arrays, r.properties, properties);
          r.count = properties.size();
          r.textOffset = firstTextOffset(properties);
        }
        c.recordTypes.push_back(r);
      } else {
        throw std::runtime_error("cannot read the line");
      }
    }
    // Runs after the whole input is read, so a mismatch is reported with the number of the last
    // line, not that of the class.
    for (const Class& c : classes)
      if (c.recordTypes.size() != c.declared)
        throw std::runtime_error("class " + std::to_string(c.number) + " has " + std::to_string(c.recordTypes.size()) +
                                 " record types, not " + std::to_string(c.declared));
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ":" << lineNumber << ": " << e.what() << "\n";
    return 1;
  }

  std::ostringstream out;
  // The order matters to the compiler: property arrays first, then the record rows that point at
  // them, then the class rows that point at those.
  out << "// Made by ostrelimlschema from imlrecordtypes.txt; change that file, not this one.\n"
      << "#include \"vm/iml/imlschema.h\"\n\nnamespace {\n\n"
      << arrays.str();
  for (const Class& c : classes) {
    // A class declared with (0) gets no array, and its class row below holds nullptr and 0
    // instead.
    if (c.recordTypes.empty()) continue;
    out << "const IMLRecordTypeRow c" << c.number << "_recordTypes[] = {\n";
    for (const RecordType& r : c.recordTypes)
      out << "    {" << r.code << ", " << quoted(r.text) << ", " << (r.properties.empty() ? "nullptr" : r.properties)
          << ", " << r.count << "},\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nconst IMLClassRow imlClassRows[] = {\n";
  for (const Class& c : classes)
    out << "    {" << c.number << ", " << quoted(c.name) << ", "
        << (c.recordTypes.empty() ? "nullptr" : "c" + std::to_string(c.number) + "_recordTypes") << ", "
        << c.recordTypes.size() << "},\n";
  out << "};\nconst size_t imlClassRowCount = " << classes.size() << ";\n";

  if (!writeWhole(argv[2], out.str())) return 1;
  if (argc == 4) {
    std::ostringstream names;
    names << "// Made by ostrelimlschema from imlrecordtypes.txt; change that file, not this one.\n"
          << "#include \"platform/mp/iml_names.h\"\n\nnamespace platform::sim {\n\n"
          << "const ImlRecordName imlRecordNames[] = {\n";
    // This table is flat, one row per record type with its class number and name repeated, so the
    // count runs across all classes. The text offset goes only into this file.
    std::size_t count = 0;
    for (const Class& c : classes)
      for (const RecordType& r : c.recordTypes) {
        names << "    {" << c.number << ", " << r.code << ", " << quoted(c.name) << ", " << quoted(r.text) << ", "
              << r.textOffset << "},\n";
        ++count;
      }
    names << "};\nconst std::size_t imlRecordNameCount = " << count << ";\n\n}  // namespace platform::sim\n";
    if (!writeWhole(argv[3], names.str())) return 1;
  }
  return 0;
}
