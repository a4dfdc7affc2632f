// The small path language: steps of child names with one bracketed predicate each, evaluated over
// element trees.
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/xml/xmldocument.h"

namespace xml {

namespace {

// One test inside the brackets. Kinds that name an attribute or property look at the element
// itself or its property children, while the Path kinds run key as a path of its own from the
// element and test the texts it selects.
struct Term {
  enum Kind {
    AttributeEquals,
    AttributeDiffers,
    AttributeContains,
    AttributeExists,
    PropertyEquals,
    PropertyDiffers,
    PropertyContains,
    PropertyNotEmpty,
    PathNoneEqual,  // "!": nothing selected, or some text differs
    PathContains,   // "#"
    PathExists,     // "*..."
    PathEquals,
  };
  Kind kind;
  std::string key;  // attribute, property or path
  std::string value;
};

struct Predicate {
  enum Mode { Empty, Text, Terms } mode = Empty;
  std::string text;
  std::vector<Term> terms;
};

// Turns the text between the brackets into a test. Without any "=" the whole text is compared with
// the element's text, so "[red]" means text equal to red; an existence test therefore needs an "="
// too, as in "@*id=''".
Predicate parsePredicate(const std::string& text) {
  Predicate predicate;
  if (text.empty()) return predicate;
  if (text.find('=') == std::string::npos) {
    predicate.mode = Predicate::Text;
    predicate.text = text;
    return predicate;
  }
  predicate.mode = Predicate::Terms;
  // The terms are the attributes of an element, read leniently (so "@!x" and "$x" are names).
  XmlDocument holder;
  // Wrapping the text in a tag leaves quoting and entities to the XML parser, and lets "@a='1'
  // b='2'" give two terms, the first on an attribute and the second on a child path.
  holder.parseString("<predicate " + text + "/>", false);
  for (auto it = holder.attributeBegin(); it != holder.attributeEnd(); ++it) {
    const std::string& name = it->getName();
    Term term{Term::PathEquals, name, it->value};
    auto rest = [&](std::size_t from) { return name.substr(from); };
    // The two-character prefixes are tested before the single "@" and "$"; otherwise "@!id" would
    // be read as equality on an attribute called "!id".
    if (name.size() >= 2 && (name[0] == '@' || name[0] == '$') && (name[1] == '!' || name[1] == '#' || name[1] == '*')) {
      bool attribute = name[0] == '@';
      switch (name[1]) {
        case '!': term.kind = attribute ? Term::AttributeDiffers : Term::PropertyDiffers; break;
        case '#': term.kind = attribute ? Term::AttributeContains : Term::PropertyContains; break;
        default: term.kind = attribute ? Term::AttributeExists : Term::PropertyNotEmpty; break;
      }
      term.key = rest(2);
    } else if (!name.empty() && name[0] == '@') {
      term.kind = Term::AttributeEquals;
      term.key = rest(1);
    } else if (!name.empty() && name[0] == '$') {
      term.kind = Term::PropertyEquals;
      term.key = rest(1);
    } else if (!name.empty() && name[0] == '!') {
      term.kind = Term::PathNoneEqual;
      term.key = rest(1);
    } else if (!name.empty() && name[0] == '#') {
      term.kind = Term::PathContains;
      term.key = rest(1);
    } else if (!name.empty() && name[0] == '*') {
      // The key keeps its star and the value plays no part: a term named "*" runs the path "*" and
      // holds when the element has at least one child element.
      term.kind = Term::PathExists;
    }
    predicate.terms.push_back(std::move(term));
  }
  return predicate;
}

// An empty needle is found in every string, so a contains term with an empty value holds even for
// a missing attribute or property.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The first "/" outside square brackets (brackets do not nest).
std::size_t findStepEnd(std::string_view path) {
  bool inBrackets = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '[') inBrackets = true;
    else if (c == ']') inBrackets = false;
    else if (c == '/' && !inBrackets) return i;
  }
  return std::string_view::npos;
}

// Lets attributeOf and propertyOf return a reference when there is nothing to refer to in the
// tree.
const std::string emptyText;

}  // namespace

