#include <gtest/gtest.h>

#include "host/proxy.h"

namespace velkaro {
namespace {

TEST(RedactProxyCredentials, Table) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        // With and without a scheme.
        {"http://user:secret@proxy:3128", "http://user:****@proxy:3128"},
        {"user:secret@proxy:3128", "user:****@proxy:3128"},
        {"socks5h://u:p@10.0.0.1:1080/", "socks5h://u:****@10.0.0.1:1080/"},
        {"HTTPS://u:p@[2001:db8::1]:443", "HTTPS://u:****@[2001:db8::1]:443"},
        // Whatever the password holds, from the user's colon to the last "@".
        {"http://bob:s3cr/et@proxy.corp:3128", "http://bob:****@proxy.corp:3128"},
        {"http://bob:pa,ss@proxy.corp:3128", "http://bob:****@proxy.corp:3128"},
        {"http://bob:pa;ss@proxy.corp:3128", "http://bob:****@proxy.corp:3128"},
        {"http://bob:pa ss@proxy.corp:3128", "http://bob:****@proxy.corp:3128"},
        {"http://user:pa:ss@proxy:3128", "http://user:****@proxy:3128"},
        {"http://user:p@ss@proxy:3128", "http://user:****@proxy:3128"},
        {"http://us%40er:p@ss:w@rd@proxy", "http://us%40er:****@proxy"},
        {"http://bob:50%25 off@proxy", "http://bob:****@proxy"},
        {"http://bob:p\xc3\xa4ss\xe2\x82\xac@proxy", "http://bob:****@proxy"},
        {"http://bob:a://b@proxy", "http://bob:****@proxy"},
        {"http://bob:\r\n@proxy", "http://bob:****@proxy"},
        // A word before "://" that is no proxy scheme may be a user whose
        // password begins with "//".
        {"bob://secret@proxy", "bob:****@proxy"},
        // Several proxies in one value: the user of the first keeps its name,
        // everything up to the last "@" goes, since a password could hold the rest.
        {"http=a:x@p1:80;https=b:y@p2:443", "http=a:****@p2:443"},
        {"http://a:x@p1:80, http://b:y@p2:80", "http://a:****@p2:80"},
        // A colon before the credentials is taken as the user's: more is
        // masked, nothing leaks.
        {"10.0.0.1:8080;http=a:x@p", "10.0.0.1:****@p"},
        {"https://jdoe:pac@wpad.corp.example/proxy.pac",
         "https://jdoe:****@wpad.corp.example/proxy.pac"},
        // After a scheme and "//", credentials are only in the authority: a
        // host alone (with or without a port) holds none, whatever "@" its
        // path, query or fragment holds.
        {"http://pac.corp.example:8080/proxy.pac?owner=it@corp.example",
         "http://pac.corp.example:8080/proxy.pac?owner=it@corp.example"},
        {"http://pac.corp.example:8080?owner=it@corp.example",
         "http://pac.corp.example:8080?owner=it@corp.example"},
        {"https://wpad/proxy.pac#it@corp", "https://wpad/proxy.pac#it@corp"},
        {"http://[2001:db8::1]:8080/a:b@c", "http://[2001:db8::1]:8080/a:b@c"},
        {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},
        {"http://wpad/proxy.pac?u=x:y@z", "http://wpad/proxy.pac?u=x:y@z"},
        {"http://user@proxy/a:b@c", "http://user@proxy/a:b@c"},
        {"http://user@proxy:8080/a:b@c", "http://user@proxy:8080/a:b@c"},
        // An authority that is no host[:port] holds a password, which may run
        // past a "/", "?" or "#" to the last "@".
        {"http://bob:pass/word@proxy:3128", "http://bob:****@proxy:3128"},
        {"http://bob:pa?ss#w@proxy:3128/x", "http://bob:****@proxy:3128/x"},
        {"http://bob:/x@proxy", "http://bob:****@proxy"},
        {"http://:secret@proxy", "http://:****@proxy"},
        {"http://host:80x/a@b", "http://host:****@b"},
        // Credentials and an "@" later in the path: masked to the last "@".
        {"http://u:p@proxy/pac?o=it@corp", "http://u:****@corp"},
        // A password of digits before a "/" reads as a port: taken for a host
        // and its path, as the PAC address above.
        {"http://bob:1234/x@proxy", "http://bob:1234/x@proxy"},
        {"u:p@host/x?r=http://y", "u:****@host/x?r=http://y"},
        {"HTTP://Admin:S3cr3t!@Proxy.Corp:8080/path;x", "HTTP://Admin:****@Proxy.Corp:8080/path;x"},
        // No password: left as it is.
        {"http://user@proxy:3128", "http://user@proxy:3128"},
        {"http://user:@proxy:3128", "http://user:@proxy:3128"},
        {"user@proxy:3128", "user@proxy:3128"},
        {"socks5://user@[::1]:1080", "socks5://user@[::1]:1080"},
        {"http://wpad/pac@v2", "http://wpad/pac@v2"},
        // "user:@host" ahead of another "@": what lies between could be a password.
        {"a:@b;c:d@e", "a:****@e"},
        // Values with no credentials, byte for byte.
        {"10.0.0.1:8080", "10.0.0.1:8080"},
        {"direct", "direct"},
        {"<local>;*.corp.example;10.*", "<local>;*.corp.example;10.*"},
        {"proxy:8080 (override: <local>;*.corp)", "proxy:8080 (override: <local>;*.corp)"},
        {"<local>;*.corp.example;it@corp.example", "<local>;*.corp.example;it@corp.example"},
        {"  ; ,, \t", "  ; ,, \t"},
        {"", ""},
        {"@", "@"},
        {":@", ":@"},
        {"a:b@", "a:****@"},
        {"\xff:\xfe@h\xe9", "\xff:****@h\xe9"},
        {"error: exit status 1", "error: exit status 1"},
        // A line feed in a password is just another character in one value.
        {"http://bob:pa\nss@proxy", "http://bob:****@proxy"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactProxyCredentials(c.in), c.want) << c.in;
}

// A list whose first entry is a proxy URL without a password: each entry is
// read with the same rules, so a later entry's password goes too.
TEST(RedactProxyCredentials, LaterEntriesOfAList) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        // A user alone in the first entry's authority.
        {"http://user@host:8080;https://u2:p2@h2:443",
         "http://user@host:8080;https://u2:****@h2:443"},
        // A host and port alone, then a comma.
        {"http://proxy:8080/,http://user:pass@proxy2:8080",
         "http://proxy:8080/,http://user:****@proxy2:8080"},
        // An IPv6 host, then an entry without a scheme.
        {"http://[::1]:8080/;https=u:p@h", "http://[::1]:8080/;https=u:****@h"},
        // White space of any kind separates entries.
        {"http://proxy:8080/ http://u:p@p2", "http://proxy:8080/ http://u:****@p2"},
        {"http://proxy:8080/\t\r\nhttp://u:p@p2", "http://proxy:8080/\t\r\nhttp://u:****@p2"},
        {"http://proxy:8080/ ;, socks5://u:p@p2:1080",
         "http://proxy:8080/ ;, socks5://u:****@p2:1080"},
        // Several entries without a password before the one with it.
        {"http://a:1/;http://b@c:2/;https://d:3/,http://u:p@e:4",
         "http://a:1/;http://b@c:2/;https://d:3/,http://u:****@e:4"},
        // A later password holding separators itself goes whole.
        {"http://proxy:8080/;http://u:pa;ss,w d@p2:80", "http://proxy:8080/;http://u:****@p2:80"},
        // The PAC address rule holds in every entry: no password there.
        {"http://proxy:8080/;http://wpad/proxy.pac?owner=it@corp",
         "http://proxy:8080/;http://wpad/proxy.pac?owner=it@corp"},
        {"http://user@proxy:8080/ http://p2:3128/a:b@c",
         "http://user@proxy:8080/ http://p2:3128/a:b@c"},
        // An entry without a scheme after a URL: its first colon begins the password.
        {"http://proxy:8080/ user:secret@p2", "http://proxy:8080/ user:****@p2"},
        // A later password holding the "/" that ended the first entry's
        // authority: once masked, that authority reaches the last "@", so the
        // mask starts at its colon (masking twice changes nothing more).
        {"https://jdoe@proxy:3128 Conf gn:se/cret@wpad/p", "https://jdoe@proxy:****@wpad/p"},
    };
    for (const auto& c : cases) {
        const std::string out = redactProxyCredentials(c.in);
        EXPECT_EQ(out, c.want) << c.in;
        EXPECT_EQ(redactProxyCredentials(out), out) << c.in;
    }
    // The same values in reg's output, and one across two lines.
    EXPECT_EQ(redactProxyCredentialsByLine("    ProxyServer    REG_SZ    http://proxy:8080/,"
                                           "http://user:pass@proxy2:8080\r\n"),
              "    ProxyServer    REG_SZ    http://proxy:8080/,http://user:****@proxy2:8080\r\n");
    EXPECT_EQ(redactProxyCredentialsByLine("    ProxyServer    REG_SZ    http://[::1]:8080/\n"
                                           "https=u:p@h\r\n"),
              "    ProxyServer    REG_SZ    http://[::1]:8080/\nhttps=u:****@h\r\n");
}

