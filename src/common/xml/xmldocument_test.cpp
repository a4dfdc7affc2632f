#include "common/xml/xmldocument.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/config/scrambler.h"
#include "testsupport.h"

namespace {

using xml::XmlCDATA;
using xml::XmlComment;
using xml::XmlDocument;
using xml::XmlElement;
using xml::XmlParsingError;
using xml::XmlProcessingInstruction;

using testsupport::TempDir;

void writeBytes(const std::string& path, const std::string& bytes) { testsupport::writeTextFile(path, bytes); }
std::string readBytes(const std::string& path) { return testsupport::readTextFile(path); }

XmlDocument parsed(const std::string& text, bool strict = true) {
  XmlDocument document;
  document.parseString(text, strict);
  return document;
}

std::vector<std::string> namesOf(const xml::ElementList& list, const char* attribute = "id") {
  std::vector<std::string> names;
  for (auto* e : list) names.push_back(e->getName() + ":" + e->getAttribute(attribute, "-"));
  return names;
}

// ---------------------------------------------------------------- model

TEST(XmlModel, AttributesKeepInsertionOrderAndOwners) {
  XmlElement e("node");
  e.setAttribute("a", "1");
  e.setAttribute("b", "2");
  auto it = e.setAttribute("a", "3");
  EXPECT_EQ(it, e.attributeBegin());
  ASSERT_EQ(e.attributeCount(), 2u);
  EXPECT_EQ(e.toString(), "<node a=\"3\" b=\"2\"/>\n");
  e.setAttribute("c", "");
  EXPECT_EQ(e.getAttribute("c", "dflt"), "");
  EXPECT_EQ(e.getAttribute("missing", "dflt"), "dflt");
  EXPECT_EQ(e.removeAttribute("a")->name, "b");
  EXPECT_EQ(e.removeAttribute("zz"), e.attributeEnd());
  EXPECT_EQ(e.toString(), "<node b=\"2\" c=\"\"/>\n");
  for (int i = 0; i < 50; ++i) e.setIntAttribute("n" + std::to_string(i), i);
  for (auto a = e.attributeBegin(); a != e.attributeEnd(); ++a) EXPECT_EQ(a->getOwner(), &e);
  XmlElement copy(e);
  for (auto a = copy.attributeBegin(); a != copy.attributeEnd(); ++a) EXPECT_EQ(a->getOwner(), &copy);

  e.setBoolAttribute("t", true);
  e.setIntAttribute("h", 255, 16);
  e.setIntAttribute("o", 8, 8);
  e.setIntAttribute("neg", -26, 16);
  EXPECT_EQ(e.getAttribute("t"), "1");
  EXPECT_EQ(e.getAttribute("h"), "ff");
  EXPECT_EQ(e.getAttribute("o"), "10");
  EXPECT_EQ(e.getAttribute("neg"), "-1a");
}

TEST(XmlModel, ChildrenAreIndependentClonesWithParentLinks) {
  XmlElement root("root");
  XmlElement child("child", "x");
  XmlElement* first = root.appendElement(child);
  XmlElement* second = root.appendElement(child);
  child.getText() = "changed";
  EXPECT_NE(first, second);
  EXPECT_EQ(first->getText(), "x");
  EXPECT_EQ(second->getParent(), &root);
  EXPECT_EQ(second->getRootElement(), &root);
  EXPECT_EQ(root.getDocument(), nullptr);

  XmlElement grand("grand");
  first->appendChild(grand);
  XmlElement deep(root);
  auto* copiedGrand = deep.childElements()[0]->childElements()[0];
  EXPECT_EQ(copiedGrand->getRootElement(), &deep);
  EXPECT_EQ(copiedGrand->getDepth(), 2);

  // A node of another tree and the element itself are not removed.
  EXPECT_FALSE(root.removeDescendant(&root));
  EXPECT_FALSE(root.removeDescendant(copiedGrand));
  EXPECT_TRUE(root.removeDescendant(first->childElements()[0]));
  EXPECT_EQ(first->childCount(), 0u);
}

TEST(XmlModel, AssignmentDropsTheParentLink) {
  XmlDocument document = parsed("<a><b><c/></b></a>");
  XmlElement* b = document.childElements()[0];
  *b = XmlElement("x", "t");
  EXPECT_EQ(b->getParent(), nullptr);
  EXPECT_EQ(b->toString(), "<x>t</x>\n");  // depth 0 again
  EXPECT_TRUE(b->selectElements("..").empty());
  EXPECT_EQ(document.childCount(), 1u);  // still held by its parent

  // Assigning a descendant to its ancestor.
  XmlDocument nested = parsed("<a><b k='1'><c/></b></a>");
  XmlElement root = nested;
  EXPECT_EQ(root.kind(), xml::NodeKind::Element);  // a plain element, not a sliced document
  EXPECT_EQ(root.getDocument(), nullptr);
  root = *root.childElements()[0];
  EXPECT_EQ(root.toString(), "<b k=\"1\">\n  <c/>\n</b>\n");
}

// Parsed nodes share their document's memory; each must stay usable wherever it goes, for as long as it
// lives, and a document parsed again must not reuse what an earlier parse's nodes still hold.
TEST(XmlModel, ParsedNodesOutliveTheirDocumentAndGoOnTheirOwn) {
  std::string big = "<r>";
  for (int i = 0; i < 3000; ++i) big += "<e i='" + std::to_string(i) + "'><f>t" + std::to_string(i) + "</f></e>";
  big += "</r>";
  xml::NodeList kept;
  std::unique_ptr<XmlElement> taken(new XmlElement);
  {
    auto document = std::make_unique<XmlDocument>();
    document->parseString(big);
    kept = document->detachChildren();
    document->parseString("<s><g a='1'/><g a='2'/>text</s>");  // the kept nodes' memory stays theirs
    XmlElement* second = document->childElements()[1];
    document->eraseChild(document->childBegin());  // one deleted alone
    EXPECT_EQ(document->toString(), "<s>text<g a=\"2\"/>\n</s>\n");
    taken->appendElement(*second);
    document.reset();
  }
  ASSERT_EQ(kept.size(), 3000u);
  for (std::size_t i = 0; i < kept.size(); i += 7) {
    auto* e = kept[i]->asElement();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getParent(), nullptr);
    EXPECT_EQ(e->getAttribute("i"), std::to_string(i));
    EXPECT_EQ(e->getValue("f"), "t" + std::to_string(i));
  }
  // Their attribute and child lists lay in the gone document's blocks too: they still change, grow
  // (onto the heap) and move.
  auto* grown = kept[3]->asElement();
  for (int a = 0; a < 20; ++a) grown->setIntAttribute("n" + std::to_string(a), a);
  EXPECT_EQ(grown->getAttribute("i"), "3");
  EXPECT_EQ(grown->getAttribute("n19"), "19");
  grown->removeAttribute("i");
  grown->appendElement(XmlElement("h", "added"));
  EXPECT_EQ(grown->getValue("f"), "t3");
  EXPECT_EQ(grown->getValue("h"), "added");
  xml::NodeList moved = kept[5]->asElement()->detachChildren();
  XmlElement home("home");
  for (xml::XmlObject* node : moved) home.adoptChild(node);
  EXPECT_EQ(home.toString(), "<home>\n  <f>t5</f>\n</home>\n");
  XmlElement copied(*kept[6]->asElement());
  EXPECT_EQ(copied.toString(), "<e i=\"6\">\n  <f>t6</f>\n</e>\n");
  // Deleted one by one in any order, after their document is gone; the sanitizer build sees any misuse.
  for (std::size_t i = 0; i < kept.size(); i += 2) delete kept[i];
  for (std::size_t i = kept.size() - 1; i < kept.size(); i -= 2) delete kept[i];
  EXPECT_EQ(taken->getValue("g/@a"), "2");

  // A document parsed again keeps its root's list from the first parse; either parse's blocks last as
  // long as what lies in them.
  {
    XmlDocument twice;
    twice.parseString("<r a='1' b='2' c='3'><x/></r>");
    twice.parseString("<r d='4'><y/><y/></r>");
    EXPECT_EQ(twice.toString(), "<r d=\"4\">\n  <y/>\n  <y/>\n</r>\n");
    twice.parseString("<r/>");
    twice.setAttribute("e", "5");
    EXPECT_EQ(twice.toString(), "<r e=\"5\"/>\n");
  }

  // An element that parses takes the nodes over from its passing document.
  XmlElement element;
  element.parseString("<p><q>1</q><q>2</q></p>");
  XmlDocument again = parsed("<z/>");
  EXPECT_EQ(element.getValue("q"), "1");
  EXPECT_EQ(element.childCount(), 2u);
  element.removeElements("q");
  EXPECT_EQ(element.toString(), "<p/>\n");
}