// Holds the parsed predicates of one query, so a step is parsed once however many elements it is tried on.
class PathEvaluator {
 public:
  void evaluate(XmlElement* context, std::string_view path, ElementList& out) {
    if (!path.empty() && path[0] == '/') {
      // After a leading slash the first step looks among the children of the root, so the root's
      // own name is not part of the path.
      XmlElement* root = context->getRootElement();
      while (!path.empty() && path[0] == '/') path.remove_prefix(1);
      context = root ? root : context;
    }
    ElementList current{context};
    for (;;) {
      std::size_t end = findStepEnd(path);
      std::string_view step = path.substr(0, end);
      // Only the last step writes to out; earlier ones fill a temporary list.
      if (end == std::string_view::npos) {
        for (XmlElement* element : current) evaluateStep(element, step, out);
        return;
      }
      ElementList next;
      for (XmlElement* element : current) evaluateStep(element, step, next);
      current.swap(next);
      path.remove_prefix(end + 1);
      if (current.empty()) return;
      // The rest is a path of its own: after "a//b" it starts from the root again, once per element.
      if (!path.empty() && path[0] == '/') {
        for (XmlElement* element : current) evaluate(element, path, out);
        return;
      }
    }
  }

  // Runs the path from context, then from each element below it, parents before children. An
  // absolute path selects the same elements from everywhere, so it is run once.
  void evaluateDeep(XmlElement* context, const std::string& path, ElementList& out) {
    evaluate(context, path, out);
    if (!path.empty() && path[0] == '/') return;
    for (XmlObject* child : context->children_)
      if (child->isElement()) evaluateDeep(static_cast<XmlElement*>(child), path, out);
  }

  bool matches(XmlElement* element, const Predicate& predicate) {
    switch (predicate.mode) {
      case Predicate::Empty: return true;
      case Predicate::Text: return element->text_ == predicate.text;
      case Predicate::Terms: break;
    }
    // Terms are joined by "and", and the first one that fails ends the test.
    for (const Term& term : predicate.terms)
      if (!holds(element, term)) return false;
    return true;
  }

  // The reference stays valid while nested paths in the terms add further predicates, because
  // unordered_map does not move its elements when it grows. evaluateStep and matches rely on this,
  // as they hold one across such calls.
  const Predicate& predicateFor(std::string_view text) {
    auto found = predicates_.find(std::string(text));
    if (found != predicates_.end()) return found->second;
    return predicates_.emplace(std::string(text), parsePredicate(std::string(text))).first->second;
  }

