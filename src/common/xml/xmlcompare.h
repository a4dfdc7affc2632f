// Comparison of two survey documents: elements are paired level by level by their tag and `name`
// attribute; the right tree receives `compareResult` marks and skeleton copies of what it lacks, and the
// left tree is rearranged into the right one's order.
#pragma once

#include "common/xml/xmldocument.h"

// True when no difference was found anywhere. Both trees are changed. Root elements with different tags
// or names raise std::runtime_error (source position in front) before anything is changed.
bool compareXmlElements(xml::XmlElement& left, xml::XmlElement& right);

// Marks every ancestor of a changed element that already carries `compareResult`.
void markNestedChanges(xml::XmlElement& element);

// Natural order: numbers inside the texts compare by value, everything else byte by byte (signed);
// negative when the first text sorts first, 0 only for identical texts.
int compareNatural(const char* first, const char* second);