// A parse reads each attribute name once and its attributes share it, as do their copies: every
// attribute keeps its own name and value wherever it goes, after the parse's document has gone.
TEST(XmlModel, SharedAttributeNamesLastAsLongAsTheirAttributes) {
  // Names of every length the parse tells apart differently, several alike in their first and last bytes.
  const std::vector<std::string> names = {"q", "qr", "qrq", "qqq", "abcd", "abcde", "abcdabcd", "abcdXabcd",
                                          "abcdYabcd", "name", "k123456789012345678k", "k123456789012345679k"};
  std::string text = "<r>";
  for (int e = 0; e < 3; ++e) {
    text += "<e";
    for (std::size_t i = 0; i < names.size(); ++i)
      text += " " + names[i] + "='" + std::to_string(e) + "-" + std::to_string(i) + "'";
    text += "/>";
  }
  auto document = std::make_unique<XmlDocument>();
  document->parseString(text + "</r>");
  const xml::ElementList elements = document->childElements();
  ASSERT_EQ(elements.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(elements[0]->attributeBegin()[i].getName(), names[i]);
    EXPECT_EQ(&elements[0]->attributeBegin()[i].getName(), &elements[2]->attributeBegin()[i].getName()) << names[i];
  }

  XmlElement copy(*elements[1]);
  xml::NodeList moved = document->detachChildren();
  XmlDocument home = parsed("<home q='h'/>");
  home.adoptChild(moved[2]);
  delete moved[0];
  delete moved[1];
  document.reset();
  XmlElement* last = home.childElements()[0];
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(copy.getAttribute(names[i]), "1-" + std::to_string(i)) << names[i];
    EXPECT_EQ(last->getAttribute(names[i]), "2-" + std::to_string(i)) << names[i];
  }
  // Changing a copy changes only the copy.
  copy.setAttribute("abcde", "changed");
  copy.removeAttribute("q");
  EXPECT_EQ(last->getAttribute("abcde"), "2-5");
  EXPECT_TRUE(last->hasAttribute("q"));
  EXPECT_EQ(home.getAttribute("q"), "h");

  // An attribute taken out alone keeps its name after every element that had it is gone.
  xml::XmlAttribute single = last->attributeBegin()[10];
  home.clear();
  copy.clear();
  EXPECT_EQ(single.name, names[10]);
  EXPECT_EQ(single.getValue(), "2-10");
  EXPECT_EQ(single.getOwner(), nullptr);
  xml::XmlAttribute assigned;
  assigned = single;
  single = xml::XmlAttribute("other", "v");
  EXPECT_EQ(assigned.getName(), names[10]);
  EXPECT_EQ(single.getName(), "other");

  // Attributes built with one of the names the agent writes most share that name too.
  auto built = std::make_unique<XmlElement>("b");
  built->setAttribute("name", "n");
  built->setAttribute("rareName", "r");
  XmlElement other("o");
  other.setAttribute("name", "m");
  EXPECT_EQ(&built->attributeBegin()->getName(), &other.attributeBegin()->getName());
  XmlElement builtCopy(*built);
  built.reset();
  EXPECT_EQ(builtCopy.toString(), "<b name=\"n\" rareName=\"r\"/>\n");
  EXPECT_EQ(other.getAttribute("name"), "m");

  // A parse that stops inside a tag or on an error keeps sound names in what it read.
  XmlDocument cut;
  EXPECT_THROW(cut.parseString("<r><e k1='1' k2='2'/><e k2='3' k1='4'", false), XmlParsingError);
  EXPECT_EQ(cut.toString(), "<r>\n  <e k1=\"1\" k2=\"2\"/>\n  <e k2=\"3\" k1=\"4\"/>\n</r>\n");
  EXPECT_THROW(cut.parseString("<r><e k3='1' k4='2'/><e k3='x' @/></r>"), XmlParsingError);
  EXPECT_EQ(cut.toString(), "<r>\n  <e k3=\"1\" k4=\"2\"/>\n  <e k3=\"x\"/>\n</r>\n");
}

// Child and attribute lists are vectors in all but their size: every operation on a list of pointers and
// on a list of strings (moved item by item) is checked against a vector after each step.
TEST(XmlModel, ListsBehaveAsVectors) {
  auto check = [](auto make) {
    using T = decltype(make(0));
    std::mt19937 random(7);
    xml::CompactList<T> list;
    std::vector<T> model;
    auto same = [&] {
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(list.empty(), model.empty());
      ASSERT_GE(list.capacity(), list.size());
      for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list[i], model[i]) << i;
    };
    for (int step = 0; step < 3000; ++step) {
      const std::size_t size = model.size();
      const std::size_t at = size ? random() % (size + 1) : 0;
      const T item = make(step);
      switch (random() % 10) {
        case 0:
        case 1:
          list.push_back(item);
          model.push_back(item);
          break;
        case 2:
          EXPECT_EQ(list.insert(list.begin() + at, item) - list.begin(), static_cast<std::ptrdiff_t>(at));
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), item);
          break;
        case 3: {
          const std::vector<T> range(random() % 4, item);
          list.insert(list.begin() + at, range.begin(), range.end());
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), range.begin(), range.end());
          break;
        }
        case 4:
          if (at < size) {
            const std::size_t to = at + random() % (size - at + 1);
            EXPECT_EQ(list.erase(list.begin() + at, list.begin() + to) - list.begin(), static_cast<std::ptrdiff_t>(at));
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                        model.begin() + static_cast<std::ptrdiff_t>(to));
          }
          break;
        case 5:
          if (at < size) {
            list.erase(list.begin() + at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          } else if (size) {
            list.pop_back();
            model.pop_back();
          }
          break;
        case 6: {
          // The item added may be one of the list's own.
          if (size) {
            const std::size_t from = random() % size;
            list.push_back(list[from]);
            model.push_back(model[from]);
            list.insert(list.begin() + at, list[from]);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), model[from]);
          }
          break;
        }
        case 7: {
          xml::CompactList<T> copy(list);
          list.clear();
          EXPECT_TRUE(list.empty());
          list = copy;
          xml::CompactList<T> moved(std::move(copy));
          EXPECT_TRUE(copy.empty());
          list.swap(moved);
          break;
        }
        case 8:
          if (random() % 8 == 0) {
            list.assign(model.data(), model.data() + at);
            model.resize(at);
          } else {
            list.reserve(size + random() % 5);
          }
          break;
        default:
          if (random() % 16 == 0) {
            list = xml::CompactList<T>();
            model.clear();
          }
          break;
      }
      same();
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_THROW(list.at(list.size()), std::out_of_range);
  };
  std::vector<XmlComment> nodes(64);
  check([&](int i) -> xml::XmlObject* { return &nodes[static_cast<std::size_t>(i) % nodes.size()]; });
  check([](int i) { return std::string(static_cast<std::size_t>(i % 40), 'x') + std::to_string(i); });
}

// A tree is read on many threads at once: each copies it, queries and drops the copy, while the
// attribute names stay shared and counted.
TEST(XmlModel, OneTreeIsCopiedOnManyThreadsAtOnce) {
  std::string text = "<r>";
  for (int i = 0; i < 50; ++i)
    text += "<e id='" + std::to_string(i) + "' unusualName='u'><f otherName='" + std::to_string(i) + "'/></e>";
  auto source = std::make_unique<XmlDocument>();
  source->parseString(text + "</r>");
  const std::string written = source->toString();
  std::vector<std::unique_ptr<XmlElement>> kept(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kept.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        XmlElement copy(*source);
        XmlElement* found = copy.selectFirst("e/f");
        if (!found || found->getAttribute("otherName") != "0" || copy.selectNext()->getAttribute("otherName") != "1")
          ADD_FAILURE() << "copy " << i << " on thread " << t;
      }
      kept[t] = std::make_unique<XmlElement>(*source);
    });
  }
  for (std::thread& thread : threads) thread.join();
  source.reset();
  for (const auto& copy : kept) EXPECT_EQ(copy->toString(), written);
}

TEST(XmlModel, EmptinessAndDocumentCopies) {
  XmlDocument fresh;
  EXPECT_FALSE(fresh.isEmpty());
  EXPECT_TRUE(fresh.isRootEmpty());
  EXPECT_TRUE(XmlElement().isEmpty());
  EXPECT_TRUE(XmlComment().isEmpty());

  XmlDocument document = parsed("<?xml version='1.0' encoding='UTF-8'?><!--c--><r a='1'>t</r>");
  document.setFileName("f.xml");
  XmlDocument copy(document);
  EXPECT_EQ(copy.toString(), document.toString());
  EXPECT_TRUE(copy.isUtf8());
  EXPECT_EQ(copy.getFileName(), "f.xml");
  XmlDocument fromElement(*document.asElement());
  EXPECT_FALSE(fromElement.isUtf8());
  EXPECT_EQ(fromElement.toString(), "<r a=\"1\">t</r>\n");
  fromElement = copy;
  EXPECT_EQ(fromElement.toString(), document.toString());
  fromElement = XmlElement("z");
  EXPECT_EQ(fromElement.toString(), "<z/>\n");
  EXPECT_EQ(fromElement.getFileName(), "");

  document.clear();
  EXPECT_TRUE(document.isUtf8());  // survives clear
  EXPECT_EQ(document.getDeclaration().getName(), "xml");
  EXPECT_EQ(document.toString(), "\n");
}

TEST(XmlModel, NamespaceLookups) {
  XmlDocument document = parsed(
      "<r xmlns='urn:default' xmlns:p='urn:p'><p:a q:x='1' p:y='2' xmlns:q='urn:q'><b/></p:a></r>");
  XmlElement* a = document.childElements()[0];
  XmlElement* b = a->childElements()[0];
  EXPECT_EQ(a->getPrefix(), "p");
  EXPECT_EQ(a->getNamespaceUri(), "urn:p");
  EXPECT_EQ(b->getNamespaceUri(), "urn:default");
  EXPECT_EQ(b->lookupNamespaceUri("q"), "urn:q");
  EXPECT_EQ(b->lookupNamespaceUri("none"), "");
  EXPECT_EQ(b->lookupPrefix("urn:p"), "p");
  EXPECT_EQ(b->lookupPrefix("urn:default"), "");
  EXPECT_EQ(a->findAttribute("q:x")->getNamespaceUri(), "urn:q");
  EXPECT_EQ(a->findAttribute("xmlns:q")->getNamespaceUri(), "xmlns");
  EXPECT_EQ(xml::XmlAttribute("p:z", "").getNamespaceUri(), "");
}

