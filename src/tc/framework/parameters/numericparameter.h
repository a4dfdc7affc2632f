// The numeric parameter kind: an integer with a default, a minimum and a maximum, whose text may be a
// small expression (MAX/2, 64K, (MAX-MIN)/4, 0x200). Instantiated for int (time-outs, counts) and for
// unsigned 64-bit values (block addresses and counts). Arithmetic wraps in the value type.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/utilities/stringtokenizer.h"

template <class T>
class NumericParameter : public Parameter {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, uint64_t>, "int or uint64_t");

public:
    void Init(const std::string& name, const std::string& caption, const std::string& description, T defaultValue,
              T minimum, T maximum) {
        SetText(name, caption, description);
        defaultVal = defaultValue;
        defaultText = std::to_string(defaultValue);
        minimumVal = minimum;
        maximumVal = maximum;
    }
    // The unsigned 64-bit kind also starts from texts: each evaluated (the limits first, so the default
    // may name MAX or MIN), the default text kept as written.
    void Init(const std::string& name, const std::string& caption, const std::string& description,
              const std::string& defaultValueText, const std::string& minimumText, const std::string& maximumText)
        requires std::is_same_v<T, uint64_t>
    {
        SetText(name, caption, description);
        minimumVal = 0;
        maximumVal = 0;
        minimumVal = EvaluateExpression(minimumText);
        maximumVal = EvaluateExpression(maximumText);
        defaultVal = EvaluateExpression(defaultValueText);
        defaultText = defaultValueText;
    }
    T GetValue() const { return value; }
    T GetMinimum() const { return minimumVal; }
    T GetMaximum() const { return maximumVal; }

    std::string GetDefaultValueString() const override { return defaultText; }
    std::string GetTypeName() const override { return "int"; }
    const char* GetClassName() const override { return "NumericParameter < T >"; }
    Persistent* Clone() const override { return new NumericParameter(*this); }
    void Assign(const Persistent& other) override { assignSameClass(this, other); }

    XmlObject ToXml() const override {
        XmlObject element = Parameter::ToXml();
        element.setStringAttribute("min", std::to_string(minimumVal));
        element.setStringAttribute("max", std::to_string(maximumVal));
        return element;
    }

    void SetValue(const std::string& text) override {
        if (text.empty()) {
            value = defaultVal;
            return;
        }
        value = EvaluateExpression(text);
        bool rejected = (value == 0 && text != "0") || value < minimumVal ||
                        (minimumVal < maximumVal && value > maximumVal);
        if (rejected)
            throw FrontendError(parameterRangeCaption, "You entered " + text + ", please enter a value between " +
                                                           std::to_string(minimumVal) + " and " +
                                                           std::to_string(maximumVal));
    }

    T EvaluateExpression(const std::string& text) const { return Evaluate(text, 0); }

    T EvaluateTerm(const std::string& term, StringTokenizer& tokenizer) const { return Term(term, tokenizer, 0); }

    void Serialize(ptstream& stream, bool storing, int32_t version) override {
        Parameter::Serialize(stream, storing, version);
        if (storing) {
            optstream& out = stream.output();
            for (T field : {value, defaultVal, minimumVal, maximumVal}) {
                if constexpr (std::is_same_v<T, int>)
                    out.writeInt32(field);
                else
                    out.writeUInt64(field);
            }
            out.writeString(defaultText);
        } else {
            iptstream& in = stream.input();
            for (T* field : {&value, &defaultVal, &minimumVal, &maximumVal}) {
                if constexpr (std::is_same_v<T, int>)
                    *field = in.readInt32();
                else
                    *field = in.readUInt64();
            }
            in.readString(defaultText);
        }
    }

