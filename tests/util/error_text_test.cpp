#include "util/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velkaro {
namespace {

struct MarkCase {
    std::string reason;
    std::string text;
};

// The reason is kept byte for byte, whatever it holds.
TEST(ErrorText, MarksTheReasonUnchanged) {
    const MarkCase cases[] = {
        {"access is denied", "error: access is denied"},
        {"", "error: "},
        {" padded ", "error:  padded "},
        {"line one\r\nline two", "error: line one\r\nline two"},
        {"error: twice", "error: error: twice"},
        {"Zugriff verweigert \xC3\xA4 \xFF", "error: Zugriff verweigert \xC3\xA4 \xFF"},
        {std::string("nul\0inside", 10), std::string("error: nul\0inside", 17)},
    };
    for (const MarkCase& c : cases) {
        EXPECT_EQ(errorText(c.reason), c.text);
        EXPECT_TRUE(isErrorText(errorText(c.reason))) << c.text;
    }
}

struct RecognizeCase {
    const char* text;
    bool failure;
};

// Only the exact marker at the very start: a found value that merely mentions
// an error (a hosts file line, a version text) is not taken for a failure.
TEST(ErrorText, RecognizesOnlyTheExactMarkerAtTheStart) {
    const RecognizeCase cases[] = {
        {"error: x", true},
        {"error: ", true},
        {"error: error: x", true},
        {"error:x", false},
        {"error:", false},
        {"error", false},
        {"Error: x", false},
        {"ERROR: x", false},
        {" error: x", false},
        {"\terror: x", false},
        {"127.0.0.1 error: x", false},
        {"no error: x", false},
        {"", false},
    };
    for (const RecognizeCase& c : cases)
        EXPECT_EQ(isErrorText(c.text), c.failure) << '"' << c.text << '"';
}

}  // namespace
}  // namespace velkaro