// ---------------------------------------------------------------- writer

TEST(XmlWriter, ParseThenWriteKeepsTheLayout) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<!-- header -->\n"
      "<?style kind=\"x\"?>\n"
      "<root a=\"1\" b=\"&lt;&amp;&gt;&quot;&apos;&#10;&#09;&#96;\">\n"
      "  <empty/>\n"
      "  <leaf>text &amp; more</leaf>\n"
      "  <deep>\n"
      "    <deeper x=\"y\">\n"
      "      <!--note-->\n"
      "      <![CDATA[raw <stuff>]]>\n"
      "    </deeper>\n"
      "  </deep>\n"
      "</root>\n";
  XmlDocument document = parsed(text);
  EXPECT_EQ(document.toString(), text);
  std::ostringstream out;
  out << document;
  EXPECT_EQ(out.str(), text);
  // A later run of text is an unnamed child, written on a line of its own.
  EXPECT_EQ(parsed("<m>before<inner/>after</m>").toString(), "<m>before<inner/>\n  after\n</m>\n");
  // The child written on its own keeps its depth.
  EXPECT_EQ(document.childElements()[1]->toString(), "  <leaf>text &amp; more</leaf>\n");
}

TEST(XmlWriter, EscapingAndUtf8Mode) {
  EXPECT_EQ(xml::escapeAttributeValue("q\"a'l\nr\rt\tg`<>&"),
            "q&quot;a&apos;l&#10;r&#13;t&#09;g&#96;&lt;&gt;&amp;");
  EXPECT_EQ(xml::escapeText("q\"a'l\ng`"), "q\"a'l&#10;g&#96;");
  // One character model whatever a document declares: a whole UTF-8 sequence stands as it is and a
  // stray byte is its reference ("\xC3\xA9" is U+00E9 in every document); bytes XML cannot carry at all
  // become "?", one per byte.
  EXPECT_EQ(xml::escapeText("\xC3\xA9|\xE9|\x80|\xF0\x9F\x98\x80|\xFF"),
            "\xC3\xA9|&#233;|&#128;|\xF0\x9F\x98\x80|&#255;");
  EXPECT_EQ(xml::escapeText(std::string("a\x01" "b\x1F\0c\x7F", 7)), "a?b??c\x7F");
  EXPECT_EQ(xml::escapeAttributeValue("\x02\x0B"), "??");
  // Where no reference can stand, such bytes become "?" too.
  XmlElement holder("r");
  holder.appendChild(XmlCDATA(std::string("a\x01\xE9\xC3\xA9", 5)));
  holder.appendChild(XmlComment("c\x02\xFF"));
  EXPECT_EQ(holder.toString(), "<r>\n  <![CDATA[a??\xC3\xA9]]>\n  <!--c?" "?-->\n</r>\n");
  // Sequences of characters XML cannot carry: a surrogate, U+FFFE, an overlong "/", a five-byte form.
  EXPECT_EQ(xml::escapeText("\xED\xA0\x80|\xEF\xBF\xBE|\xC0\xAF|\xF8\x88\x80\x80\x80|\xF4\x8F\xBF\xBD"),
            "???|???|??|?????|\xF4\x8F\xBF\xBD");
  std::string out;
  EXPECT_EQ(xml::appendUtf8OrCharRef(out, "\xE2\x82"), 1u);  // cut short
  EXPECT_EQ(out, "&#226;");

  XmlDocument document;
  document.setDeclarationAttribute("encoding", "UTF-8");
  document.getName() = "r";
  document.setAttribute("a", "\xE9");
  document.getText() = "\xE9\xC3\xA9";
  EXPECT_EQ(document.toString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"&#233;\">&#233;\xC3\xA9</r>\n");
  document.setDeclarationAttribute("encoding", "utf-8");
  EXPECT_FALSE(document.isUtf8());
  EXPECT_EQ(document.toString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r a=\"&#233;\">&#233;\xC3\xA9</r>\n");
  // A free-standing element has no document, so no UTF-8 mode.
  XmlElement loose("e", "\xE9");
  EXPECT_EQ(loose.toString(), "<e>&#233;</e>\n");
  XmlElement back;
  back.parseString(document.toString());
  EXPECT_EQ(back.getText(), "\xE9\xC3\xA9") << "the references read back as the same bytes";
}

TEST(XmlWriter, DocumentPartsAndNodeForms) {
  XmlDocument document;
  EXPECT_EQ(document.toString(), "\n");
  document.getName() = "root";
  EXPECT_EQ(document.toString(), "<root/>\n");  // no declaration without attributes
  document.setDeclarationAttribute("standalone", "yes");
  document.setDeclarationAttribute("version", "1.1");
  document.addTopLevelNode(XmlComment(""));
  document.addTopLevelNode(XmlProcessingInstruction(""));  // nameless: not written
  XmlElement& root = document;
  root.getText() = "t";
  root.appendChild(XmlElement("child"));
  root.appendChild(XmlCDATA("c"));
  EXPECT_EQ(document.toString(),
            "<?xml version=\"1.1\" standalone=\"yes\"?>\n<!---->\n<root>t<child/>\n  <![CDATA[c]]>\n</root>\n");
  // A document held inside another tree writes its root alone.
  XmlElement holder("holder");
  holder.appendChild(document);
  EXPECT_EQ(holder.toString(), "<holder>\n  <root>t<child/>\n    <![CDATA[c]]>\n  </root>\n</holder>\n");
}

// A processing instruction is written so that the strict parser takes it back, with or without
// attributes, at the top and inside elements.
TEST(XmlWriter, InstructionsReadBackStrictly) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"<r><?p ?></r>", "<r>\n  <?p ?>\n</r>\n"},
      {"<?top ?><r>t<?p ?></r>", "<?top ?>\n<r>t<?p ?>\n</r>\n"},
      {"<r><?p a='1'?><s><?q\n?></s></r>", "<r>\n  <?p a=\"1\"?>\n  <s>\n    <?q ?>\n  </s>\n</r>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDocument document = parsed(c.text);
    EXPECT_EQ(document.toString(), c.written);
    XmlDocument back;
    ASSERT_NO_THROW(back.parseCompleteString(document.toString()));
    EXPECT_EQ(back.toString(), c.written);
  }
  XmlElement built("r");
  built.appendChild(XmlProcessingInstruction("p"));
  EXPECT_EQ(built.toString(), "<r>\n  <?p ?>\n</r>\n");
}

// ---------------------------------------------------------------- parser

TEST(XmlParser, TextRunsCommentsAndCdata) {
  XmlDocument d = parsed("<a>x<!--c-->y</a>");
  EXPECT_EQ(d.getText(), "x<!--c-->y");
  ASSERT_EQ(d.childCount(), 1u);
  EXPECT_EQ((*d.childBegin())->kind(), xml::NodeKind::Comment);
  EXPECT_EQ(static_cast<XmlComment*>(*d.childBegin())->getText(), "c");

  d = parsed("<a>x<![CDATA[<&>]]>y</a>");
  EXPECT_EQ(d.getText(), "x<![CDATA[<&>]]>y");  // the pending text holds the section's markup
  EXPECT_EQ(static_cast<XmlCDATA*>(*d.childBegin())->getText(), "<&>");

  d = parsed("<a>x<b/>y</a>");
  EXPECT_EQ(d.getText(), "x");
  ASSERT_EQ(d.childCount(), 2u);
  EXPECT_EQ(d.childElements()[1]->getName(), "");
  EXPECT_EQ(d.childElements()[1]->getText(), "y");
  EXPECT_EQ(d.selectElements("").size(), 1u);

  d = parsed("<a> <b/>y</a>");
  EXPECT_EQ(d.getText(), "y");
  EXPECT_EQ(d.childCount(), 1u);

  d = parsed("<a>\n  word \n</a>");
  EXPECT_EQ(d.getText(), "\n  word \n");
  d = parsed("<a>\n  <b/>\n</a>");
  EXPECT_EQ(d.getText(), "");

  d = parsed("<a><!-- one <!-- two --> three --></a>");
  ASSERT_EQ(d.childCount(), 1u);
  EXPECT_EQ(static_cast<XmlComment*>(*d.childBegin())->getText(), " one <!-- two --> three ");

  d = parsed("<a><!--\x01--><![CDATA[\x02]]></a>", false);
  EXPECT_EQ(d.childCount(), 2u);
}

TEST(XmlParser, WhatStandsAroundTheRoot) {
  XmlDocument d = parsed("<!--a--><?xml version='1.0'?><?pi x='1'?><r/>trailing < junk <!--");
  EXPECT_EQ(d.getName(), "r");
  EXPECT_EQ(d.getDeclarationAttribute("version"), "1.0");
  EXPECT_EQ(std::distance(d.topLevelBegin(), d.topLevelEnd()), 2);

  d = parsed("<r><a>open");
  EXPECT_EQ(d.childElements()[0]->getText(), "open");

  // Nothing after a zero byte is read.
  std::string withZero("<r>a</r>", 8);
  withZero.insert(4, 1, '\0');
  d = parsed(withZero);
  EXPECT_EQ(d.getText(), "a");

  d = parsed("<r a='1'b=\"2\" a='3'/>");
  EXPECT_EQ(d.toString(), "<r a=\"3\" b=\"2\"/>\n");

  // Many attributes and repeats: the index keeps the first position.
  std::string many = "<r";
  for (int i = 0; i < 200; ++i) many += " a" + std::to_string(i % 100) + "='" + std::to_string(i) + "'";
  d = parsed(many + "/>");
  ASSERT_EQ(d.attributeCount(), 100u);
  EXPECT_EQ(d.attributeBegin()->value, "100");
  EXPECT_EQ(d.getAttribute("a99"), "199");
}

