#include "platform/UnitPlatformRegistry.h"
#include "support/ProxyEnvironment.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

struct TInternetSettings {
    bool Opened = false;
    int32_t Enable = -1;
    std::optional<std::string> Server;
};

TInternetSettings ReadInternetSettings() {
    TRegistry registry(TRegistryRoot::CurrentUser);
    TInternetSettings result;
    result.Opened = registry.OpenKeyReadOnly(InternetSettingsKey);
    if (!result.Opened) return result;
    EXPECT_EQ(registry.GetDataType("ProxyEnable"), rdInteger);
    result.Enable = registry.ReadInteger("ProxyEnable");
    if (registry.ValueExists("ProxyServer")) {
        EXPECT_EQ(registry.GetDataType("ProxyServer"), rdString);
        result.Server = registry.ReadString("ProxyServer");
    }
    return result;
}

} // namespace

TEST(UnitPlatformRegistry, ProxyVariablesReduceToHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://proxy.example:3128", "proxy.example:3128"},
        {"http://user:s3cr%40t@proxy.example:3128/", "proxy.example:3128"},
        {"proxy.example:8080", "proxy.example:8080"},
        {"  HTTP://Proxy.Example:81/path?q#f  ", "Proxy.Example:81"},
        {"http://proxy.example", "proxy.example:80"},
        {"https://proxy.example", "proxy.example:443"},
        {"proxy.example", "proxy.example:80"},
        {"http://u@p@proxy.example:1", "proxy.example:1"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"[fe80::1]", "[fe80::1]:80"},
        {"socks5://proxy.example:1080", ""},
        {"http://proxy.example:0", ""},
        {"http://proxy.example:65536", ""},
        {"http://proxy.example:80x", ""},
        {"http://:3128", ""},
        {"http://::1:3128", ""},
        {"http://[::1", ""},
        {"http://a b:1", ""},
        {"", ""},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(ProxyHostPortFromUrl(url), expected) << "[" << url << "]";
}

TEST(UnitPlatformRegistry, TheEnvironmentPresentsTheInternetSettingsKey) {
    {
        TProxyEnvironment env(TProxyVariables{});
        const TInternetSettings s = ReadInternetSettings();
        EXPECT_TRUE(s.Opened);
        EXPECT_EQ(s.Enable, 0);
        EXPECT_FALSE(s.Server) << "no proxy, no server value";
    }
    {
        TProxyEnvironment env(TProxyVariables{{"http_proxy", "http://user:pw@plain.example:3128"}});
        const TInternetSettings s = ReadInternetSettings();
        EXPECT_EQ(s.Enable, 1);
        EXPECT_EQ(s.Server, "plain.example:3128") << "credentials and scheme are dropped";
    }
    {
        TProxyEnvironment env(TProxyVariables{{"HTTP_PROXY", "upper.example:1"}});
        EXPECT_EQ(ReadInternetSettings().Server, "upper.example:1");
    }
    {
        // The API is reached over HTTPS, so its proxy wins; lower case before upper case.
        TProxyEnvironment env(TProxyVariables{{"http_proxy", "plain.example:1"},
                                              {"HTTPS_PROXY", "upper.example:2"},
                                              {"https_proxy", "secure.example:3"}});
        EXPECT_EQ(ReadInternetSettings().Server, "secure.example:3");
    }
    {
        TProxyEnvironment env(TProxyVariables{{"https_proxy", ""}, {"http_proxy", "plain.example:1"}});
        EXPECT_EQ(ReadInternetSettings().Server, "plain.example:1") << "an empty variable counts as unset";
    }
    {
        TProxyEnvironment env(
            TProxyVariables{{"https_proxy", "socks5://s.example:1080"}, {"http_proxy", "plain.example:1"}});
        const TInternetSettings s = ReadInternetSettings();
        EXPECT_EQ(s.Enable, 0) << "the first variable that is set decides, even when it is unusable";
        EXPECT_FALSE(s.Server);
    }
    TRegistry registry(TRegistryRoot::CurrentUser);
    EXPECT_TRUE(registry.OpenKeyReadOnly("software\\microsoft\\windows\\currentversion\\internet SETTINGS"));
    EXPECT_FALSE(registry.OpenKeyReadOnly("Software\\Other"));
    EXPECT_FALSE(TRegistry(TRegistryRoot::LocalMachine).OpenKeyReadOnly(InternetSettingsKey));
}

TEST(UnitPlatformRegistry, TypedReadsCheckTheValueType) {
    class TSource : public TRegistrySource {
    public:
        bool ReadKey(TRegistryRoot, const std::string& path, TRegistryValues& values) override {
            if (path != "K") return false;
            values = {{"Number", TRegistryValue::Integer(0xFFFFFFFE)},
                      {"Text", TRegistryValue::String(std::string("abc\0junk", 8))},
                      {"Bytes", TRegistryValue::Binary("\x01\x02\x03")}};
            return true;
        }
    } source;
    TRegistrySource* previous = SetRegistrySource(&source);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly("K"));
    EXPECT_EQ(registry.ReadInteger("number"), -2);
    EXPECT_EQ(registry.ReadString("TEXT"), "abc") << "a stored terminating zero ends the text";
    EXPECT_EQ(registry.ReadString("Missing"), "");
    EXPECT_EQ(registry.GetDataSize("Bytes"), 3);
    EXPECT_EQ(registry.GetDataSize("Missing"), -1);
    EXPECT_EQ(registry.GetDataType("Missing"), rdUnknown);
    unsigned char buffer[4] = {};
    EXPECT_EQ(registry.ReadBinaryData("Bytes", buffer, 4), 3);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_THROW(registry.ReadBinaryData("Bytes", buffer, 2), ERegistryException);
    try {
        registry.ReadInteger("Text");
        ADD_FAILURE() << "a string is no integer";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Text'");
    }
    try {
        registry.ReadInteger("Missing");
        ADD_FAILURE() << "a missing value has no data";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to get data for 'Missing'");
    }
    EXPECT_THROW(registry.ReadString("Number"), ERegistryException);
    registry.CloseKey();
    EXPECT_FALSE(registry.ValueExists("Number"));
    SetRegistrySource(previous);
}
