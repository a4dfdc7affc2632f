// An operator for the interactive memory tests: each question is answered with the next scripted
// button (0 = the first), then by the answerer when there is one, and the questions and their buttons
// are kept for the test to look at. A question past both is answered -1, which names no button.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "tc/memory/component/memorytestcomponent.h"

namespace prompttest {

struct Question {
  std::string text;
  std::vector<std::string> buttons;
};

class ScriptedOperator {
 public:
  using Answerer = std::function<int(const Question&)>;
  explicit ScriptedOperator(std::vector<int> answers, Answerer answerer = {}) : previous_(currentTestComponent) {
    script() = {std::move(answers), {}, 0, std::move(answerer)};
    component_.SetCallback(&reply);
    currentTestComponent = &component_;
  }
  ~ScriptedOperator() {
    currentTestComponent = previous_;
    script() = {};
  }
  ScriptedOperator(const ScriptedOperator&) = delete;
  ScriptedOperator& operator=(const ScriptedOperator&) = delete;

  const std::vector<Question>& questions() const { return script().asked; }

 private:
  struct Script {
    std::vector<int> answers;
    std::vector<Question> asked;
    std::size_t next = 0;
    // Answers the questions past the fixed answers, when set.
    Answerer answerer;
  };
  static Script& script() {
    static Script s;
    return s;
  }
  static char* reply(const char* text) {
    if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
    XmlObject prompt{std::string(text)};
    std::string asked = prompt.getText();
    asked.erase(asked.find_last_not_of(" \n") + 1);
    Question question{asked, {}};
    for (const XmlObject* option : prompt.selectNodes("option", "")) question.buttons.push_back(option->getAttribute("caption", ""));
    Script& s = script();
    s.asked.push_back(question);
    const int button = s.next < s.answers.size() ? s.answers[s.next++] : s.answerer ? s.answerer(question) : -1;
    const std::string answer = "<diagPromptReply value='" + std::to_string(button) + "'/>";
    char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
    std::memcpy(copy, answer.c_str(), answer.size() + 1);
    return copy;
  }

  TestComponent* previous_;
  MemoryTestComponent component_;
};

// Runs the body once with the command's parameter values: "passed", "failed" or the error's caption,
// text and seed.
inline std::string outcomeOf(Test& test, const std::string& command = "<test/>") {
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject(command));
  XmlObject run("<test/>");
  try {
    return test.DoRun(run) ? "passed" : "failed";
  } catch (const ZunError& error) {
    return error.caption + " |" + error.text + "|" + error.seed;
  }
}

}  // namespace prompttest
