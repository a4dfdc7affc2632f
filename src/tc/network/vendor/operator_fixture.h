// An operator for the network component's interactive tests: every question (its text and buttons) is
// kept and answered by the test's function with a button number.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "tc/network/component/networktestcomponent.h"

namespace nicoperator {

struct Question {
    std::string text;
    std::vector<std::string> buttons;
};

class Operator {
public:
    using Answer = std::function<int(const Question&)>;
    explicit Operator(Answer answer) : previous(currentTestComponent) {
        Answerer() = std::move(answer);
        Asked().clear();
        component.SetCallback(&Reply);
        currentTestComponent = &component;
    }
    ~Operator() {
        currentTestComponent = previous;
        Answerer() = {};
    }
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;
    const std::vector<Question>& Questions() const { return Asked(); }

private:
    static Answer& Answerer() {
        static Answer a;
        return a;
    }
    static std::vector<Question>& Asked() {
        static std::vector<Question> q;
        return q;
    }
    static char* Reply(const char* text) {
        if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
        XmlObject prompt{std::string(text)};
        Question question{prompt.getText(), {}};
        question.text.erase(question.text.find_last_not_of(" \n") + 1);
        for (const XmlObject* option : prompt.selectNodes("option", "")) question.buttons.push_back(option->getAttribute("caption", ""));
        Asked().push_back(question);
        int button = Answerer() ? Answerer()(question) : -1;
        std::string answer = "<diagPromptReply value='" + std::to_string(button) + "'/>";
        char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
        std::memcpy(copy, answer.c_str(), answer.size() + 1);
        return copy;
    }

    TestComponent* previous;
    NetworkTestComponent component;
};

}  // namespace nicoperator