private:
    // Parentheses nest by recursion; a hostile text must not exhaust the stack.
    static constexpr int maxNesting = 200;
    using U = std::make_unsigned_t<T>;

    static T add(T a, T b) { return static_cast<T>(static_cast<U>(a) + static_cast<U>(b)); }
    static T sub(T a, T b) { return static_cast<T>(static_cast<U>(a) - static_cast<U>(b)); }
    static T mul(T a, T b) { return static_cast<T>(static_cast<U>(a) * static_cast<U>(b)); }
    static T div(T a, T b) {
        if (b == 0) throw FrontendError(parameterRangeCaption, "Please don't divide by zero.");
        if constexpr (std::is_signed_v<T>) {
            // The one quotient int cannot hold wraps, as the other operations do.
            if (a == std::numeric_limits<T>::min() && b == -1) return a;
        }
        return a / b;
    }

    static void malformed() {
        throw FrontendError(parameterRangeCaption, "Malformed expression, Check your parenthesis.");
    }

    T Evaluate(const std::string& text, int depth) const {
        if (depth > maxNesting) malformed();
        if (text.empty()) return 0;
        std::string compact;
        for (char c : text)
            if (c != ' ') compact += c;
        StringTokenizer tokenizer(compact, "+-*/");
        if (!tokenizer.HasMoreTokens()) return 0;
        T sum = 0;
        char addOperator = '+';
        T product = Term(tokenizer.NextToken(), tokenizer, depth);
        char op = static_cast<char>(tokenizer.LastDelimiter());
        while (op != 0 && tokenizer.HasMoreTokens()) {
            T term = Term(tokenizer.NextToken(), tokenizer, depth);
            char next = static_cast<char>(tokenizer.LastDelimiter());
            if (op == '*') {
                product = mul(product, term);
            } else if (op == '/') {
                product = div(product, term);
            } else {
                sum = addOperator == '+' ? add(sum, product) : sub(sum, product);
                addOperator = op;
                product = term;
            }
            op = next;
        }
        return addOperator == '+' ? add(sum, product) : sub(sum, product);
    }

    T Term(const std::string& term, StringTokenizer& tokenizer, int depth) const {
        if (!term.empty() && term[0] == '(') {
            int level = 1;
            std::string collected = term.substr(1);
            std::string last = collected;
            for (;;) {
                for (std::size_t i = 0; i < last.size() && last[i] == '('; ++i) ++level;
                for (std::size_t i = last.size(); i > 0 && last[i - 1] == ')'; --i) --level;
                if (level <= 0) break;
                if (!tokenizer.HasMoreTokens()) malformed();
                char op = static_cast<char>(tokenizer.LastDelimiter());
                last = tokenizer.NextToken();
                if (op) collected += op;
                collected += last;
            }
            if (!collected.empty()) collected.pop_back();
            return Evaluate(collected, depth + 1);
        }
        if (term == "MAX") return maximumVal;
        if (term == "MIN") return minimumVal;
        if (!term.empty()) {
            char suffix = term.back();
            T factor = suffix == 'G' ? T(1073741824) : suffix == 'M' ? T(1048576) : suffix == 'K' ? T(1024) : T(0);
            if (factor != 0) return mul(ReadNumber(term.substr(0, term.size() - 1), 10), factor);
        }
        if (term.compare(0, 2, "0x") == 0) return ReadNumber(term.substr(2), 16);
        return ReadNumber(term, 10);
    }

    // The longest leading number of the text; 0 when there is none or it does not fit T.
    static T ReadNumber(const std::string& text, int base) {
        U result = 0;
        bool any = false;
        for (char c : text) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            any = true;
            if (result > (static_cast<U>(std::numeric_limits<T>::max()) - static_cast<U>(digit)) / static_cast<U>(base))
                return 0;
            result = result * static_cast<U>(base) + static_cast<U>(digit);
        }
        return any ? static_cast<T>(result) : T(0);
    }

    T value = 0;
    T defaultVal = 0;
    T minimumVal = 0;
    T maximumVal = 0;
    std::string defaultText = "0";
};
