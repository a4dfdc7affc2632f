// For the tests: an operator who answers the tests' questions from a script, recording each question,
// through a component installed as the current one for the fixture's life.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/stringutils.h"
#include "common/xmlobject.h"
#include "tc/framework/testcomponent.h"

namespace operatorscript {

class ScriptComponent : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "ScriptComponent"; }
    Persistent* Clone() const override { return new ScriptComponent(*this); }
    std::string Catalog() override { return "<catalog/>"; }
    std::string ID() override { return "<id/>"; }
};

struct Operator {
    Operator() {
        current() = this;
        component.SetCallback(&answer);
        previous = currentTestComponent;
        currentTestComponent = &component;
    }
    ~Operator() {
        currentTestComponent = previous;
        current() = nullptr;
    }
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    // The index of the button pressed for each question in turn; 0 once the script is used up.
    std::vector<int> answers;
    // The text typed for each question in turn, where one is given (in place of the button's index; plain
    // text, written as it stands; empty: the index).
    std::vector<std::string> texts;
    // The text of each question (without the try's suffix).
    std::vector<std::string> questions;
    // Each question's buttons.
    std::vector<std::vector<std::string>> buttons;
    // Runs when a question arrives, before it is answered.
    std::function<void()> onQuestion;

private:
    static Operator*& current() {
        static Operator* instance = nullptr;
        return instance;
    }
    static char* answer(const char* text) {
        Operator* self = current();
        if (!self || std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
        XmlObject question{std::string(text)};
        self->questions.push_back(trimString(question.getText()));
        std::vector<std::string> labels;
        for (const XmlObject* option : question.selectNodes("option")) labels.push_back(option->getAttribute("caption"));
        self->buttons.push_back(labels);
        if (self->onQuestion) self->onQuestion();
        size_t index = self->questions.size() - 1;
        int pressed = index < self->answers.size() ? self->answers[index] : 0;
        // A test that keeps asking would never end: the last button, once too many questions came.
        if (index >= maxQuestions) {
            ADD_FAILURE() << "question " << index + 1 << ": " << self->questions.back();
            pressed = static_cast<int>(labels.size()) - 1;
        }
        const std::string value =
            index < self->texts.size() && !self->texts[index].empty() ? self->texts[index] : std::to_string(pressed);
        std::string reply = "<reply value=\"" + value + "\"/>";
        char* copy = static_cast<char*>(std::malloc(reply.size() + 1));
        std::memcpy(copy, reply.c_str(), reply.size() + 1);
        return copy;
    }

    static constexpr size_t maxQuestions = 20;
    ScriptComponent component;
    TestComponent* previous = nullptr;
};

}  // namespace operatorscript
