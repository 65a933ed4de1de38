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
        // Several proxies in one value, at every separator.
        {"http=a:x@p1:80;https=b:y@p2:443", "http=a:****@p1:80;https=b:****@p2:443"},
        {"http://a:x@p1:80, http://b:y@p2:80", "http://a:****@p1:80, http://b:****@p2:80"},
        {"a:x@p1 \tb:y@p2\r\nc:z@p3", "a:****@p1 \tb:****@p2\r\nc:****@p3"},
        // A password holding ":" or "@": the first ":" and the last "@" bound it.
        {"http://user:pa:ss@proxy:3128", "http://user:****@proxy:3128"},
        {"http://user:p@ss@proxy:3128", "http://user:****@proxy:3128"},
        {"http://us%40er:p@ss:w@rd@proxy", "http://us%40er:****@proxy"},
        // No password: left as it is.
        {"http://user@proxy:3128", "http://user@proxy:3128"},
        {"http://user:@proxy:3128", "http://user:@proxy:3128"},
        {"user@proxy:3128", "user@proxy:3128"},
        // An "@" in the path is not user information.
        {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},
        {"http://wpad/proxy.pac?u=x:y@z", "http://wpad/proxy.pac?u=x:y@z"},
        {"https://jdoe:pac@wpad.corp.example/proxy.pac",
         "https://jdoe:****@wpad.corp.example/proxy.pac"},
        // "://" after the first "@" is no scheme.
        {"u:p@host/x?r=http://y", "u:****@host/x?r=http://y"},
        {"u:p@host://x", "u:****@host://x"},
        // The scheme, user, host, port and the rest stay as they were.
        {"HTTP://Admin:S3cr3t!@Proxy.Corp:8080/path;x", "HTTP://Admin:****@Proxy.Corp:8080/path;x"},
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

TEST(RedactProxyCredentials, RegOutputKeepsItsShape) {
    const std::string raw =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n"
        "    ProxyServer    REG_SZ    http://svc:pw@proxy:3128\r\n\r\n";
    std::string want = raw;
    want.replace(want.find("svc:pw"), 6, "svc:****");
    EXPECT_EQ(redactProxyCredentials(raw), want);
}

}  // namespace
}  // namespace velkaro
