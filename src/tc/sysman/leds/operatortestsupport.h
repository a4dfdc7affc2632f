// An operator for the interactive LED tests: every question (with its buttons) is kept, and answered by
// the test's answerer, which may look at the simulated lights or press a UID button first, as an
// operator does before "Done".
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "tc/framework/component/framework.h"

namespace ledtest {

struct Question {
  std::string text;
  std::vector<std::string> buttons;
};

class Operator {
 public:
  using Answerer = std::function<int(const Question&)>;
  Operator(TestComponent& component, Answerer answerer) : previous_(currentTestComponent) {
    state() = {std::move(answerer), {}};
    component.SetCallback(&reply);
    currentTestComponent = &component;
  }
  ~Operator() {
    currentTestComponent = previous_;
    state() = {};
  }
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  std::vector<Question> questions() const { return state().asked; }
  // The index of a button by its caption, -1 when the question has none.
  static int button(const Question& q, const std::string& caption) {
    for (std::size_t i = 0; i < q.buttons.size(); ++i)
      if (q.buttons[i] == caption) return static_cast<int>(i);
    return -1;
  }

 private:
  struct State {
    Answerer answerer;
    std::vector<Question> asked;
  };
  static State& state() {
    static State s;
    return s;
  }
  static char* reply(const char* text) {
    if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
    const XmlObject prompt{std::string(text)};
    Question question{prompt.getText(), {}};
    question.text.erase(question.text.find_last_not_of(" \n") + 1);
    for (const XmlObject* option : prompt.selectNodes("option", ""))
      question.buttons.push_back(option->getAttribute("caption", ""));
    state().asked.push_back(question);
    const int button = state().answerer ? state().answerer(question) : -1;
    const std::string answer = "<diagPromptReply value='" + std::to_string(button) + "'/>";
    char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
    std::memcpy(copy, answer.c_str(), answer.size() + 1);
    return copy;
  }

  TestComponent* previous_;
};

}  // namespace ledtest