// A string is parsed by its length, but still ends at its first zero byte: every scan that looks ahead
// for its mark (a value's quote, a section's end, the line of what trails the root) stops there, and a
// string gives what the text cut at the zero byte gives, tree, error and place alike.
TEST(XmlParser, AStringEndsAtItsFirstZeroByte) {
  const auto outcome = [](const std::string& text, bool strict) {
    XmlDocument d;
    try {
      d.parseCompleteString(text, strict);
      return "tree " + d.toString();
    } catch (const XmlParsingError& e) {
      return "error " + std::string(e.what()) + " " + std::to_string(e.line) + ":" + std::to_string(e.column) +
             " [" + e.lineText + "] tree " + d.toString();
    }
  };
  const std::string zero(1, '\0');
  const std::string cases[] = {
      "<r a='x" + zero + "' b='y'/>",
      "<r a=\"x" + zero + "\">t</r>",
      "<r><![CDATA[x" + zero + "]]></r>",
      "<r><![CDATA[x]" + zero + "]]></r>",
      "<r><!--x" + zero + "--></r>",
      "<r>a" + zero + "</r>",
      "<r/>x" + zero + "y\n<s/>",
      "<r/>" + zero + "<s/>",
      // The zero within a long run, where the runs are judged sixteen bytes at a time.
      "<r a='" + std::string(20, 'v') + zero + std::string(40, 'v') + "'/>",
      "<r>" + std::string(20, 't') + zero + std::string(40, 't') + "</r>",
  };
  for (const std::string& text : cases)
    for (bool strict : {true, false}) {
      const std::string cut = text.substr(0, text.find('\0'));
      EXPECT_EQ(outcome(text, strict), outcome(cut, strict)) << testing::PrintToString(text) << " strict " << strict;
    }
}

// Values and character data are read sixteen bytes at a time while that many are left: wherever the
// byte that ends or breaks a run stands, before, in or after such a block, the tree and the errors are
// those of the rule byte by byte.
TEST(XmlParser, LongRunsEndWhereTheirBytesSay) {
  const auto error = [](const std::string& text, bool strict) {
    try {
      parsed(text, strict);
      return std::string("accepted");
    } catch (const XmlParsingError& e) {
      return std::string(e.what()) + " at " + std::to_string(e.column);
    }
  };
  const std::string tail = "<s/>" + std::string(40, ' ') + "</r>";
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string run(k, 'v');
    SCOPED_TRACE(k);
    XmlDocument d = parsed("<r a='" + run + "' b=\"" + run + "'" + run + "\">t" + run + "\t" + run + "\n" + tail);
    EXPECT_EQ(d.getAttribute("a"), run);
    EXPECT_EQ(d.getAttribute("b"), run + "'" + run);
    EXPECT_EQ(d.getText(), "t" + run + "\t" + run + "\n");
    EXPECT_EQ(parsed("<r a='" + run + "\t\r" + run + "&amp;" + run + "'/>" + tail).getAttribute("a"),
              run + "\t\r" + run + "&" + run);
    // The column of the offending byte: six bytes of "<r a='" or four of "<r>t" before the run.
    const std::string where = " at " + std::to_string(k + 7);
    EXPECT_EQ(error("<r a='" + run + "\x01" + run + "'/>" + tail, true), "Illegal XML character" + where);
    EXPECT_EQ(error("<r a='" + run + "<" + run + "'/>" + tail, true), "Illegal XML character" + where);
    EXPECT_EQ(error("<r a='" + run + "&bad;'/>" + tail, true), "Illegal XML character" + where);
    EXPECT_EQ(error("<r a='" + run + "\x01'/>" + tail, false), "accepted");
    for (bool strict : {true, false})
      EXPECT_EQ(error("<r>t" + run + "\x01" + run + tail, strict), "Illegal XML character at " + std::to_string(k + 5));
  }
}

// A name the tag before had in the same place (an attribute's) or at the same depth (an element's), or
// the open element's in an end tag, is matched whole: one that only starts or ends like it, or differs in
// a byte, is still read as its own bytes say, and still fails where it did, with or without 16 bytes left
// after it.
TEST(XmlParser, NamesLikeTheOnesBeforeAreReadAsTheirBytesSay) {
  struct Case {
    const char* before;  // the tags before, inside <r>
    const char* tag;     // the last tag and what follows it, inside <r>
    bool strict;
    const char* result;  // the last element's name and attribute names, or the error and its column
  };
  const auto read = [](const std::string& text, bool strict) {
    try {
      XmlDocument d = parsed(text, strict);
      const auto elements = d.childElements();
      std::string result = elements.back()->getName();
      for (const xml::XmlAttribute& attribute : elements.back()->getAttributes())
        result += " " + attribute.getName() + "=" + attribute.value;
      return result;
    } catch (const XmlParsingError& e) {
      return std::string(e.what()) + " at " + std::to_string(e.column);
    }
  };
  const std::string fifteen(15, 'n'), sixteen(16, 'n');
  for (const Case& c : {
           Case{"<e abc='1' de='1'/>", "<e abc='2' de='2'/>", true, "e abc=2 de=2"},
           Case{"<e abc='1' de='1'/>", "<e abcd='2' d='2'/>", true, "e abcd=2 d=2"},
           Case{"<e abc='1' de='1'/>", "<e ab='2' dex='2'/>", true, "e ab=2 dex=2"},
           Case{"<e abc='1' de='1'/>", "<e abx='2' de.f='2'/>", true, "e abx=2 de.f=2"},
           Case{"<e abc='1'/>", "<e abc\xB7='2'/>", true, "e abc\xB7=2"},
           Case{"<e abc='1'/>", "<e abc ='2' abc='3'/>", true, "e abc=3"},
           Case{"<e abc='1'/>", "<e abc\x01='2'/>", true, "Illegal XML character at 22"},
           Case{"<e abc='1'/>", "<e abc@='2'/>", true, "Illegal character in element name or attribute name at 26"},
           Case{"<e abc='1'/>", "<e abc@='2'/>", false, "e abc@=2"},
           Case{"<item/>", "<items a='1'/>", true, "items a=1"},
           Case{"<item/>", "<ite a='1'/>", true, "ite a=1"},
           Case{"<item/>", "<itex/>", true, "itex"},
           Case{"<item/>", "<item\x01/>", true, "Illegal character in element name or attribute name at 16"},
           Case{"<item/>", "<item/>", true, "item"},
           Case{"<abc/>", "<abc></abcd>", true, "Wrong element tagname in close tag at 21"},
           Case{"<abc/>", "<abcd></abc>", true, "Wrong element tagname in close tag at 21"},
           Case{"<abc/>", "<abc></abc >", true, "Missing right bracket character ('>') at 20"},
           Case{"<abc/>", "<abc></abc.>", true, "Wrong element tagname in close tag at 21"},
       }) {
    for (const std::string& tail : {std::string(), std::string(40, ' ')}) {
      const std::string text = "<r>" + std::string(c.before) + c.tag + tail + "</r>";
      SCOPED_TRACE(text);
      EXPECT_EQ(read(text, c.strict), c.result);
    }
  }
  // Names of 15 and 16 bytes (only the shorter is compared whole) and a name that runs on past them.
  for (const std::string& name : {fifteen, sixteen})
    for (const std::string& next : {name, name + "x", name.substr(1), name.substr(0, 14) + "x"}) {
      const std::string text = "<r><" + name + " " + name + "='1'/><" + next + " " + next + "='2'/>" +
                               std::string(40, ' ') + "</r>";
      SCOPED_TRACE(text);
      EXPECT_EQ(read(text, true), next + " " + next + "=2");
    }
}

// Lists that outgrow the room left in their node block move whole, values long and short, and each keeps
// its exact size; a repeat late in a long list still keeps its first place.
TEST(XmlParser, AttributeListsThatOutgrowTheirBlockMoveWhole) {
  std::string wide = "<r>";
  for (int e = 0; e < 60; ++e) {
    wide += "<e";
    for (int i = 0; i <= e; ++i)
      wide += " n" + std::to_string(i) + "='" + std::string(i % 20, 'v') + std::to_string(e) + "'";
    wide += " n0='last'/>";
  }
  XmlDocument d = parsed(wide + "</r>");
  const auto elements = d.childElements();
  ASSERT_EQ(elements.size(), 60u);
  for (int e = 0; e < 60; ++e) {
    const XmlElement& element = *elements[static_cast<std::size_t>(e)];
    ASSERT_EQ(element.attributeCount(), static_cast<std::size_t>(e + 1));
    EXPECT_EQ(element.getAttributes().capacity(), element.attributeCount());
    EXPECT_EQ(element.attributeBegin()->getName(), "n0");
    EXPECT_EQ(element.attributeBegin()->value, "last");
    if (e > 0) {
      EXPECT_EQ(element.getAttribute("n" + std::to_string(e)), std::string(e % 20, 'v') + std::to_string(e));
    }
    for (const xml::XmlAttribute& attribute : element.getAttributes()) EXPECT_EQ(attribute.getOwner(), &element);
  }
}

