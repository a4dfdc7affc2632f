// For the tests: the operator at a component's prompts, in process. Every question (its text and buttons)
// is kept; each is answered, in this order, by the text typed for it, the button scripted for it, the
// answerer, else `unscripted`. The operator's component is the current one for the fixture's life.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/run/test.h"

namespace operatorfixture {

struct Question {
    std::string text;
    std::vector<std::string> buttons;
    // The index of the button of this caption, -1 when the question has none.
    int button(const std::string& caption) const {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == caption) return static_cast<int>(i);
        return -1;
    }
};

// A component that only carries the prompts, for tests that need no component of their own.
class ScriptComponent : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "ScriptComponent"; }
    Persistent* Clone() const override { return new ScriptComponent(*this); }
    std::string Catalog() override { return "<catalog/>"; }
    std::string ID() override { return "<id/>"; }
};

class Operator {
public:
    using Answerer = std::function<int(const Question&)>;

    explicit Operator(Answerer answerer = {}) : Operator(std::make_unique<ScriptComponent>(), std::move(answerer)) {}
    // Asks through a component of the caller's kind (a component's own units, catalog or lookups).
    explicit Operator(std::unique_ptr<TestComponent> component, Answerer answerer = {})
        : Operator(*component, std::move(answerer)) {
        own = std::move(component);
    }
    Operator(TestComponent& component, Answerer answerer_ = {}) : answerer(std::move(answerer_)) {
        component.SetCallback(&reply);
        previous = currentTestComponent;
        currentTestComponent = &component;
        std::lock_guard<std::mutex> hold(guard());
        current() = this;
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

    // The index of the button pressed for each question in turn.
    std::vector<int> answers;
    // The text typed for each question in turn, where one is given (in place of the button).
    std::vector<std::optional<std::string>> texts;
    // Answers the questions past the scripted ones, when set.
    Answerer answerer;
    // The answer to a question past the script and without an answerer.
    std::string unscripted = "0";
    // A test that keeps asking would never end: past this many questions the last button, and a failure.
    std::size_t maxQuestions = 200;
    // Runs when a question arrives, before it is answered (the operator's look or act at the prompt).
    std::function<void()> onQuestion;

    // The text of each question (trimmed) and each question's buttons.
    std::vector<std::string> questions;
    std::vector<std::vector<std::string>> buttons;

    void type(const std::vector<std::string>& typed) { texts.assign(typed.begin(), typed.end()); }
    std::vector<Question> asked() const {
        std::vector<Question> all;
        for (std::size_t i = 0; i < questions.size(); ++i) all.push_back({questions[i], buttons[i]});
        return all;
    }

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
    static char* reply(const char* text) {
        if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
        Operator* self = enter();
        if (!self) return nullptr;
        struct Leave {
            Operator* self;
            ~Leave() { --self->answering; }
        } leave{self};
        const XmlObject prompt{std::string(text)};
        Question question{trimString(prompt.getText()), {}};
        for (const XmlObject* option : prompt.selectNodes("option", ""))
            question.buttons.push_back(option->getAttribute("caption", ""));
        self->questions.push_back(question.text);
        self->buttons.push_back(question.buttons);
        if (self->onQuestion) self->onQuestion();
        const std::size_t index = self->questions.size() - 1;
        std::string value;
        if (index >= self->maxQuestions) {
            ADD_FAILURE() << "question " << index + 1 << ": " << question.text;
            value = std::to_string(static_cast<int>(question.buttons.size()) - 1);
        } else if (index < self->texts.size() && self->texts[index]) {
            value = *self->texts[index];
        } else if (index < self->answers.size()) {
            value = std::to_string(self->answers[index]);
        } else if (self->answerer) {
            value = std::to_string(self->answerer(question));
        } else {
            value = self->unscripted;
        }
        XmlObject element("<diagPromptReply/>");
        element.setStringAttribute("value", value);
        const std::string document = element.toString();
        char* copy = static_cast<char*>(std::malloc(document.size() + 1));
        std::memcpy(copy, document.c_str(), document.size() + 1);
        return copy;
    }

    std::atomic<int> answering{0};
    std::unique_ptr<TestComponent> own;
    TestComponent* previous = nullptr;
};

// A run of the test with one try: "passed", "canceled", or the error's caption.
inline std::string outcomeOf(::Test& test, const std::string& attributes = "") {
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    const XmlObject result(test.Run(command));
    const std::string state = result.getAttribute("currentState", "");
    if (state != "failed") return state;
    const XmlObject* error = result.selectNode("error", "");
    return error ? error->getAttribute("caption", "") : "failed without an error";
}

}  // namespace operatorfixture
