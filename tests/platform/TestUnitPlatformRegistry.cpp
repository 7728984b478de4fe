#include "platform/UnitPlatformRegistry.h"
#include "support/ProxyEnvironment.h"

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

TEST(UnitPlatformRegistry, TheEnvironmentPresentsTheInternetSettingsKey) {
    auto read = [](std::string& server) {
        TRegistry registry(TRegistryRoot::CurrentUser);
        EXPECT_TRUE(
            registry.OpenKeyReadOnly("software\\microsoft\\windows\\currentversion\\internet SETTINGS"));
        EXPECT_EQ(registry.GetDataType("ProxyEnable"), rdInteger);
        server = registry.ValueExists("ProxyServer") ? registry.ReadString("ProxyServer") : "(none)";
        return registry.ReadInteger("ProxyEnable");
    };
    std::string server;
    {
        TProxyEnvironment env(TProxyVariables{});
        EXPECT_EQ(read(server), 0);
        EXPECT_EQ(server, "(none)");
    }
    {
        // The API is reached over HTTPS, so its proxy wins; lower case before upper case; empty is unset.
        TProxyEnvironment env(TProxyVariables{{"https_proxy", ""},
                                              {"HTTPS_PROXY", "http://u:p@upper.example:2"},
                                              {"http_proxy", "plain.example:1"}});
        EXPECT_EQ(read(server), 1);
        EXPECT_EQ(server, "upper.example:2");
    }
    {
        TProxyEnvironment env(TProxyVariables{{"http_proxy", "socks5://s.example:1080"}});
        EXPECT_EQ(read(server), 0) << "an address the HTTP client cannot use is no proxy";
        EXPECT_EQ(server, "(none)");
    }
    EXPECT_FALSE(TRegistry(TRegistryRoot::CurrentUser).OpenKeyReadOnly("Software\\Other"));
}
