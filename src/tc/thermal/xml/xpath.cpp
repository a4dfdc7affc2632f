/*
 * Evaluates a small subset of XPath on an XML_Element tree: child names, "..", a final "@name",
 * and predicates that compare or search one attribute or child text. An expression is cut at its
 * slashes and worked through one step at a time; selectElements takes steps from the front and
 * recurses into each match, while selectValue first takes the last step off the end and lets the
 * element search find the candidates for it. A step evaluator splits its step into a name test and
 * predicates and leaves the matching to the two evaluators it points to. A stack of the elements
 * stepped down from serves "..".
 */
#include "tc/thermal/xml/xpath.h"

#include <algorithm>
#include <cstring>
#include <stack>
#include <utility>
#include <vector>

#include "tc/thermal/err/exception.h"

namespace Utility {
namespace XML {

namespace {

typedef std::stack<boost::shared_ptr<XML_Element> > AncestorStack;

// strchr also finds the terminating NUL of its list, so a NUL byte has to be ruled out separately,
// here and in isSingle.
bool isBlank(char c) { return std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0'; }
bool isSingle(char c) { return std::strchr("[](),=", c) != nullptr && c != '\0'; }

// Compares one name exactly; there are no wildcards, so "*" is a name like any other. Until
// setExpression has accepted a text, nothing matches.
class XPathNodeTestEvaluator {
 public:
  enum Axis { ELEMENT_AXIS = 0, ATTRIBUTE_AXIS = 1 };
  virtual ~XPathNodeTestEvaluator() = default;
  virtual void setExpression(const std::string& text) {
    axis_ = ELEMENT_AXIS;
    name_.clear();
    valid_ = true;
    // An empty text or one with a blank anywhere is invalid, and the axis then stays ELEMENT_AXIS.
    if (text.empty() || std::any_of(text.begin(), text.end(), isBlank)) {
      valid_ = false;
      return;
    }
    name_ = text;
    if (name_[0] == '@') {
      axis_ = ATTRIBUTE_AXIS;
      name_.erase(0, 1);
    }
  }
  virtual bool isValid() const { return valid_; }
  virtual bool matchesElement(const XML_Element& element) const {
    return valid_ && axis_ == ELEMENT_AXIS && element.getName() == name_;
  }
  virtual bool matchesAttribute(const XML_Element::AttributeList::value_type& attribute) const {
    return valid_ && axis_ == ATTRIBUTE_AXIS && attribute.first == name_;
  }
  virtual int getAxis() const { return axis_; }

 private:
  int axis_ = ELEMENT_AXIS;
  std::string name_;
  bool valid_ = false;
};

// Cuts a predicate into brackets, operators, quoted literals and words. [@id='a b'] gives the five
// tokens [ and @id and = and 'a b' and ], the blank inside the quotes being kept.
std::vector<std::string> tokenizePredicate(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) break;
    const char c = text[i];
    std::size_t end = i + 1;
    if (isSingle(c)) {
    } else if (c == '!' && i + 1 < text.size() && text[i + 1] == '=') {
      end = i + 2;
    } else if (c == '\'' || c == '"') {
      // Without a closing quote the token takes the rest of the text; isQuotedLiteral then turns
      // it down unless it happens to end in the same quote.
      const std::size_t close = text.find(c, i + 1);
      end = close == std::string::npos ? text.size() : close + 1;
    } else if (c == '!') {
      // A '!' alone is a token of its own, so the walk always moves on; no predicate form has one.
    } else {
      while (end < text.size() && !isBlank(text[end]) && !isSingle(text[end]) && text[end] != '!') ++end;
    }
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// The length check keeps a lone quote from counting as both opening and closing one, and keeps
// size() - 2 in the callers from wrapping.
bool isQuotedLiteral(const std::string& token) {
  return token.size() >= 2 && (token[0] == '\'' || token[0] == '"') && token.back() == token[0];
}

// Knows three forms: [x='v'], [x!='v'] and [contains(x,'v')], where x is @attribute or a child's
// name. Any other predicate, such as [1], is invalid and matches no element; it does not throw.
class XPathPredicateEvaluator {
 public:
  enum Operator { EQUALS = 0, NOT_EQUALS = 1, CONTAINS = 2 };
  virtual ~XPathPredicateEvaluator() = default;
  virtual void setExpression(const std::string& predicate) {
    // The same object is given one predicate after another, so everything from the previous one is
    // cleared before parsing.
    valid_ = false;
    operator_ = EQUALS;
    operand_.clear();
    literal_.clear();
    std::vector<std::string> tokens = tokenizePredicate(predicate);
    if (tokens.size() < 2 || tokens.front() != "[" || tokens.back() != "]") return;
    tokens.erase(tokens.begin());
    tokens.pop_back();
    if (tokens.size() == 3 && (tokens[1] == "=" || tokens[1] == "!=") && isQuotedLiteral(tokens[2])) {
      operand_ = tokens[0];
      literal_ = tokens[2].substr(1, tokens[2].size() - 2);
      operator_ = tokens[1] == "=" ? EQUALS : NOT_EQUALS;
      valid_ = true;
    } else if (tokens.size() == 6 && tokens[0] == "contains" && tokens[1] == "(" && tokens[3] == "," &&
               isQuotedLiteral(tokens[4]) && tokens[5] == ")") {
      operand_ = tokens[2];
      literal_ = tokens[4].substr(1, tokens[4].size() - 2);
      operator_ = CONTAINS;
      valid_ = true;
    }
  }
  virtual bool isValid() const { return valid_; }
  // A missing attribute or child makes the predicate false for every operator: [@id!='1'] does not
  // match an element that has no id.
  virtual bool matches(const XML_Element& element) const {
    if (!valid_) return false;
    std::string value;
    if (!operand_.empty() && operand_[0] == '@') {
      const XML_Element::AttributeList attributes = element.getAttributes();
      auto found = findAttribute(attributes, operand_.substr(1));
      if (found == attributes.end()) return false;
      value = found->second;
    } else {
      const XML_Element::ElementList children = element.getChildren();
      // Only the first child of that name is compared. With <b>1</b><b>2</b>, [b='2'] is false.
      auto found = std::find_if(children.begin(), children.end(),
                                [this](const boost::shared_ptr<XML_Element>& child) { return child->getName() == operand_; });
      if (found == children.end()) return false;
      value = (*found)->getText();
    }
    // The default branch is CONTAINS; an empty literal is found in any value, even an empty one.
    switch (operator_) {
      case EQUALS:
        return value == literal_;
      case NOT_EQUALS:
        return value != literal_;
      default:
        return value.find(literal_) != std::string::npos;
    }
  }

 private:
  int operator_ = EQUALS;
  std::string operand_;
  std::string literal_;
  bool valid_ = false;
};

// Borrows both evaluators and owns neither, so they must outlive it and every copy of it; copies
// share them.
class XPathLocationStepEvaluator {
 public:
  XPathLocationStepEvaluator(XPathNodeTestEvaluator* nodeTest, XPathPredicateEvaluator* predicate)
      : nodeTest_(nodeTest), predicate_(predicate) {}
  virtual ~XPathLocationStepEvaluator() = default;
  XPathLocationStepEvaluator(const XPathLocationStepEvaluator&) = default;

  // item[@id='1'][b='2'] becomes the name test "item" and two predicate texts, brackets included.
  // The predicates are only stored here and parsed when an element is matched.
  virtual void setExpression(const std::string& step) {
    nodeTest_->setExpression("");
    predicates_.clear();
    valid_ = true;
    if (step.empty()) {
      valid_ = false;
      return;
    }
    const std::size_t open = step.find('[');
    nodeTest_->setExpression(step.substr(0, open));
    // An attribute step takes no predicate: "@id[...]" is invalid and matches nothing.
    if (nodeTest_->getAxis() == XPathNodeTestEvaluator::ATTRIBUTE_AXIS && open != std::string::npos) {
      valid_ = false;
      return;
    }
    for (std::size_t from = open; from != std::string::npos; from = step.find('[', from)) {
      const std::size_t close = step.find(']', from);
      if (close == std::string::npos) {
        valid_ = false;
        return;
      }
      predicates_.push_back(step.substr(from, close - from + 1));
      from = close;
    }
  }
  virtual bool isValid() const { return valid_; }
  virtual bool matchesAttribute(const XML_Element::AttributeList::value_type& attribute) const {
    return valid_ && nodeTest_->getAxis() == XPathNodeTestEvaluator::ATTRIBUTE_AXIS && nodeTest_->matchesAttribute(attribute);
  }
  // All predicates must hold. Although const, this loads each predicate into the shared evaluator
  // in turn, so that evaluator carries no meaning between calls.
  virtual bool matchesElement(const XML_Element& element) const {
    if (!valid_ || nodeTest_->getAxis() != XPathNodeTestEvaluator::ELEMENT_AXIS || !nodeTest_->matchesElement(element))
      return false;
    for (const std::string& predicate : predicates_) {
      predicate_->setExpression(predicate);
      if (!predicate_->matches(element)) return false;
    }
    return true;
  }
  virtual int getAxis() const { return nodeTest_->getAxis(); }

 private:
  XPathNodeTestEvaluator* nodeTest_;
  XPathPredicateEvaluator* predicate_;
  std::vector<std::string> predicates_;
  bool valid_ = false;
};

// Always throws. The caller passes its own __PRETTY_FUNCTION__, so the exception names the
// function that rejected the expression, and the expression is what was left at that point.
void refuse(const char* thrower, const std::string& expression) {
  throw err::SoftwareInvalidArgument(thrower, "Invalid XPath expression", "xpathExpression", expression);
}

// "a/b/c" returns "a" and leaves "b/c". A leading slash is refused, so there are no absolute
// paths; the slash after the step goes too, so "a/" leaves nothing and counts as "a".
std::string popNextXPathLocationStepExpression(std::string& expression) {
  if (expression.empty() || expression[0] == '/') refuse(__PRETTY_FUNCTION__, expression);
  const std::size_t slash = expression.find('/');
  std::string step = expression.substr(0, slash);
  expression.erase(0, slash == std::string::npos ? expression.size() : slash + 1);
  return step;
}

// "a/b/@id" returns "@id" and leaves "a/b". Here a trailing slash is refused, because there would
// be no last step to take a value from.
std::string popLastXPathLocationStepExpression(std::string& expression) {
  if (expression.empty() || expression.back() == '/') refuse(__PRETTY_FUNCTION__, expression);
  const std::size_t slash = expression.rfind('/');
  if (slash == std::string::npos) return std::exchange(expression, std::string());
  std::string step = expression.substr(slash + 1);
  expression.erase(slash);
  return step;
}

// The expression is passed by value because each call eats its first step, while every match needs
// the whole remainder. An empty expression returns an empty list before context is looked at;
// otherwise context must point to an element.
XML_Element::ElementList selectElementsWorker(const boost::shared_ptr<XML_Element>& context, std::string expression,
                                              AncestorStack& ancestors) {
  XML_Element::ElementList result;
  if (expression.empty()) return result;
  const std::string step = popNextXPathLocationStepExpression(expression);
  XML_Element::ElementList matches;
  // Going down pushes the context, so a following ".." finds it on top: in "a/../b" the match for
  // ".." is the element that holds a, and b is sought among its children. With an empty stack ".."
  // is tried as an ordinary child name.
  if (step == ".." && !ancestors.empty()) {
    matches.push_back(ancestors.top());
    ancestors.pop();
  } else {
    ancestors.push(context);
    XPathNodeTestEvaluator nodeTest;
    XPathPredicateEvaluator predicate;
    XPathLocationStepEvaluator evaluator(&nodeTest, &predicate);
    evaluator.setExpression(step);
    const XML_Element::ElementList children = context->getChildren();
    std::copy_if(children.begin(), children.end(), std::back_inserter(matches),
                 [evaluator](const boost::shared_ptr<XML_Element>& child) { return evaluator.matchesElement(*child); });
  }
  // This was the last step, so its matches are the result; otherwise each match becomes the
  // context for the rest and the results are joined in order.
  if (expression.empty()) return matches;
  for (const auto& match : matches) {
    XML_Element::ElementList deeper = selectElementsWorker(match, expression, ancestors);
    result.insert(result.end(), deeper.begin(), deeper.end());
  }
  return result;
}

Optional<std::string> selectValueWorker(const boost::shared_ptr<XML_Element>& context, std::string expression,
                                        AncestorStack& ancestors) {
  Optional<std::string> value;
  if (expression.empty()) return value;
  const std::string step = popLastXPathLocationStepExpression(expression);
  XML_Element::ElementList candidates;
  // A single step applies to the context itself. This case is needed because selectElementsWorker
  // returns nothing for an empty expression.
  if (expression.empty())
    candidates.push_back(context);
  else
    candidates = selectElementsWorker(context, expression, ancestors);
  // The stack left by the element search supplies the parent. For ".." alone the stack is empty
  // and no value is returned.
  if (step == "..") {
    if (!ancestors.empty()) value = ancestors.top()->getText();
    return value;
  }
  XPathNodeTestEvaluator nodeTest;
  XPathPredicateEvaluator predicate;
  XPathLocationStepEvaluator evaluator(&nodeTest, &predicate);
  evaluator.setExpression(step);
  // The first candidate that has the wanted child or attribute decides. For "a/@id" on <a/><a
  // id='7'/> the first a is passed over and the value is "7"; an empty attribute still counts as
  // found.
  for (const auto& candidate : candidates) {
    if (evaluator.getAxis() == XPathNodeTestEvaluator::ELEMENT_AXIS) {
      const XML_Element::ElementList children = candidate->getChildren();
      auto found = std::find_if(children.begin(), children.end(),
                                [&evaluator](const boost::shared_ptr<XML_Element>& child) { return evaluator.matchesElement(*child); });
      if (found != children.end()) {
        value = (*found)->getText();
        return value;
      }
    } else {
      const XML_Element::AttributeList attributes = candidate->getAttributes();
      auto found = std::find_if(attributes.begin(), attributes.end(),
                                [&evaluator](const XML_Element::AttributeList::value_type& a) { return evaluator.matchesAttribute(a); });
      if (found != attributes.end()) {
        value = found->second;
        return value;
      }
    }
  }
  return value;
}

}  // namespace

// Each call starts with an empty stack, so an expression cannot climb above the context it was
// given.
XML_Element::ElementList selectElements(const boost::shared_ptr<XML_Element>& context, const std::string& expression) {
  AncestorStack ancestors;
  return selectElementsWorker(context, expression, ancestors);
}

Optional<std::string> selectValue(const boost::shared_ptr<XML_Element>& context, const std::string& expression) {
  AncestorStack ancestors;
  return selectValueWorker(context, expression, ancestors);
}

}  // namespace XML
}  // namespace Utility
