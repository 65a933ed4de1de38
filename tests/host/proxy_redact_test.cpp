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
        {"http://proxy:3128/a:b@c", "http://proxy:****@c"},
        {"http://wpad/proxy.pac?u=x:y@z", "http://wpad/proxy.pac?u=x:****@z"},
        {"https://jdoe:pac@wpad.corp.example/proxy.pac",
         "https://jdoe:****@wpad.corp.example/proxy.pac"},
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
        {"  ; ,, \t", "  ; ,, \t"},
        {"", ""},
        {"@", "@"},
        {":@", ":@"},
        {"a:b@", "a:****@"},
        {"\xff:\xfe@h\xe9", "\xff:****@h\xe9"},
        {"error: exit status 1", "error: exit status 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactProxyCredentials(c.in), c.want) << c.in;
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

}  // namespace
}  // namespace velkaro
