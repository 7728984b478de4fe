#include "platform/UnitPlatformRegistry.h"

#include <gtest/gtest.h>

TEST(UnitPlatformRegistry, ProxyVariablesReduceToHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:s3cr%40t@proxy.example:3128/", "proxy.example:3128"},
        {"  HTTP://Proxy.Example:81/path?q  ", "Proxy.Example:81"},
        {"proxy.example:8080", "proxy.example:8080"},
        {"http://proxy.example", "proxy.example:80"},
        {"https://proxy.example", "proxy.example:443"},
        {"http://u@p@proxy.example:1", "proxy.example:1"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"socks5://proxy.example:1080", ""},
        {"http://proxy.example:65536", ""},
        {"http://proxy.example:80x", ""},
        {"http://:3128", ""},
        {"http://::1:3128", ""},
        {"http://a b:1", ""},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(ProxyHostPortFromUrl(url), expected) << "[" << url << "]";
}
