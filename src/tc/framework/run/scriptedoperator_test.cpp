/*
 * Checks the scripted operator by sending diagPrompt documents straight through the current
 * component, with no test run behind them. One case walks through the order in which an answer is
 * chosen, the other reaches the limit on the number of questions.
 */
#include "tc/framework/run/scriptedoperator.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "common/xml/xmlobject.h"

namespace {

// Text and buttons are pasted in as markup, so callers have to pass well-formed XML.
std::string ask(const std::string& text, const std::string& buttons) {
    const std::string reply =
        currentTestComponent->SendCallback("<diagPrompt type='button'>" + text + buttons + "</diagPrompt>");
    return XmlObject(reply).getAttribute("value");
}

const char* const yesNo = "<option caption='Yes'/><option caption='No'/>";

TEST(ScriptedOperator, AnswersByTextThenButtonThenAnswererThenUnscripted) {
    TestComponent* before = currentTestComponent;
    {
        operatorfixture::Operator op([](const operatorfixture::Question& q) { return q.button("No"); });
        // Both lists are indexed by question: the first takes its text over the 5, the second has
        // no text and takes the 1, the third takes its empty text over the 4.
        op.texts = {std::string("a & 'b'"), std::nullopt, std::string()};
        op.answers = {5, 1, 4};
        op.unscripted = "";
        EXPECT_NE(currentTestComponent, before);
        // A typed text goes back as it stands, even with the characters XML escapes, and even empty.
        EXPECT_EQ(ask("Name it", yesNo), "a & 'b'");
        EXPECT_EQ(ask("Which", yesNo), "1");
        EXPECT_EQ(ask("Typed nothing", yesNo), "");
        // Past the scripted buttons: the answerer, with the question as asked.
        EXPECT_EQ(ask("  Right?\n  ", yesNo), "1");
        op.answerer = nullptr;
        EXPECT_EQ(ask("Nobody", yesNo), "");
        ASSERT_EQ(op.asked().size(), 5u);
        EXPECT_EQ(op.asked()[3].text, "Right?");
        EXPECT_EQ(op.asked()[3].buttons, (std::vector<std::string>{"Yes", "No"}));
        // Not a question: nothing to answer.
        EXPECT_TRUE(currentTestComponent->SendCallback("<diagEvent caption='x'/>").empty());
    }
    EXPECT_EQ(currentTestComponent, before);
}

TEST(ScriptedOperator, ATestThatKeepsAskingGetsTheLastButtonAndAFailure) {
    operatorfixture::Operator op;
    op.maxQuestions = 1;
    EXPECT_EQ(ask("First", yesNo), "0");
    std::string answer;
    // The macro catches the failure that the operator raises and fails if there is none. The
    // answer is the last of two buttons, index 2 - 1 = 1.
    EXPECT_NONFATAL_FAILURE(answer = ask("Again", yesNo), "question 2: Again");
    EXPECT_EQ(answer, "1");
}

}  // namespace