TEST(XmlParser, ReferencesInValuesAndText) {
  XmlDocument d = parsed("<?xml version='&amp;'?><r a='&lt;&#65;&#x41;&unknown;&#256;' b='&#66'>&gt;&#233;</r>",
                         false);
  EXPECT_EQ(d.getDeclarationAttribute("version"), "&amp;");
  EXPECT_EQ(d.getAttribute("a"), "<A;&unknown;;");
  EXPECT_EQ(d.getAttribute("b"), "B");
  EXPECT_EQ(d.getText(), ">\xE9");
  EXPECT_EQ(xml::decodeEntities("&#"), std::string(1, '\0'));
  EXPECT_EQ(xml::decodeEntities("a&#65bc;d&amp"), "aAd&amp");
}

struct BadInput {
  const char* text;
  bool strict;
  const char* message;
  int line;
  int column;
};

class MalformedText : public ::testing::TestWithParam<BadInput> {};

TEST_P(MalformedText, FailsWithMessageAndPosition) {
  const BadInput& c = GetParam();
  XmlDocument document("in.xml");
  try {
    document.parseText(c.text, c.strict);
    FAIL() << "accepted: " << c.text;
  } catch (const XmlParsingError& e) {
    EXPECT_STREQ(e.what(), c.message) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
    EXPECT_EQ(e.fileName, "in.xml");
    EXPECT_LE(e.lineText.size(), static_cast<std::size_t>(e.column));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedText,
    ::testing::Values(
        BadInput{"x<r/>", true, "Missing left bracket character ('>')", 1, 1},
        BadInput{"  \n  x", false, "Missing left bracket character ('>')", 2, 3},
        BadInput{"<r>\x01</r>", false, "Illegal XML character", 1, 4},
        BadInput{"< r/>", true, "Missing element tagname", 1, 2},
        BadInput{"<1r/>", true, "Illegal first character in element tagname or attribute name", 1, 2},
        BadInput{"<!DOCTYPE r><r/>", true, "Illegal first character in element tagname or attribute name", 1, 2},
        BadInput{"<r\x01/>", true, "Illegal character in element name or attribute name", 1, 3},
        BadInput{"<?pi?><r/>", true, "Illegal character in element name or attribute name", 1, 5},
        BadInput{"<r></r >", true, "Missing right bracket character ('>')", 1, 7},
        BadInput{"<r a='1'?>", true, "Missing right bracket character ('>')", 1, 9},
        BadInput{"<r a='1'", true, "Missing right bracket character ('>')", 1, 9},
        BadInput{"<?xml version='1'?><?xml version='1'?><r/>", true, "Multiple XML declarations", 1, 25},
        BadInput{"<?pi x='1'?><?xml version='1'?><r/>", true, "XML declaration not at the beginning of document", 1,
                 18},
        BadInput{"<r>\n<a></b></r>", true, "Wrong element tagname in close tag", 2, 7},
        BadInput{"</r>", true, "Wrong element tagname in close tag", 1, 4},
        BadInput{"<r a />", true, "Missing equal character ('=')", 1, 6},
        BadInput{"<r a/>", true, "Missing right bracket character ('>')", 1, 7},
        BadInput{"<r a=1/>", true, "Missing open quote (' or \")", 1, 6},
        BadInput{"<?pi a='1'>", true, "Incorrect closing to processing instruction", 1, 11},
        BadInput{"<r @a='1'/>", true, "Illegal first character in element tagname or attribute name", 1, 9},
        BadInput{"<r a\x01='1'/>", true, "Illegal XML character", 1, 5},
        BadInput{"<r a='<'/>", true, "Illegal XML character", 1, 7},
        BadInput{"<r a='&bad;'/>", true, "Illegal XML character", 1, 7},
        BadInput{"<r a='&#x41;'/>", true, "Illegal XML character", 1, 7},
        BadInput{"<r \x01='1'/>", false, "Illegal XML character", 1, 4}));

TEST(XmlParser, LenientAndStrictAttributeRules) {
  EXPECT_NO_THROW(parsed("<p @!class='1' $deviceID='2' #x='3' !y='4'/>", false));
  EXPECT_NO_THROW(parsed("<r a='&lt;&#10;&#96;&#123;&quot;'/>", true));
  EXPECT_NO_THROW(parsed("<r a='<&bad;'/>", false));
}

TEST(XmlParser, CompleteDocumentsOnlyWhereAskedFor) {
  struct Case {
    const char* text;
    const char* error;  // null when the text is complete
    int line, column;
  };
  for (const Case& c : {Case{"<startProcess><diagCatalog>", "Missing end tag of element 'diagCatalog'", 0, 0},
                        Case{"<r>\n<a/>text", "Missing end tag of element 'r'", 0, 0}, Case{"<r/>", nullptr, 0, 0},
                        Case{"<!-- none -->", nullptr, 0, 0}, Case{"<r/> \n<!-- c --><?pi x?>\n", nullptr, 0, 0},
                        // What follows the root is never dropped unseen.
                        Case{"<r></r><unclosed", "A second root element follows the root element", 1, 8},
                        Case{"<a/>\n  <b/>", "A second root element follows the root element", 2, 3},
                        Case{"<a/><!-- c --><b x='1'/>", "A second root element follows the root element", 1, 15},
                        Case{"<a></a>tail", "Text follows the root element", 1, 8},
                        // A comment or section left open before the root holds the rest of the text.
                        Case{"<?xml version='1.0'?>\n<!-- note\n<r><a/></r>", "Missing end of comment or CDATA section", 0, 0},
                        Case{"<![CDATA[ <r/>", "Missing end of comment or CDATA section", 0, 0},
                        Case{"<!-- a <!-- b -->\n<r/>", "Missing end of comment or CDATA section", 0, 0}}) {
    XmlDocument lenient;
    EXPECT_NO_THROW(lenient.parseString(c.text)) << c.text;
    XmlDocument complete("cmd");
    if (c.error == nullptr) {
      EXPECT_NO_THROW(complete.parseCompleteString(c.text)) << c.text;
      continue;
    }
    try {
      complete.parseCompleteString(c.text);
      ADD_FAILURE() << c.text << " passed for complete";
    } catch (const XmlParsingError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
      EXPECT_EQ(e.fileName, "cmd");
      // The echo is the line the text stops in, its caret after its last character.
      if (std::string(c.error).rfind("Missing end", 0) == 0) {
        const std::string text = c.text;
        const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        EXPECT_EQ(e.lineText, last) << c.text;
        EXPECT_EQ(e.column, static_cast<int>(last.size()) + 1) << c.text;
      }
      if (c.line == 0) continue;
      EXPECT_EQ(e.line, c.line) << c.text;
      EXPECT_EQ(e.column, c.column) << c.text;
    }
  }
}

// The echoed line and the caret line of a printed error.
std::pair<std::string, std::string> printedEchoAndCaret(const XmlParsingError& error) {
  std::ostringstream out;
  xml::printParsingError(out, error);
  std::istringstream lines(out.str());
  std::string line, echo, caret;
  for (int i = 0; i < 3; ++i) std::getline(lines, line);
  std::getline(lines, echo);
  std::getline(lines, caret);
  return {echo, caret};
}

TEST(XmlParser, PrintedErrorEchoesAWindowAroundTheColumn) {
  const std::string head = "<r a='" + std::string(5000, 'x');
  try {
    parsed(head + "\x01'/>");
    FAIL();
  } catch (const XmlParsingError& e) {
    ASSERT_EQ(e.column, static_cast<int>(head.size()) + 1);
    const auto [echo, caret] = printedEchoAndCaret(e);
    EXPECT_LE(echo.size(), 100u);
    // The caret stands one past the column, as for a short line: under the byte after the bad one.
    ASSERT_EQ(caret.back(), '^');
    ASSERT_GT(caret.size(), 1u);
    EXPECT_EQ(echo[caret.size() - 2], '\x01') << echo;
  }
}

// The echoed window of a long line of non-ASCII text holds whole characters only, whatever their
// length and wherever the window's edges fall, and still shows the bad byte under the caret.
TEST(XmlParser, PrintedErrorWindowNeverSplitsACharacter) {
  const auto wholeUtf8 = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      if (length == 0 || i + length > text.size()) return false;
      for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      i += length;
    }
    return true;
  };
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      const std::string head = "<r a='" + std::string(shift, 'x');
      std::string line = head;
      while (line.size() < 200) line += character;
      std::string tail;
      while (tail.size() < 40) tail += character;
      SCOPED_TRACE(testing::Message() << character.size() << "-byte characters, shift " << shift);
      try {
        parsed(line + "\x01" + tail + "'/>");
        FAIL();
      } catch (const XmlParsingError& e) {
        const auto [echo, caret] = printedEchoAndCaret(e);
        EXPECT_TRUE(wholeUtf8(echo)) << echo;
        ASSERT_GT(caret.size(), 1u);
        ASSERT_LE(caret.size() - 2, echo.size());
        EXPECT_EQ(echo[caret.size() - 2], '\x01') << echo;
      }
    }
  }
}

