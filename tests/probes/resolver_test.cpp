#include "probes/resolver.h"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(ResolveWithCall, RulesAroundThePlatformCall) {
    const struct {
        const char* label;
        std::string name;
        std::vector<std::string> answer;
        std::optional<std::string> failure;
        bool called;
        std::vector<std::string> addresses;
        std::string error;
    } cases[] = {
        {"answer kept in order",
         "localhost",
         {"::1", "127.0.0.1"},
         {},
         true,
         {"::1", "127.0.0.1"},
         ""},
        {"empty answer", "localhost", {}, {}, true, {}, "lookup localhost: no such host"},
        // Whatever the call gathered before it failed is dropped.
        {"failure",
         "localhost",
         {"127.0.0.1"},
         "server failure",
         true,
         {},
         "lookup localhost: server failure"},
        {"failure with an empty reason", "localhost", {}, "", true, {}, "lookup localhost: "},
        {"NUL in the name",
         std::string("local\0host", 10),
         {"127.0.0.1"},
         {},
         false,
         {},
         "lookup " + std::string("local\0host", 10) + ": no such host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool called = false;
        ResolvedHost r = resolveWithCall(c.name, [&](std::vector<std::string>& out) {
            called = true;
            out = c.answer;
            return c.failure;
        });
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(r.addresses, c.addresses);
        EXPECT_EQ(r.error, c.error);
    }
}

}  // namespace
}  // namespace velkaro