 private:
  void evaluateStep(XmlElement* context, std::string_view step, ElementList& out) {
    std::string_view name = step;
    std::string_view predicateText;
    // For "item[@id='7']" open is 4 and close is 12, so the name is "item" and the predicate
    // "@id='7'". The first "]" ends the predicate. Without brackets the predicate text is empty
    // and accepts every element.
    std::size_t open = step.find('[');
    std::size_t close = step.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      name = step.substr(0, open);
      predicateText = step.substr(open + 1, close - open - 1);
    }
    // Parsed only when some element is tried, as a rejected predicate matters only then.
    const Predicate* predicate = nullptr;
    auto test = [&](XmlElement* element) {
      if (!predicate) predicate = &predicateFor(predicateText);
      return matches(element, *predicate);
    };
    if (name == ".") {
      if (test(context)) out.push_back(context);
    } else if (name == "..") {
      XmlElement* parent = context->getParent();
      if (parent && test(parent)) out.push_back(parent);
    } else {
      bool any = name == "*";
      for (XmlObject* child : context->children_) {
        if (!child->isElement()) continue;
        auto* element = static_cast<XmlElement*>(child);
        if ((any || element->getName() == name) && test(element)) out.push_back(element);
      }
    }
  }

  static const std::string& attributeOf(const XmlElement* element, const std::string& name) {
    const std::string* value = element->findAttributeValue(name);
    return value ? *value : emptyText;
  }

  // The first property child with the given name decides; later ones with the same name are not
  // looked at.
  static const std::string& propertyOf(const XmlElement* element, const std::string& name) {
    for (const XmlObject* child : element->children_) {
      if (!child->isElement()) continue;
      auto* property = static_cast<const XmlElement*>(child);
      if (property->getName() == "property" && attributeOf(property, "name") == name)
        return attributeOf(property, "value");
    }
    return emptyText;
  }

  // A missing attribute or property reads as empty text here: it differs from "1" and equals "".
  // Only AttributeExists tells a missing attribute from an empty one.
  bool holds(XmlElement* element, const Term& term) {
    switch (term.kind) {
      case Term::AttributeEquals: return attributeOf(element, term.key) == term.value;
      case Term::AttributeDiffers: return attributeOf(element, term.key) != term.value;
      case Term::AttributeContains: return contains(attributeOf(element, term.key), term.value);
      case Term::AttributeExists: return element->hasAttribute(term.key);
      case Term::PropertyEquals: return propertyOf(element, term.key) == term.value;
      case Term::PropertyDiffers: return propertyOf(element, term.key) != term.value;
      case Term::PropertyContains: return contains(propertyOf(element, term.key), term.value);
      case Term::PropertyNotEmpty: return !propertyOf(element, term.key).empty();
      default: break;
    }
    ElementList found;
    // Uses the same evaluator, so predicates nested in the key are cached along with the outer
    // ones.
    evaluate(element, term.key, found);
    switch (term.kind) {
      // Not the opposite of PathEquals: with texts 1 and 2 and the value 1, both hold. This one
      // fails only if something was selected and every text equals the value.
      case Term::PathNoneEqual:
        if (found.empty()) return true;
        for (XmlElement* e : found)
          if (e->text_ != term.value) return true;
        return false;
      case Term::PathContains:
        for (XmlElement* e : found)
          if (contains(e->text_, term.value)) return true;
        return false;
      case Term::PathExists: return !found.empty();
      default:
        for (XmlElement* e : found)
          if (e->text_ == term.value) return true;
        return false;
    }
  }

  std::unordered_map<std::string, Predicate> predicates_;
};

// The list holds plain pointers into the tree, usable only as long as those elements live.
ElementList XmlElement::selectElements(const std::string& path, bool deep) {
  PathEvaluator evaluator;
  ElementList out;
  if (deep)
    evaluator.evaluateDeep(this, path, out);
  else
    evaluator.evaluate(this, path, out);
  return out;
}

namespace {
// What selectFirst found and where selectNext stands, for the elements that hold a selection (marked in
// their flags, so no other element ever looks here). In static storage and never destroyed: elements in
// static storage may still go during exit.
struct Selection {
  ElementList found;
  std::size_t cursor = 0;
};
struct Selections {
  std::mutex mutex;
  std::unordered_map<const XmlElement*, Selection> byElement;
};
// The pointer's initialisation runs once even if threads arrive together, and placing the object
// in a raw buffer means no destructor is registered for it.
Selections& selections() {
  alignas(Selections) static unsigned char storage[sizeof(Selections)];
  static Selections* const table = ::new (static_cast<void*>(storage)) Selections;
  return *table;
}
}  // namespace

void XmlElement::forgetSelection() noexcept {
  // Declared outside the locked block so that the list's memory is released after the mutex.
  Selection gone;
  Selections& table = selections();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.byElement.find(this);
    if (found != table.byElement.end()) {
      gone = std::move(found->second);
      table.byElement.erase(found);
    }
  }
  flags_ &= static_cast<std::uint8_t>(~holdsSelection);
}

XmlElement* XmlElement::selectFirst(const std::string& path) {
  ElementList found;
  // The search runs before the lock is taken, so the mutex is held only for the swap.
  PathEvaluator().evaluate(this, path, found);
  if (found.empty()) {
    dropSelection();
    return nullptr;
  }
  // Read before the swap, after which found holds the previous selection.
  XmlElement* first = found.front();
  Selections& table = selections();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    Selection& selection = table.byElement[this];
    selection.found.swap(found);
    selection.cursor = 0;
  }
  // Set only once the entry exists, since selectNext returns null without looking in the table
  // when the flag is clear.
  flags_ |= holdsSelection;
  return first;
}