TEST(XmlParser, PrintedErrorPointsAtTheColumn) {
  try {
    XmlDocument document("f.xml");
    document.parseText("<r>\n<a b />", true);
    FAIL();
  } catch (const XmlParsingError& e) {
    std::ostringstream out;
    xml::printParsingError(out, e);
    EXPECT_EQ(out.str(), "XML parsing error: Missing equal character ('=')\nf.xml\nLine 2, Column 6\n<a b /\n      ^\n");
  }
  try {
    parsed("<r>\nab<");
    FAIL();
  } catch (const XmlParsingError& e) {
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.column, 4);
    EXPECT_EQ(e.lineText, "ab<");
  }
}

TEST(XmlParser, DeepNestingIsRefusedNotOverflowed) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_THROW(parsed(deep), XmlParsingError);
  std::string fine;
  for (int i = 0; i < xml::maxElementDepth; ++i) fine += "<a>";
  XmlDocument d = parsed(fine);
  XmlDocument copy(d);
  EXPECT_EQ(copy.toString().size(), d.toString().size());
}

// Inputs that would take minutes if any step were quadratic; each runs in milliseconds.
TEST(XmlParser, PathologicalInputsStayLinear) {
  const std::size_t n = 1 << 20;
  auto repeat = [](const std::string& unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  XmlDocument d;
  EXPECT_NO_THROW(d.parseString("<r>" + repeat("<!--", n / 4) + repeat("-->", n / 4) + "</r>", false));
  EXPECT_NO_THROW(d.parseString("<r a='" + repeat("&#", n / 2) + "'/>", false));
  EXPECT_NO_THROW(d.parseString("<r>" + repeat("&#1", n / 3) + "</r>", false));
  EXPECT_NO_THROW(d.parseString("<r><![CDATA[" + repeat("]]", n / 2) + "]]></r>", false));
  EXPECT_NO_THROW(d.parseString("<r>" + repeat("x<b/>", n / 5) + "</r>", false));
  std::string attributes = "<r";
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=''";
  d.parseString(attributes + "/>", false);
  EXPECT_EQ(d.attributeCount(), 100000u);
  EXPECT_THROW(d.parseString("<r" + repeat(" ", n) + "a", false), XmlParsingError);
  EXPECT_THROW(d.parseString(repeat("\n", n) + "x", false), XmlParsingError);
}

TEST(XmlParser, ElementParseTakesTheRootOnly) {
  XmlElement e("old");
  e.parseString("<?xml version='1.0'?><!--c--><new a='1'><b/></new>");
  EXPECT_EQ(e.toString(), "<new a=\"1\">\n  <b/>\n</new>\n");
  EXPECT_THROW(e.parseString("<x a=1/>"), XmlParsingError);
}

// ---------------------------------------------------------------- files

TEST(XmlFiles, LoadAndSave) {
  TempDir dir;
  XmlDocument d = parsed("<?xml version='1.0'?><r a='1'>\xE9</r>");
  d.saveFile(dir.file("plain.xml"));
  EXPECT_EQ(readBytes(dir.file("plain.xml")), "<?xml version=\"1.0\"?>\n<r a=\"1\">&#233;</r>\n");
  XmlDocument back;
  back.loadFile(dir.file("plain.xml"));
  EXPECT_EQ(back.toString(), d.toString());
  EXPECT_EQ(back.getFileName(), dir.file("plain.xml"));
  // Documents are for their owner only.
  EXPECT_EQ(std::filesystem::status(dir.file("plain.xml")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  d.saveFile(dir.file("s.dat"), true);
  EXPECT_NE(readBytes(dir.file("s.dat")), d.toString());
  XmlDocument unscrambled;
  unscrambled.loadFile(dir.file("s.dat"), true);
  EXPECT_EQ(unscrambled.toString(), d.toString());

  writeBytes(dir.file("empty.xml"), "");
  back.loadFile(dir.file("empty.xml"));
  EXPECT_TRUE(back.isRootEmpty());

  writeBytes(dir.file("bad.xml"), "<r>\n<a b/>");
  try {
    back.loadFile(dir.file("bad.xml"), false, true);
    FAIL();
  } catch (const XmlParsingError& e) {
    EXPECT_EQ(e.fileName, dir.file("bad.xml"));
  }

  writeBytes(dir.file("be.xml"), "\xFE\xFF<r/>");
  EXPECT_FALSE(xml::isUnicodeFile(dir.file("be.xml")));
  writeBytes(dir.file("le.xml"), "\xFF\xFE<\0r\0/\0>\0");
  EXPECT_TRUE(xml::isUnicodeFile(dir.file("le.xml")));
  EXPECT_FALSE(xml::isUnicodeFile(dir.file("none.xml")));
}

TEST(XmlFiles, FailuresCarryThePositionAndTheReason) {
  TempDir dir;
  auto message = [](auto&& action) {
    try {
      action();
    } catch (const XmlParsingError&) {
      return std::string("parse error");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  XmlDocument d("");
  EXPECT_EQ(message([&] { d.save(); }).find("src/common/xml/xmldocument(line "), 0u);
  EXPECT_NE(message([&] { d.save(); }).find("), missing filename"), std::string::npos);
  EXPECT_NE(message([&] { d.load(); }).find("), missing filename"), std::string::npos);
  std::string missing = dir.file("missing.xml");
  EXPECT_NE(message([&] { d.loadFile(missing); }).find(missing + " does not exist"), std::string::npos);
  writeBytes(dir.file("le.xml"), "\xFF\xFE<\0");
  EXPECT_NE(message([&] { d.loadFile(dir.file("le.xml")); }).find("le.xml is unicode format, but should not be"),
            std::string::npos);
  std::string noDir = dir.file("no/such/dir.xml");
  EXPECT_NE(message([&] { d.saveFile(noDir); }).find(noDir + ": open failed, No such file or directory"),
            std::string::npos);
  // A failed load leaves the document cleared with its file name.
  d.parseString("<r/>");
  EXPECT_THROW(d.loadFile(missing), std::runtime_error);
  EXPECT_TRUE(d.isRootEmpty());
  EXPECT_EQ(d.getFileName(), missing);
}

// ---------------------------------------------------------------- path queries

const char* const queryFixture =
    "<root>"
    "<processStatus><diagPrompt promptID='p1' id='1'/><diagPrompt promptID='p2' id='2'/></processStatus>"
    "<processStatus><diagPrompt promptID='p1' id='3'/></processStatus>"
    "<idResult component='cdm' id='c'><device deviceID='d1' id='4'/></idResult>"
    "<idResult component='libinventorybench.so' id='i'><device deviceID='d1' id='5'/>"
    "<device deviceID='d2' id='6'/></idResult>"
    "<item id='a' logical='1'/><item id='b' techDetail='0'/><item id='c' hexData='1'/>"
    "<cancelRequest id='x' acknowledged='1'/><cancelRequest id='y'/>"
    "<structure id='s1'><structure name='pciSummary' id='s2'/><property name='deviceID' value='10'/>"
    "<property name='vendorID' value='20'/></structure>"
    "<structure id='s3'><property name='deviceID' value='10'/><property name='vendorID' value='21'/></structure>"
    "<processCommand id='pc'><a id='k1'/><!--c--><b id='k2'>text</b></processCommand>"
    "<error id='e1'><error id='e2'/></error>"
    "<factory updateActCfgLocation='here'/>"
    "<t id='t1'>x]y</t><t id='t2'>x</t>"
    "</root>";

struct Query {
  const char* path;
  std::vector<std::string> expected;
};

class PathQuery : public ::testing::TestWithParam<Query> {};

TEST_P(PathQuery, SelectsWhatThePathSays) {
  XmlDocument d = parsed(queryFixture);
  EXPECT_EQ(namesOf(d.selectElements(GetParam().path)), GetParam().expected) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    AgentPaths, PathQuery,
    ::testing::Values(
        Query{"processStatus/diagPrompt[@promptID='p1']", {"diagPrompt:1", "diagPrompt:3"}},
        Query{"idResult[@!component='cdm']/device[@deviceID='d1']", {"device:5"}},
        Query{"idResult[@#component='inventorybench']", {"idResult:i"}},
        Query{"item[@!logical='1' @!techDetail='1' @!hexData='1']", {"item:b"}},
        Query{"idResult/device[@deviceID=\"d2\" @id='6']", {"device:6"}},
        Query{"cancelRequest[@!acknowledged='1']", {"cancelRequest:y"}},
        Query{"cancelRequest[@*acknowledged='']", {"cancelRequest:x"}},
        Query{"cancelRequest[@acknowledged='']", {"cancelRequest:y"}},
        Query{"structure/structure[@name='pciSummary']", {"structure:s2"}},
        Query{"processCommand/*", {"a:k1", "b:k2"}},
        Query{"structure[$deviceID='10' $vendorID='20']", {"structure:s1"}},
        Query{"structure[$!vendorID='20']", {"structure:s3"}},
        Query{"structure[$#vendorID='2' $*deviceID='']", {"structure:s1", "structure:s3"}},
        Query{"processCommand[b='text']", {"processCommand:pc"}},
        Query{"processCommand[!b='text']", {}},
        Query{"processCommand[!zz='text']", {"processCommand:pc"}},
        Query{"processCommand[#b='ex']", {"processCommand:pc"}},
        Query{"processCommand[*='']", {"processCommand:pc"}},
        Query{"processCommand[b/..='']", {"processCommand:pc"}},
        Query{"t[x]", {"t:t2"}},
        Query{"processStatus/..", {"root:-", "root:-"}},
        Query{"//factory", {"factory:-"}},
        Query{"processStatus//factory", {"factory:-", "factory:-"}},
        Query{"..", {}},
        Query{"@id", {}},
        Query{"error/.", {"error:e1"}},
        Query{"item[@id='a' @id='b']", {"item:b"}}));

// Runs of text after the first are unnamed elements: an empty step and "*" select them, named steps
// never do; what follows a step's "]" is ignored, and a "]" before any "[" leaves the whole step a name.
TEST(PathQueries, TextRunsAndStepForms) {
  XmlDocument d = parsed("<r><p>x<q id='1' k='a'/>y<q id='2'/>z</p></r>");
  const std::vector<std::string> texts{":-", ":-"};
  EXPECT_EQ(namesOf(d.selectElements("p/")), texts);
  EXPECT_EQ(namesOf(d.selectElements("p/*")), (std::vector<std::string>{"q:1", ":-", "q:2", ":-"}));
  EXPECT_EQ(namesOf(d.selectElements("p/[y]")), (std::vector<std::string>{":-"}));
  EXPECT_EQ(namesOf(d.selectElements("p/q[@k='a'@id='1']ignored")), (std::vector<std::string>{"q:1"}));
  EXPECT_EQ(namesOf(d.selectElements("p/q[@k='a']/..")), (std::vector<std::string>{"p:-"}));
  EXPECT_TRUE(d.selectElements("p/q]x[@id='1'").empty());
  EXPECT_EQ(d.getValue("p/", "dflt"), "y");
  EXPECT_EQ(d.getValue("p/q[@id='2']/..", "dflt"), "x");
}

TEST(PathQueries, DeepSelectionAndRelativeContexts) {
  XmlDocument d = parsed(queryFixture);
  EXPECT_EQ(namesOf(d.selectElements("error", true)), (std::vector<std::string>{"error:e1", "error:e2"}));
  XmlElement* command = d.selectFirst("processCommand");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(namesOf(command->selectElements("/factory")), (std::vector<std::string>{"factory:-"}));
  EXPECT_EQ(command->getValue("../factory/@updateActCfgLocation"), "here");
  EXPECT_EQ(command->getValue("//factory/@updateActCfgLocation"), "here");
  EXPECT_EQ(command->getValue("b"), "text");
  EXPECT_EQ(command->getValue("a", "dflt"), "");  // exists with empty text
  EXPECT_EQ(command->getValue("zz", "dflt"), "dflt");
  EXPECT_EQ(command->getValue("a/@missing", "dflt"), "dflt");
  EXPECT_EQ(d.getValue("structure/$vendorID"), "20");
  EXPECT_EQ(d.getValue("structure/property[@name='deviceID']/@value"), "10");
  // The last "/" splits, even inside a predicate.
  EXPECT_EQ(d.getValue("structure[@id='a/b']/@id", "dflt"), "dflt");
}

TEST(PathQueries, SelectFirstAndNextWalkTheSelection) {
  XmlDocument d = parsed(queryFixture);
  EXPECT_EQ(d.selectFirst("item")->getAttribute("id"), "a");
  EXPECT_EQ(d.selectNext()->getAttribute("id"), "b");
  EXPECT_EQ(d.selectNext()->getAttribute("id"), "c");
  EXPECT_EQ(d.selectNext(), nullptr);
  EXPECT_EQ(d.selectNext(), nullptr);
  EXPECT_EQ(d.selectFirst("nothing"), nullptr);
  EXPECT_EQ(d.selectNext(), nullptr);
}

TEST(PathQueries, ASelectionBelongsToItsElementAlone) {
  XmlDocument d = parsed(queryFixture);
  ASSERT_NE(d.selectFirst("item"), nullptr);
  XmlElement copy(d);
  EXPECT_EQ(copy.selectNext(), nullptr);  // copies start without one
  ASSERT_NE(copy.selectFirst("cancelRequest"), nullptr);
  EXPECT_EQ(d.selectNext()->getAttribute("id"), "b");
  EXPECT_EQ(copy.selectNext()->getAttribute("id"), "y");
  XmlElement* inner = d.selectFirst("processStatus");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(inner->selectFirst("diagPrompt"), nullptr);
  EXPECT_EQ(d.selectNext(), inner->getParent()->childElements()[1]);
  // Assigning, clearing and deleting drop an element's selection and no other.
  *inner = XmlElement("x");
  EXPECT_EQ(inner->selectNext(), nullptr);
  EXPECT_EQ(d.selectNext(), nullptr);
  ASSERT_NE(d.selectFirst("item"), nullptr);
  auto doomed = std::make_unique<XmlElement>(d);
  ASSERT_NE(doomed->selectFirst("item"), nullptr);
  doomed.reset();
  EXPECT_EQ(d.selectNext()->getAttribute("id"), "b");
  d.clear();
  EXPECT_EQ(d.selectNext(), nullptr);
}

TEST(PathQueries, RemoveElements) {
  XmlDocument d = parsed(queryFixture);
  XmlElement* command = d.selectFirst("processCommand");
  command->removeElements(".");
  command->removeElements("../item");  // outside the context: stays
  EXPECT_EQ(d.selectElements("item").size(), 3u);
  command->removeElements("*");
  EXPECT_EQ(command->toString(), "  <processCommand id=\"pc\">\n    <!--c-->\n  </processCommand>\n");
  d.removeElements("error");
  d.removeElements("structure/property[@name='deviceID']");
  EXPECT_TRUE(d.selectElements("error", true).empty());
  EXPECT_EQ(d.selectElements("structure/property").size(), 2u);

  // Thousands of siblings go in one pass.
  XmlElement big("big");
  for (int i = 0; i < 20000; ++i) big.appendElement(XmlElement(i % 2 ? "odd" : "even"));
  big.removeElements("odd");
  EXPECT_EQ(big.childCount(), 10000u);
}

TEST(PathQueries, PredicateErrorsPropagate) {
  XmlDocument d = parsed(queryFixture);
  EXPECT_THROW(d.selectElements("item[@id=a]"), XmlParsingError);
  EXPECT_THROW(d.selectElements("item[@id='a]"), XmlParsingError);
  // A "]" inside a value cuts the predicate, which leaves the quote without its partner.
  EXPECT_THROW(d.selectElements("t[@id='x]y']"), XmlParsingError);
  // Not parsed when no element is tried.
  EXPECT_NO_THROW(d.selectElements("nothing[@id=a]"));
  EXPECT_TRUE(d.matchesPredicate(""));
}

TEST(PathQueries, QuotedOutsideValuesOnlyEverCompare) {
  XmlDocument d = parsed(
      "<r>"
      "<device name=\"O'Brien's disk\" id='1'/>"
      "<device name='a' id='2'/>"
      "<device name='say \"hi\" &amp; [go]/back &lt;x&gt;' id='3'/>"
      "<device name='x' id='4'/>"
      "</r>");
  auto select = [&](const std::string& value) {
    return namesOf(d.selectElements("device[@name=" + xml::quotePathValue(value) + "]"));
  };
  EXPECT_EQ(select("O'Brien's disk"), (std::vector<std::string>{"device:1"}));
  EXPECT_EQ(select("say \"hi\" & [go]/back <x>"), (std::vector<std::string>{"device:3"}));
  // Attempts to close the literal and add terms, steps or predicates select nothing.
  EXPECT_TRUE(select("a' @!name='").empty());
  EXPECT_TRUE(select("a\" @!name=\"").empty());
  EXPECT_TRUE(select("a']/../device[@id='4").empty());
  EXPECT_TRUE(select("&lt;x&gt;").empty());
  EXPECT_EQ(d.getValue("device[@name=" + xml::quotePathValue("say \"hi\" & [go]/back <x>") + "]/@id"), "3");
  // The device lookup of the agent, with a name holding an apostrophe.
  XmlElement props("s");
  XmlElement p("property");
  p.setAttribute("name", "it's");
  p.setAttribute("value", "v");
  props.appendElement(p);
  EXPECT_EQ(props.getValue("$it's"), "v");
  EXPECT_TRUE(props.matchesPredicate("$it's='v'"));
}

}  // namespace

namespace {

TEST(XmlFiles, AFilesParseErrorCarriesItsLineWithUnprintableBytesReplaced) {
  TempDir dir;
  const std::string file = dir.file("testlog.xml");
  testsupport::writeTextFile(file, "<diagOutput a=\"x\x01\xE9y\" <</diagOutput>");
  try {
    xml::XmlDocument log;
    log.loadFile(file);
    ADD_FAILURE() << "no parse error";
  } catch (const xml::XmlParsingError& error) {
    EXPECT_EQ(error.fileName, file);
    EXPECT_EQ(error.line, 1);
    EXPECT_EQ(error.lineText.substr(0, 20), "<diagOutput a=\"x??y\"");
    EXPECT_EQ(error.lineText.find('\x01'), std::string::npos);
  }
}

TEST(XmlFiles, OnlyRegularFilesOfAtMost16MegabytesAreLoadedAndNeverThroughALink) {
  TempDir dir;
  testsupport::writeTextFile(dir.file("plain.xml"), "<a/>");
  std::filesystem::create_symlink(dir.file("plain.xml"), dir.file("link.xml"));
  {
    std::ofstream big(dir.file("big.xml"), std::ios::binary);
    big << "<a/>" << std::string(16u * 1024u * 1024u, ' ');
  }
  const std::pair<const char*, const char*> refused[] = {
      {"link.xml", "a link"}, {"big.xml", "larger than"}, {"missing.xml", "does not exist"}, {"", "a directory"}};
  for (const auto& [name, why] : refused) {
    SCOPED_TRACE(name);
    xml::XmlDocument document;
    const std::string path = *name ? dir.file(name) : dir.path;
    EXPECT_NE(testsupport::messageOf([&] { document.loadFile(path); }).find(why), std::string::npos);
  }
  xml::XmlDocument plain;
  plain.loadFile(dir.file("plain.xml"));
  EXPECT_EQ(plain.getName(), "a");
}

}  // namespace

TEST(XmlMarkupDeclaration, OnlyAMarkFollowingATagOpenerCounts) {
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"<a b='!'>?</a>", false}, {"!?<a/>", false},      {"", false},        {"<a/><!-- c -->", true},
      {"<?xml version='1.0'?>", true}, {"<a><![CDATA[x]]></a>", true}, {"x<?", true}, {"<a>!</a><!", true},
  };
  for (const auto& c : cases) EXPECT_EQ(xml::holdsMarkupDeclaration(c.text), c.holds) << c.text;
}

TEST(XmlTagPerLineText, EveryLineATagAndNothingTheWriterWouldNotGiveBack) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    bool laidOut;
  } cases[] = {
      {""sv, true},
      {"<a>\n  <b x=\"1\"/>\n  <c>text</c>\n</a>\n"sv, true},
      {"  <a/>\n<b/>"sv, true},
      {"<a b='?'>!</a>\n<c>x>y</c>\n"sv, true},
      {"<a>\n\n</a>\n"sv, false},
      {"<a>\n   \n</a>\n"sv, false},
      {"<a/>\n   "sv, false},
      {"<a>\n\t<b/>\n</a>\n"sv, false},
      {"<a/>\n  text\n"sv, false},
      {"<a> text</a>\n"sv, false},
      {"<a>\ttext</a>\n"sv, false},
      {"<a/>> "sv, false},
      {"<a>\r\n</a>\n"sv, false},
      {"<a>\0</a>\n"sv, false},
      {"\0<a/>\n"sv, false},
      {"<a>\n  <!-- c -->\n</a>\n"sv, false},
      {"<a><![CDATA[x]]></a>\n"sv, false},
      {"<?xml version='1.0'?>\n<a/>\n"sv, false},
      {"<a/>\n<?"sv, false},
  };
  for (const auto& c : cases) EXPECT_EQ(xml::isTagPerLineText(c.text), c.laidOut) << testing::PrintToString(std::string(c.text));
}