TEST(RedactProxyCredentialsByLine, EachLineOnItsOwnLineEndsKept) {
    const std::string raw =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n"
        "    ProxyServer    REG_SZ    http://svc:p;w @proxy:3128\r\n"
        "    AutoConfigURL    REG_SZ    http://wpad/x.pac\n"
        "    ProxyOverride    REG_SZ    <local>\r\n\r\n";
    std::string want = raw;
    want.replace(want.find("svc:p;w "), 8, "svc:****");
    EXPECT_EQ(redactProxyCredentialsByLine(raw), want);
    EXPECT_EQ(redactProxyCredentialsByLine(""), "");
    EXPECT_EQ(redactProxyCredentialsByLine("\r\n\n"), "\r\n\n");
    EXPECT_EQ(redactProxyCredentialsByLine("a:b@c\nd:e@f"), "a:****@c\nd:****@f");
    // A carriage return alone does not end a line: it may be in a password.
    EXPECT_EQ(redactProxyCredentialsByLine("a:p\rw@c\r\n"), "a:****@c\r\n");
}

// reg output: each value's data is masked on its own, a value that holds a
// line feed together with the lines that continue it.
TEST(RedactProxyCredentialsByLine, RegValues) {
    const std::string head =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n";
    const std::string tail =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings\\Connections\r\n";
    const struct {
        const char* name;
        std::string values;
        std::string want;
    } cases[] = {
        {"a PAC address with a later @, a bypass list with one",
         "    AutoConfigURL    REG_SZ    "
         "http://pac.corp.example:8080/proxy.pac?owner=it@corp.example\r\n"
         "    ProxyServer    REG_SZ    proxy.corp:8080\r\n"
         "    ProxyOverride    REG_SZ    <local>;*.corp.example;it@corp.example\r\n",
         ""},
        {"the name and type are not part of the value",
         "    User Agent    REG_SZ    Mozilla/4.0 (compatible; MSIE 8.0; Win32)\r\n"
         "    ProxyServer    REG_SZ    svc@proxy.corp:8080\r\n",
         ""},
        {"a line feed in the password: to the end of the line, then up to the @",
         "    ProxyServer    REG_SZ    http://bob:pa\nss@proxy.corp:3128\r\n"
         "    ProxyOverride    REG_SZ    <local>\r\n",
         "    ProxyServer    REG_SZ    http://bob:****\n****@proxy.corp:3128\r\n"
         "    ProxyOverride    REG_SZ    <local>\r\n"},
        {"several line feeds, an empty line and an @ among them",
         "    ProxyServer    REG_SZ    bob:p\r\n\r\na@b\nc@proxy:3128\r\n",
         "    ProxyServer    REG_SZ    bob:****\r\n\r\n****\n****@proxy:3128\r\n"},
        {"a password that starts with a line feed",
         "    ProxyServer    REG_SZ    bob:\nsecret@proxy:3128\r\n",
         "    ProxyServer    REG_SZ    bob:\n****@proxy:3128\r\n"},
        {"digits and a line feed: no port",
         "    ProxyServer    REG_SZ    http://bob:12\n34@proxy\r\n",
         "    ProxyServer    REG_SZ    http://bob:****\n****@proxy\r\n"},
        {"no @ in the lines that follow: nothing to mask",
         "    ProxyServer    REG_SZ    proxy.corp:8080\r\n"
         "    ProxyOverride    REG_SZ    a@b\r\n",
         ""},
        // A line shaped as a value line begins the next value, even where a
        // password's own line would be shaped so.
        {"a following value line ends the value",
         "    ProxyServer    REG_SZ    http://bob:pa\n"
         "    AutoConfigURL    REG_SZ    http://pac/x.pac\r\n",
         ""},
    };
    for (const auto& c : cases) {
        const std::string in = head + c.values + tail;
        const std::string want = c.want.empty() ? in : head + c.want + tail;
        const std::string out = redactProxyCredentialsByLine(in);
        EXPECT_EQ(out, want) << c.name;
        EXPECT_EQ(redactProxyCredentialsByLine(out), out) << c.name;
    }
}