XmlElement* XmlElement::selectNext() {
  if (!(flags_ & holdsSelection)) return nullptr;
  Selections& table = selections();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.byElement.find(this);
    // The cursor starts on the element selectFirst returned, so it moves before it is read. With
    // three found, calls return indexes 1 and 2; the next reaches 3, drops the selection and
    // returns null.
    if (found != table.byElement.end() && ++found->second.cursor < found->second.found.size())
      return found->second.found[found->second.cursor];
  }
  forgetSelection();
  return nullptr;
}

// Splits off the last step, which may be "@name", "$name" or a child step. The default is returned
// only when nothing is found; an empty attribute or text is returned as it is. The lookups go
// through selectFirst and so replace a selection being walked on the same element.
std::string XmlElement::getValue(const std::string& path, const std::string& defaultValue) {
  XmlElement* node = this;
  std::string last = path;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    last = path.substr(slash + 1);
    node = selectFirst(path.substr(0, slash));
    if (!node) return defaultValue;
  }
  if (!last.empty() && last[0] == '@') {
    const std::string* value = node->findAttributeValue(last.substr(1));
    return value ? *value : defaultValue;
  }
  // A property is read as the value attribute of its property child. The quoting turns a slash in
  // the name into an entity, so the last slash in the new path is the one before "@value".
  if (!last.empty() && last[0] == '$')
    return node->getValue("property[@name=" + quotePathValue(last.substr(1)) + "]/@value", defaultValue);
  XmlElement* found = node->selectFirst(last);
  return found ? found->text_ : defaultValue;
}

void XmlElement::removeElements(const std::string& path) {
  ElementList found;
  PathEvaluator().evaluate(this, path, found);
  // Only elements below this one go; each is taken out of its parent's list in one pass per parent, so
  // removing many siblings stays linear.
  std::unordered_set<const XmlElement*> doomed;
  for (XmlElement* element : found) {
    // Paths with ".." or a leading slash can select this element, its ancestors or other branches.
    // Those never meet this on the way up and are left alone. The set also drops duplicates.
    for (XmlElement* up = element->getParent(); up; up = up->getParent()) {
      if (up == this) {
        doomed.insert(element);
        break;
      }
    }
  }
  if (doomed.empty()) return;
  std::unordered_set<XmlElement*> parents;
  for (const XmlElement* element : doomed) {
    bool insideDoomed = false;
    // If b and the c inside it are both doomed, c's walk meets b and only b's parent is recorded.
    // The parents visited below thus have no doomed ancestor and cannot be freed by an earlier
    // round. The walk ends because every doomed element lies below this.
    for (XmlElement* up = element->getParent(); up != this; up = up->getParent()) {
      if (doomed.count(up)) {
        insideDoomed = true;
        break;
      }
    }
    if (!insideDoomed) parents.insert(element->getParent());
  }
  for (XmlElement* parent : parents) {
    NodeList kept;
    // Reserving the full size first means no push_back has to allocate, and possibly throw, after
    // a child has been deleted.
    kept.reserve(parent->children_.size());
    for (XmlObject* child : parent->children_) {
      if (child->isElement() && doomed.count(static_cast<XmlElement*>(child)))
        delete child;
      else
        kept.push_back(child);
    }
    parent->children_.swap(kept);
  }
}

// Takes the text without its brackets; an empty one matches any element.
bool XmlElement::matchesPredicate(const std::string& predicate) {
  PathEvaluator evaluator;
  return evaluator.matches(this, evaluator.predicateFor(predicate));
}

// Beyond the usual XML escapes, brackets and slashes are encoded because paths are cut at them
// before the predicate is parsed as XML. The value a/b] becomes 'a&#47;b&#93;', quotes included.
std::string quotePathValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '[': out += "&#91;"; break;
      case ']': out += "&#93;"; break;
      case '/': out += "&#47;"; break;
      default: out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace xml
