#include "common/xml/xmlcompare.h"

#include <map>
#include <set>
#include <string>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sign of the difference of the decimal numbers at a and b (any length, no overflow).
int compareNumbers(const char* a, const char* b) {
  while (*a == '0') ++a;
  while (*b == '0') ++b;
  std::size_t la = 0, lb = 0;
  while (isDigit(a[la])) ++la;
  while (isDigit(b[lb])) ++lb;
  if (la != lb) return la < lb ? -1 : 1;
  for (std::size_t i = 0; i < la; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

std::string nameOf(const xml::XmlElement& element) { return element.getAttribute("name", ""); }

struct KeyLess {
  bool operator()(const xml::XmlElement* a, const xml::XmlElement* b) const {
    int tags = a->getName().compare(b->getName());
    if (tags != 0) return tags < 0;
    static const std::string none;
    const std::string* na = a->findAttributeValue("name");
    const std::string* nb = b->findAttributeValue("name");
    if (!na) na = &none;
    if (!nb) nb = &none;
    int names = compareNatural(na->c_str(), nb->c_str());
    // A value holding a zero byte must still be one key of its own, as the pairing compares whole values.
    return names != 0 ? names < 0 : *na < *nb;
  }
};
using ElementSet = std::set<xml::XmlElement*, KeyLess>;

// Inserts every element child, renaming repeats of a key to name_0, name_1, ...
void fillSet(xml::XmlElement& parent, ElementSet& set) {
  // Where the search for a free name of a key goes on: names tried before stay taken, as the set only grows.
  std::map<std::pair<std::string, std::string>, int> nextCounter;
  for (xml::XmlElement* child : parent.childElements()) {
    if (set.count(child)) {
      const std::string original = nameOf(*child);
      int& counter = nextCounter[{child->getName(), original}];
      do {
        child->setAttribute("name", original + "_" + std::to_string(counter++));
      } while (set.count(child));
    }
    set.insert(child);
  }
}

xml::XmlElement skeletonOf(const xml::XmlElement& element) {
  xml::XmlElement copy(element.getName());
  copy.setAttribute("name", nameOf(element));
  std::string caption = element.getAttribute("caption", "");
  if (!caption.empty()) copy.setAttribute("caption", caption);
  return copy;
}

bool sameContent(const xml::XmlElement& left, const xml::XmlElement& right) {
  if (left.getText() != right.getText() || left.attributeCount() != right.attributeCount()) return false;
  for (auto it = left.attributeBegin(); it != left.attributeEnd(); ++it) {
    const std::string* value = right.findAttributeValue(it->getName());
    if (!value || *value != it->value) return false;
  }
  return true;
}

}  // namespace

int compareNatural(const char* a, const char* b) {
  while (*a || *b) {
    if (isDigit(*a) && isDigit(*b)) {
      int numbers = compareNumbers(a, b);
      if (numbers != 0) return numbers;
      // Equal values. Where both stand on a zero, or on the same digit with no zeros left in front (then
      // the runs are identical), every position of the run compares equal: skip it at once, so long
      // runs of digits do not cost a number per position.
      if (*a == '0' && *b == '0') {
        while (*a == '0' && *b == '0') {
          ++a;
          ++b;
        }
        continue;
      }
      if (*a == *b) {
        while (isDigit(*a) && isDigit(*b)) {
          ++a;
          ++b;
        }
        continue;
      }
    }
    int difference = static_cast<signed char>(*a) - static_cast<signed char>(*b);
    if (difference != 0) return difference;
    ++a;
    ++b;
  }
  return 0;
}

void markNestedChanges(xml::XmlElement& element) {
  bool advanced = element.getAttribute("techDetail", "") == "1" || element.getAttribute("hexData", "") == "1";
  for (xml::XmlElement* up = element.getParent(); up; up = up->getParent())
    if (up->hasAttribute("compareResult"))
      up->setAttribute("compareResult", advanced ? "advancedNestedChanges" : "nestedChanges");
}

bool compareXmlElements(xml::XmlElement& left, xml::XmlElement& right) {
  bool equal = true;
  if (left.getName() != right.getName())
    ZUN_THROW_RUNTIME(formatString("Different tags encountered in comparison: \"%s\" and \"%s\"\n",
                                   left.getName().c_str(), right.getName().c_str()));
  if (nameOf(left) != nameOf(right))
    ZUN_THROW_RUNTIME(formatString("Different name attributes encountered in comparison: \"%s\" and \"%s\"\n",
                                   nameOf(left).c_str(), nameOf(right).c_str()));

  if (!right.hasAttribute("compareResult") && !sameContent(left, right)) {
    right.setAttribute("compareResult", "changed");
    markNestedChanges(right);
    equal = false;
  }

  ElementSet leftSet, rightSet;
  fillSet(left, leftSet);
  fillSet(right, rightSet);

  // Copy the key sets first: appending below changes the sets being walked.
  std::vector<xml::XmlElement*> onlyLeft, onlyRight;
  for (xml::XmlElement* element : leftSet)
    if (!rightSet.count(element)) onlyLeft.push_back(element);
  for (xml::XmlElement* element : rightSet)
    if (!leftSet.count(element)) onlyRight.push_back(element);

  for (xml::XmlElement* element : onlyLeft) {
    xml::XmlElement skeleton = skeletonOf(*element);
    skeleton.setAttribute("compareResult", "removed");
    xml::XmlElement* copy = right.appendElement(skeleton);
    markNestedChanges(*copy);
    rightSet.insert(copy);
    equal = false;
  }
  for (xml::XmlElement* element : onlyRight) {
    xml::XmlElement* copy = left.appendElement(skeletonOf(*element));
    markNestedChanges(*copy);
    leftSet.insert(copy);
    element->setAttribute("compareResult", "added");
    equal = false;
  }

  // Take the left children out; the elements come back in the right element's order.
  for (xml::XmlObject* child : left.detachChildren())
    if (!child->isElement()) delete child;
  try {
    for (xml::XmlElement* child : right.childElements()) {
      auto partner = leftSet.find(child);
      if (partner == leftSet.end()) continue;
      xml::XmlElement* element = *partner;
      leftSet.erase(partner);
      left.adoptChild(element);
      if (!compareXmlElements(*element, *child)) equal = false;
    }
  } catch (...) {
    for (xml::XmlElement* element : leftSet) left.adoptChild(element);
    throw;
  }
  // Every left element has a partner by now; anything left over must still not be lost.
  for (xml::XmlElement* element : leftSet) left.adoptChild(element);
  return equal;
}
