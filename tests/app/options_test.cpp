#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "app/driver.h"

namespace velkaro {
namespace {

constexpr int kRun = -1;  // the command line leads to a run

struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;            // kRun, 0 (help) or 2 (error)
    std::string stderrText;  // for exit 2: the error line
    std::string mode;        // for runs: the effective mode
    bool verbose = false;
    std::string out = "results.yaml";
    bool overwrite = false;
    bool monitor = false;
    bool silent = false;
};

std::string describe(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

TEST(ParseCommandLine, Table) {
    const CommandLineCase cases[] = {
        {{}, kRun, "", "silent"},
        // Slash forms, any letter case; help also when padded with spaces.
        {{"/m"}, kRun, "", "monitor", true},
        {{"/M"}, kRun, "", "monitor", true},
        {{"/MONITOR"}, kRun, "", "monitor", true},
        {{"/Silent"}, kRun, "", "silent"},
        {{" /m"}, kRun, "", "silent"},
        {{"/m "}, kRun, "", "silent"},
        {{" /h "}, 0},
        {{"/?"}, 0},
        {{"/HELP"}, 0},
        {{"\t/Help\n"}, 0},
        // Slash help wins before any option is read, so an error elsewhere is not reported.
        {{"-bogus", "/h"}, 0},
        {{"-out", "/help"}, 0},
        {{"--", "/?"}, 0},
        // Parsing passes over slash forms and stops at the first other
        // non-option; the slash scan sees everything.
        {{"/m", "-overwrite"}, kRun, "", "monitor", true, "results.yaml", true},
        {{"-overwrite", "/m"}, kRun, "", "monitor", true, "results.yaml", true},
        {{"-out", "/m"}, kRun, "", "monitor", true, "/m"},
        {{"/s", "/m"}, kRun, "", "silent"},
        {{"/m", "/s"}, kRun, "", "monitor", true},
        {{"report", "-m"}, kRun, "", "silent"},
        {{"", "-overwrite"}, kRun, "", "silent"},
        // Mode precedence: silent > monitor > slash form > -mode.
        {{"-mode", "monitor", "-silent"},
         kRun,
         "",
         "silent",
         false,
         "results.yaml",
         false,
         false,
         true},
        {{"-monitor", "/s"}, kRun, "", "monitor", true, "results.yaml", false, true},
        {{"/s", "-monitor"}, kRun, "", "monitor", true, "results.yaml", false, true},
        {{"-monitor", "-silent"}, kRun, "", "silent", false, "results.yaml", false, true, true},
        {{"-mode", "silent", "/m"}, kRun, "", "monitor", true},
        {{"-silent=1", "/m"}, kRun, "", "silent", false, "results.yaml", false, false, true},
        {{"-mode", "MONITOR"}, kRun, "", "MONITOR", true},
        {{"-mode=Monitor"}, kRun, "", "Monitor", true},
        {{"-mode", "loud"}, kRun, "", "loud"},
        {{"-mode", "monitor "}, kRun, "", "monitor "},
        {{"-mode", ""}, kRun, "", ""},
        // Booleans take a value only after "=".
        {{"-monitor=false"}, kRun, "", "silent"},
        {{"-monitor", "false"}, kRun, "", "monitor", true, "results.yaml", false, true},
        {{"-monitor", "false", "-overwrite"},
         kRun,
         "",
         "monitor",
         true,
         "results.yaml",
         false,
         true},
        {{"-overwrite", "-overwrite=false"}, kRun, "", "silent"},
        {{"-overwrite=0", "-overwrite"}, kRun, "", "silent", false, "results.yaml", true},
        // Text options: "=" or the next argument, whatever it looks like; last one wins.
        {{"--out=x.yaml"}, kRun, "", "silent", false, "x.yaml"},
        {{"-out=a=b"}, kRun, "", "silent", false, "a=b"},
        {{"-out="}, kRun, "", "silent", false, ""},
        {{"-out", "-overwrite"}, kRun, "", "silent", false, "-overwrite"},
        {{"-out", "--"}, kRun, "", "silent", false, "--"},
        {{"-out", "a", "--out", "b"}, kRun, "", "silent", false, "b"},
        {{"-out", ""}, kRun, "", "silent", false, ""},
        // "--" is consumed and ends the options; "-" alone ends them too.
        {{"--"}, kRun, "", "silent"},
        {{"--", "-overwrite"}, kRun, "", "silent"},
        {{"--", "-bogus"}, kRun, "", "silent"},
        {{"-overwrite", "--", "-m"}, kRun, "", "silent", false, "results.yaml", true},
        {{"--", "/m"}, kRun, "", "monitor", true},
        {{"-"}, kRun, "", "silent"},
        {{"-", "-overwrite"}, kRun, "", "silent"},
        // Help as an option name, with one or two dashes, with or without a value.
        {{"-h"}, 0},
        {{"-help"}, 0},
        {{"--help"}, 0},
        {{"-h=1"}, 0},
        {{"--help=anything"}, 0},
        {{"-overwrite", "-h", "-bogus"}, 0},
        // Errors: one line on standard error, help on standard output, exit 2.
        {{"-m"}, 2, "flag provided but not defined: -m\n"},
        {{"-Monitor"}, 2, "flag provided but not defined: -Monitor\n"},
        {{"--unknown=5"}, 2, "flag provided but not defined: -unknown\n"},
        {{"-out", "x", "-m"}, 2, "flag provided but not defined: -m\n"},
        {{"-H"}, 2, "flag provided but not defined: -H\n"},
        {{"-out"}, 2, "flag needs an argument: -out\n"},
        {{"--mode"}, 2, "flag needs an argument: -mode\n"},
        {{"-overwrite", "-canary"}, 2, "flag needs an argument: -canary\n"},
        {{"-silent=maybe"}, 2, "invalid boolean value \"maybe\" for -silent: parse error\n"},
        {{"--monitor="}, 2, "invalid boolean value \"\" for -monitor: parse error\n"},
        {{"-overwrite=a\"b\\c\n"},
         2,
         "invalid boolean value \"a\\\"b\\\\c\\n\" for -overwrite: parse error\n"},
        {{"---x"}, 2, "bad flag syntax: ---x\n"},
        {{"-=x"}, 2, "bad flag syntax: -=x\n"},
        {{"--=x"}, 2, "bad flag syntax: --=x\n"},
        {{"---"}, 2, "bad flag syntax: ---\n"},
        {{"-="}, 2, "bad flag syntax: -=\n"},
        // The first problem ends parsing: a later help option is not reached.
        {{"-m", "-h"}, 2, "flag provided but not defined: -m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        CommandLine cl = parseCommandLine(c.args);
        if (c.exitCode == kRun) {
            EXPECT_FALSE(cl.exitCode.has_value());
            EXPECT_EQ(cl.stdoutText, "");
            EXPECT_EQ(cl.stderrText, "");
            EXPECT_EQ(cl.mode, c.mode);
            EXPECT_EQ(cl.verbose, c.verbose);
            EXPECT_EQ(cl.options.out, c.out);
            EXPECT_EQ(cl.options.overwrite, c.overwrite);
            EXPECT_EQ(cl.options.monitor, c.monitor);
            EXPECT_EQ(cl.options.silent, c.silent);
        } else {
            ASSERT_TRUE(cl.exitCode.has_value());
            EXPECT_EQ(*cl.exitCode, c.exitCode);
            EXPECT_EQ(cl.stdoutText, kHelpText);
            EXPECT_EQ(cl.stderrText, c.stderrText);
        }
    }
}

// A slash mode form is not an option, but the options go on after it: the
// first command of the README is "/m", and what is added after it must count.
TEST(ParseCommandLine, SlashFormsDoNotEndTheOptions) {
    const auto with = [](auto change) {
        Options o = defaultOptions();
        change(o);
        return o;
    };
    const Options defaults = defaultOptions();
    const struct {
        std::vector<std::string> args;
        int exitCode;  // kRun, 0 (help) or 2 (error)
        std::string stderrText;
        std::string mode;
        Options options;
    } cases[] = {
        {{"/m", "-out", "X"}, kRun, "", "monitor", with([](Options& o) { o.out = "X"; })},
        {{"-out", "X", "/m"}, kRun, "", "monitor", with([](Options& o) { o.out = "X"; })},
        {{"/m", "-out", "D:\\wanted.yaml", "-overwrite"}, kRun, "", "monitor", with([](Options& o) {
             o.out = "D:\\wanted.yaml";
             o.overwrite = true;
         })},
        {{"/s", "-monitor"}, kRun, "", "monitor", with([](Options& o) { o.monitor = true; })},
        {{"/m", "-silent"}, kRun, "", "silent", with([](Options& o) { o.silent = true; })},
        {{"/M", "-overwrite"}, kRun, "", "monitor", with([](Options& o) { o.overwrite = true; })},
        {{"/Silent", "/MONITOR", "-out", "X"}, kRun, "", "silent", with([](Options& o) {
             o.out = "X";
         })},
        // The loopback overrides of a developer who puts /m first are read.
        {{"/m", "-internet-host", "127.0.0.1", "-canary", "localhost", "-api-hosts", "localhost",
          "-resolver-targets", "127.0.0.1=localhost"},
         kRun,
         "",
         "monitor",
         with([](Options& o) {
             o.internetHost = "127.0.0.1";
             o.canary = "localhost";
             o.apiHosts = "localhost";
             o.resolverTargets = "127.0.0.1=localhost";
         })},
        // A value that looks like a slash form is still the option's value.
        {{"-out", "/m", "-overwrite"}, kRun, "", "monitor", with([](Options& o) {
             o.out = "/m";
             o.overwrite = true;
         })},
        {{"-monitor", "/s", "-out", "X"}, kRun, "", "monitor", with([](Options& o) {
             o.monitor = true;
             o.out = "X";
         })},
        // Every other stop is where it was.
        {{"/m", "extra", "-out", "X"}, kRun, "", "monitor", defaults},
        {{"/m", "-", "-out", "X"}, kRun, "", "monitor", defaults},
        {{"/m", "--", "-out", "X"}, kRun, "", "monitor", defaults},
        {{"/m ", "-out", "X"}, kRun, "", "silent", defaults},  // not a slash form: a word
        {{" /m", "-out", "X"}, kRun, "", "silent", defaults},
        {{"/mon", "-out", "X"}, kRun, "", "silent", defaults},
        {{"m", "-out", "X"}, kRun, "", "silent", defaults},
        // An error after a slash form is the same error as without it.
        {{"/m", "-bogus"}, 2, "flag provided but not defined: -bogus\n"},
        {{"-bogus"}, 2, "flag provided but not defined: -bogus\n"},
        {{"/s", "-out"}, 2, "flag needs an argument: -out\n"},
        {{"/m", "-overwrite=maybe"},
         2,
         "invalid boolean value \"maybe\" for -overwrite: parse error\n"},
        {{"/m", "---"}, 2, "bad flag syntax: ---\n"},
        {{"/m", "-h"}, 0},
        {{"/m", "-bogus", "/h"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        CommandLine cl = parseCommandLine(c.args);
        if (c.exitCode == kRun) {
            ASSERT_FALSE(cl.exitCode.has_value()) << cl.stderrText;
            EXPECT_EQ(cl.mode, c.mode);
            EXPECT_TRUE(cl.options == c.options) << "out=" << cl.options.out;
        } else {
            ASSERT_TRUE(cl.exitCode.has_value());
            EXPECT_EQ(*cl.exitCode, c.exitCode);
            EXPECT_EQ(cl.stdoutText, kHelpText);
            EXPECT_EQ(cl.stderrText, c.stderrText);
        }
    }
}

TEST(ParseCommandLine, BooleanValueWords) {
    const struct {
        std::string value;
        std::optional<bool> expected;  // nullopt: rejected with exit 2
    } cases[] = {
        {"1", true},      {"t", true},      {"T", true},   {"TRUE", true}, {"true", true},
        {"True", true},   {"0", false},     {"f", false},  {"F", false},   {"FALSE", false},
        {"false", false}, {"False", false}, {"tRUE", {}},  {"yes", {}},    {"on", {}},
        {"2", {}},        {" true", {}},    {"true ", {}}, {"", {}},       {"01", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        // Start from true so that a false value is seen to take effect.
        CommandLine cl = parseCommandLine({"-overwrite", "-overwrite=" + c.value});
        if (c.expected) {
            EXPECT_FALSE(cl.exitCode.has_value());
            EXPECT_EQ(cl.options.overwrite, *c.expected);
        } else {
            EXPECT_EQ(cl.exitCode, 2);
            EXPECT_TRUE(cl.stderrText.starts_with("invalid boolean value \"")) << cl.stderrText;
        }
    }
}

TEST(ParseCommandLine, EveryTextOptionIsSet) {
    CommandLine cl = parseCommandLine({"-out", "o", "-canary=c", "--agent-process", "p",
                                       "-agent-dir=d", "-internet-host", "i", "-api-hosts", "a",
                                       "--resolver-targets=r", "-mode", "m"});
    ASSERT_FALSE(cl.exitCode.has_value());
    const Options& o = cl.options;
    EXPECT_EQ(o.out, "o");
    EXPECT_EQ(o.canary, "c");
    EXPECT_EQ(o.agentProcess, "p");
    EXPECT_EQ(o.agentDir, "d");
    EXPECT_EQ(o.internetHost, "i");
    EXPECT_EQ(o.apiHosts, "a");
    EXPECT_EQ(o.resolverTargets, "r");
    EXPECT_EQ(o.mode, "m");
}

TEST(ParseCommandLine, DefaultsWithoutArguments) {
    CommandLine cl = parseCommandLine({});
    const Options& o = cl.options;
    EXPECT_EQ(o.out, "results.yaml");
    EXPECT_EQ(o.agentProcess, "quellbox.exe");
    EXPECT_EQ(o.agentDir, "C:\\Program Files\\Velkaro\\Quellbox");
    EXPECT_EQ(o.internetHost, "8.8.8.8");
    EXPECT_EQ(o.mode, "silent");
    // The deployment's hosts: set, and shaped as the stages expect them.
    EXPECT_EQ(o.canary, defaultOptions().canary);
    EXPECT_NE(o.canary.find('.'), std::string::npos);
    EXPECT_EQ(std::count(o.apiHosts.begin(), o.apiHosts.end(), ','), 2) << o.apiHosts;
    EXPECT_EQ(std::count(o.resolverTargets.begin(), o.resolverTargets.end(), ','), 1);
    EXPECT_EQ(std::count(o.resolverTargets.begin(), o.resolverTargets.end(), '='), 2);
}

TEST(SlashForms, HelpTrimsButModeDoesNot) {
    const struct {
        std::vector<std::string> args;
        bool help;
        std::string mode;
    } cases[] = {
        {{}, false, ""},
        {{"/h"}, true, ""},
        {{"  /H\t"}, true, ""},
        {{"/hh"}, false, ""},
        {{"-/h"}, false, ""},
        {{"x", "/monitor"}, false, "monitor"},
        {{"/s", "/m"}, false, "silent"},
        {{" /s", "/m"}, false, "monitor"},
        {{"/silent "}, false, ""},
        {{"/mon"}, false, ""},
        {{"m"}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(hasSlashHelp(c.args), c.help);
        EXPECT_EQ(detectSlashMode(c.args), c.mode);
    }
}

// The boolean error line shows the value so that what cannot be seen can be told apart.
TEST(ParseCommandLine, BooleanErrorLineQuotesTheValue) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"a\"b", "\"a\\\"b\""},
        {"C:\\x", "\"C:\\\\x\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable: kept
        {"\xff\xfe", "\"\\xff\\xfe\""},      // not UTF-8: one escape per byte
        {"a\xc3", "\"a\\xc3\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate
        {"\xc2\xa0", "\"\\u00a0\""},
        {"\xe2\x80\xae", "\"\\u202e\""},  // right-to-left override
        {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        CommandLine cl = parseCommandLine({"-monitor=" + c.value});
        EXPECT_EQ(cl.exitCode, 2);
        EXPECT_EQ(cl.stderrText,
                  "invalid boolean value " + c.quoted + " for -monitor: parse error\n");
    }
}

// Any bytes at all give a run, help or one defined error line; never a crash
// (the sanitizer build turns memory faults into failures here).
TEST(ParseCommandLine, ArbitraryBytesNeverCrash) {
    std::mt19937 rng(20261214);
    const std::string alphabet = "-=/ ?hmsoutHMS\x80\xff\xc3\t\n\"\\";
    const std::vector<std::string> names = {"out", "monitor", "silent", "overwrite", "mode",
                                            "h",   "help",    "x",      ""};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> args(rng() % 5);
        for (auto& a : args) {
            size_t len = rng() % 8;
            if (rng() % 3 == 0) a = std::string(rng() % 3, '-') + names[rng() % names.size()];
            for (size_t k = 0; k < len; ++k) {
                if (rng() % 2)
                    a += alphabet[rng() % alphabet.size()];
                else
                    a += static_cast<char>(rng() % 256);
            }
        }
        SCOPED_TRACE(describe(args));
        CommandLine cl = parseCommandLine(args);
        if (!cl.exitCode) {
            EXPECT_EQ(cl.stdoutText + cl.stderrText, "");
            continue;
        }
        EXPECT_EQ(cl.stdoutText, kHelpText);
        if (*cl.exitCode == 0) {
            EXPECT_EQ(cl.stderrText, "");
            continue;
        }
        ASSERT_EQ(*cl.exitCode, 2);
        const std::string& e = cl.stderrText;
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back(), '\n');
        bool known = e.starts_with("flag provided but not defined: -") ||
                     e.starts_with("bad flag syntax: -") ||
                     e.starts_with("flag needs an argument: -") ||
                     (e.starts_with("invalid boolean value \"") && e.ends_with(": parse error\n"));
        EXPECT_TRUE(known) << e;
    }
}

TEST(VelkarodiagMain, HelpAndErrorsEndBeforeAnyStage) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, ""},
        {{"/?", "-internet-host"}, 0, ""},
        {{"-internet-host"}, 2, "flag needs an argument: -internet-host\n"},
        {{"-silent=maybe"}, 2, "invalid boolean value \"maybe\" for -silent: parse error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        std::ostringstream out, err;
        EXPECT_EQ(velkarodiagMain(c.args, out, err), c.exitCode);
        EXPECT_EQ(out.str(), kHelpText);
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
}  // namespace velkaro