// The WinINET record is read from the masked output: the server is masked
// before its bypass list is appended, and a password with a line feed leaves
// no part of itself in any field.
TEST(ReadWinINETProxy, FromMaskedOutput) {
    CommandResult run;
    run.Success = true;
    run.Stdout =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n"
        "    ProxyServer    REG_SZ    proxy.corp:8080\r\n"
        "    ProxyOverride    REG_SZ    <local>;*.corp.example;it@corp.example\r\n"
        "    AutoConfigURL    REG_SZ    http://pac.corp.example:8080/proxy.pac?owner=it@corp\r\n";
    run.Stdout = redactProxyCredentialsByLine(run.Stdout);
    ProxyWinINET w = readWinINETProxy(run);
    EXPECT_EQ(w.ProxyServer, "proxy.corp:8080 (override: <local>;*.corp.example;it@corp.example)");
    EXPECT_EQ(w.AutoConfigURL, "http://pac.corp.example:8080/proxy.pac?owner=it@corp");

    run.Stdout = redactProxyCredentialsByLine(
        "    ProxyServer    REG_SZ    http://bob:first\nsecond@proxy.corp:3128\r\n"
        "    ProxyOverride    REG_SZ    <local>\r\n");
    w = readWinINETProxy(run);
    EXPECT_EQ(w.ProxyServer, "http://bob:**** (override: <local>)");
    EXPECT_EQ(w.RawOutput.find("first"), std::string::npos);
    EXPECT_EQ(w.RawOutput.find("second"), std::string::npos);
}

}  // namespace
}  // namespace velkaro