namespace {

// The rule byte by byte, as the writer's laid-out text is read: every line opens with a tag after its
// blanks, no NUL or CR, no "<!" or "<?", no blank or tab after a '>'.
bool tagPerLineByteByByte(std::string_view text) {
  const auto opensWithTag = [&](std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at < text.size() && text[at] == '<';
  };
  if (text.empty()) return true;
  if (!opensWithTag(0)) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\n';
    switch (text[at]) {
      case '\0':
      case '\r':
        return false;
      case '\n':
        if (at + 1 != text.size() && !opensWithTag(at + 1)) return false;
        break;
      case '<':
        if (next == '!' || next == '?') return false;
        break;
      case '>':
        if (next == ' ' || next == '\t') return false;
        break;
    }
  }
  return true;
}

}  // namespace

// The text is judged in blocks: each fault, and each line's indentation, at every place across a block's
// bounds and the text's end.
TEST(XmlTagPerLineText, AgreesWithTheRuleAtEveryPlaceAcrossBlocks) {
  const std::string endings[] = {"", "\n", "\n<z/>", "\n  <z/>\n", "\n   ", "\n x", "\n\n<z/>"};
  const std::string faults[] = {"<a>\r</a>", std::string("<a>\0</a>", 8), "<!-- c -->", "<?p?>", "<a> x</a>",
                                "<a>\tx</a>", "<a/>",     "<a>text</a>"};
  int judged = 0, laidOut = 0;
  for (std::size_t lead = 0; lead < 140; ++lead)
    for (std::size_t indent : {0, 1, 2, 63, 64, 65, 130})
      for (const std::string& fault : faults)
        for (const std::string& ending : endings) {
          // A first line `lead` bytes long, then the line under judgement at its indentation.
          const std::string text = "<" + std::string(lead, 'x') + "/>\n" + std::string(indent, ' ') + fault + ending;
          const bool expected = tagPerLineByteByByte(text);
          ASSERT_EQ(xml::isTagPerLineText(text), expected) << testing::PrintToString(text);
          ++judged;
          laidOut += expected;
        }
  // Both answers were met, so the table judged something.
  EXPECT_GT(laidOut, 0);
  EXPECT_LT(laidOut, judged);
}

