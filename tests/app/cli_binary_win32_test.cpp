// Arguments that are not valid UTF-16 reach the parser as U+FFFD, both
// through the conversion the entry point uses and through the real program.
// The program runs with loopback targets and a PATH of the fake tools only.
#include <gtest/gtest.h>

#include "app/options.h"
#include "test_support.h"
#include "util/win32_support.h"

namespace velkaro {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";

TEST(CliWin32, UnpairedSurrogatesGiveTheErrorLine) {
    const struct {
        std::wstring arg;
        std::string err;
    } cases[] = {
        {L"-\xD800", "flag provided but not defined: -" + kReplacement + "\n"},
        {L"-x\xDC00y", "flag provided but not defined: -x" + kReplacement + "y\n"},
        {L"-silent=\xDBFF",
         "invalid boolean value \"" + kReplacement + "\" for -silent: parse error\n"},
    };
    for (const auto& c : cases) {
        CommandLine cl = parseCommandLine({win32::toUTF8(c.arg)});
        EXPECT_EQ(cl.exitCode, 2);
        EXPECT_EQ(cl.stderrText, c.err);
        EXPECT_EQ(cl.stdoutText, kHelpText);
    }
    // As a value it is only text.
    CommandLine cl = parseCommandLine({win32::toUTF8(L"-out"), win32::toUTF8(L"r\xD800.yaml")});
    ASSERT_FALSE(cl.exitCode.has_value());
    EXPECT_EQ(cl.options.out, "r" + kReplacement + ".yaml");
}

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::string drain(HANDLE h) {
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}

/// Runs the built program; `args` must hold no double quote or backslash
/// before a quote, as each is simply put in quotes.
Outcome runProgram(const std::vector<std::wstring>& args) {
    std::wstring cmd = L"\"" + test::binaryPath().wstring() + L"\"";
    for (const wchar_t* a :
         {L"-internet-host", L"127.0.0.1", L"-canary", L"localhost", L"-api-hosts", L"localhost",
          L"-resolver-targets", L"127.0.0.1=localhost"})
        cmd += L" \"" + std::wstring(a) + L"\"";
    for (const auto& a : args) cmd += L" \"" + a + L"\"";

    // The environment block: PATH holds only the fake tools.
    std::wstring envBlock;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += wcslen(e) + 1)
            if (_wcsnicmp(e, L"PATH=", 5) != 0) envBlock.append(e).push_back(L'\0');
        FreeEnvironmentStringsW(env);
    }
    envBlock += L"PATH=" + (test::binaryPath().parent_path() / "fakebin").wstring();
    envBlock.push_back(L'\0');
    envBlock.push_back(L'\0');

    Outcome r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &sa, 1 << 16) ||
        !CreatePipe(&errRead, &errWrite, &sa, 1 << 16)) {
        ADD_FAILURE() << "CreatePipe failed";
        return r;
    }
    win32::ScopedHandle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        envBlock.data(), nullptr, &si, &pi)) {
        ADD_FAILURE() << "CreateProcessW: " << win32::errorMessage(GetLastError());
        return r;
    }
    win32::ScopedHandle process(pi.hProcess), thread(pi.hThread);
    outW.reset();
    errW.reset();
    // Help and error output fit in the pipe buffers, so waiting first cannot block the child.
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "program did not end";
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    r.out = drain(outRead);
    r.err = drain(errRead);
    return r;
}

TEST(CliWin32, BinaryExitCodesAndStreams) {
    const struct {
        std::vector<std::wstring> args;
        DWORD exitCode;
        std::string err;
    } cases[] = {
        {{L"/?"}, 0, ""},
        {{L" /H "}, 0, ""},
        {{L"-help"}, 0, ""},
        {{L"-m"}, 2, "flag provided but not defined: -m\n"},
        {{L"-\xD800"}, 2, "flag provided but not defined: -" + kReplacement + "\n"},
        {{L"-out"}, 2, "flag needs an argument: -out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::toUTF8(c.args.front()));
        Outcome r = runProgram(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, kHelpText);  // binary streams: no CR added
    }
}

}  // namespace
}  // namespace velkaro
