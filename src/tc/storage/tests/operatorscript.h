// For the tests: an operator who answers the tests' questions from a script, recording each question,
// through a component installed as the current one for the fixture's life.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/stringutils.h"
#include "common/xmlobject.h"
#include "tc/framework/component/testcomponent.h"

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
    // A canceled run does not wait for its question: a prompt thread may still be answering through this
    // operator, which stays until it has left.
    ~Operator() {
        {
            std::lock_guard<std::mutex> hold(guard());
            current() = nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answering.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        currentTestComponent = previous;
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
    static std::mutex& guard() {
        static std::mutex m;
        return m;
    }
    static Operator* enter() {
        std::lock_guard<std::mutex> hold(guard());
        Operator* self = current();
        if (self) ++self->answering;
        return self;
    }
    static char* answer(const char* text) {
        if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
        Operator* self = enter();
        if (!self) return nullptr;
        struct Leave {
            Operator* self;
            ~Leave() { --self->answering; }
        } leave{self};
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
    std::atomic<int> answering{0};
    ScriptComponent component;
    TestComponent* previous = nullptr;
};

}  // namespace operatorscript