namespace {

// Any handler of a caller's own, which the parser calls through its table: failure is an error event.
class CallerCheck : public xml::XmlEventHandler {
 public:
  void declaration(xml::XmlParser&) override {}
  void startDocument(xml::XmlParser&) override {}
  void processingInstruction(xml::XmlParser&, const char*, std::size_t) override {}
  void comment(xml::XmlParser&, const char*, std::size_t) override {}
  void cdata(xml::XmlParser&, const char*, std::size_t) override {}
  void startElement(xml::XmlParser&, const char*, std::size_t) override {}
  void attribute(xml::XmlParser&, const char*, std::size_t, const char*, std::size_t) override {}
  void text(xml::XmlParser&, const char*, std::size_t) override {}
  void endElement(xml::XmlParser&, const char*, std::size_t) override {}
  void endDocument(xml::XmlParser&) override {}
  void error(xml::XmlParser&, const char*) override { failed = true; }
  bool failed = false;
};

}  // namespace

// The check that a text parses strictly and whole (a host's answer, before it is carried as text) has
// a scan of its own; it judges as a parse with any other handler does, up to a NUL inside the text.
TEST(XmlWholeTextCheck, JudgesAsAParseWithAHandlerOfItsOwn) {
  const struct {
    std::string text;
    bool whole;
  } cases[] = {
      {"<a b=\"1\"><c/>text</a>", true},
      {"<?xml version=\"1.0\"?>\n<a>\n  <!-- note -->\n  <![CDATA[x < y]]>\n</a>\n", true},
      {"<a>", false},
      {"<a></b>", false},
      {"<a b=\"&bogus;\"/>", false},
      {"<a b=\"1\" c/>", false},
      {"<a>\x01</a>", false},
      {"text<a/>", false},
      {"<a/>", true},
      {std::string("<a/>\0<b>", 8), true},
      {std::string("<a>\0</a>", 8), false},
      // Nothing to refuse: its callers ask for a root of their own.
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    CallerCheck check;
    xml::XmlParser parser(&check);
    bool whole = true;
    try {
      parser.parse(c.text.c_str(), true);
    } catch (const std::exception&) {
      whole = false;
    }
    whole = whole && !check.failed && parser.getOpenTagCount() == 0;
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(xml::parsesStrictlyAndWhole(c.text), c.whole);
  }
}

// A record's status read leaves its result's elements out unread: only where the cut leaves the whole
// text's tree but for those elements. A cut in the wrong place would lose or change what the record says.
TEST(XmlElementsWithinChild, AreFoundOnlyWhereLeavingThemOutKeepsTheRestOfTheTree) {
  const struct {
    const char* what;
    std::string text;
    bool found;
  } cases[] = {
      {"the writer's layout", "<p id=\"1\">\n  <s a=\"1\"/>\n  <r id=\"1\">\n    <x>\n      <y/>\n    </x>\n    <z/>\n  </r>\n</p>\n", true},
      {"siblings after it", "<p><r><x/></r><s a=\"&lt;/r&gt;\"/><q><r/></q></p>", true},
      {"text within its elements", "<p><r>\n <x>a</x>\n <y>b<z/></y>\n</r></p>", true},
      {"text beside its elements", "<p><r>a<x/></r></p>", false},
      {"a comment beside its elements", "<p><r><x/><!-- </r> --></r></p>", false},
      {"blanks after the root", "<p><r><x/></r></p>  \n", true},
      {"no element within it", "<p><r>text</r></p>", false},
      {"empty", "<p><r/></p>", false},
      {"a deeper one only", "<p><q><r><x/></r></q></p>", false},
      {"the root of the name", "<r><x/></r>", false},
      {"two of the name", "<p><r><x/></r><r><y/></r></p>", false},
      {"a comment after it", "<p><r><x/></r><!-- </r> --></p>", false},
      {"a comment after the root", "<p><r><x/></r></p><!-- </r></p> -->", false},
      {"an instruction after it", "<p><r><x/></r><?i </r>?></p>", false},
      {"a longer name's end tag after it", "<p><r><x/></r><rr><y/></rr></p>", true},
      {"not well formed", "<p><r><x></r></p>", false},
      {"cut short", "<p><r><x/></r>", false},
      {"a second root", "<p><r><x/></r></p><p/>", false},
      {"a NUL within it", std::string("<p><r><x/>\0</r></p>", 19), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [first, second] = xml::elementsWithinChild(c.text, "r");
    EXPECT_EQ(first < second, c.found);
    if (first >= second) continue;
    xml::XmlDocument whole;
    whole.parseString(c.text, false);
    for (xml::XmlElement* child : whole.selectElements("r")) child->removeElements("*");
    std::string cut = c.text;
    cut.erase(first, second - first);
    xml::XmlDocument left;
    left.parseString(cut, false);
    EXPECT_EQ(left.toString(), whole.toString()) << cut;
  }
}
