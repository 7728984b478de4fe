#include "platform/UnitPlatformEnvironment.h"
#include "platform/UnitPlatformRegistry.h"
#include "support/UnitProxySettings.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

// Stands in for the system's internet settings key with the raw typed values a test gives it.
class TInternetSettingsKey : public TRegistrySource {
public:
    TInternetSettingsKey() { FPrevious = SetRegistrySource(this); }
    ~TInternetSettingsKey() override { SetRegistrySource(FPrevious); }

    bool ReadKey(TRegistryRoot root, const std::string& path, TRegistryValues& values) override {
        if (!Exists || root != TRegistryRoot::CurrentUser || path != InternetSettingsKey) return false;
        values = Values;
        return true;
    }

    bool Exists = true;
    TRegistryValues Values;

private:
    TRegistrySource* FPrevious;
};

// Sets the proxy variables of the environment, the others cleared, until scope end.
class TProxyEnvironment {
public:
    explicit TProxyEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
            FSaved[name] = GetEnvironmentVariable(name);
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~TProxyEnvironment() {
        for (const auto& [name, value] : FSaved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

struct TExpected {
    bool Result;
    bool UsesProxy;
    int Port;
    std::string Server;
};

void ExpectRead(const TExpected& expected, const std::string& what) {
    TProxySettingsRegistry settings;
    // The record is filled anew by every read: leftovers from an earlier one must not survive.
    settings.Server = "stale";
    settings.Port = 1;
    settings.UserName = "user";
    EXPECT_EQ(settings.ReadFromRegistry(), expected.Result) << what;
    EXPECT_EQ(settings.UsesProxy, expected.UsesProxy) << what;
    EXPECT_EQ(settings.Port, expected.Port) << what;
    EXPECT_EQ(settings.Server, expected.Server) << what;
    EXPECT_EQ(settings.UserName, "") << what;
    EXPECT_FALSE(settings.NeedsAuthentication) << what;
}

} // namespace

TEST(ProxySettingsRegistry, ProxyEnableOfEachValueType) {
    TInternetSettingsKey key;
    const TRegistryValue server = TRegistryValue::String("proxy.example:8080");
    const std::pair<TRegistryValue, TExpected> cases[] = {
        {TRegistryValue::Integer(1), {true, true, 8080, "proxy.example"}},
        {TRegistryValue::Integer(0), {true, false, 80, ""}},
        {TRegistryValue::Integer(0x80000000), {true, true, 8080, "proxy.example"}},
        {TRegistryValue::Binary(std::string("\x01", 1)), {true, true, 8080, "proxy.example"}},
        {TRegistryValue::Binary(std::string("\x00\x01", 2)), {true, true, 8080, "proxy.example"}},
        {TRegistryValue::Binary(std::string("\x00\x00\x00\x00", 4)), {true, false, 80, ""}},
        {TRegistryValue::Binary(std::string("\x01\x00\x00\x00\x00", 5)), {false, false, 80, ""}},
        {TRegistryValue::String("1"), {false, false, 80, ""}},
    };
    for (const auto& [enable, expected] : cases) {
        key.Values = {{"ProxyEnable", enable}, {"ProxyServer", server}};
        ExpectRead(expected, "type " + std::to_string(enable.DataType) + ", " +
                                 std::to_string(enable.Data.size()) + " bytes");
    }

    key.Values = {{"ProxyServer", server}};
    ExpectRead({false, false, 80, ""}, "no ProxyEnable");
    key.Values = {{"ProxyEnable", TRegistryValue::Integer(0)}, {"ProxyServer", TRegistryValue::Integer(5)}};
    ExpectRead({true, false, 80, ""}, "a disabled proxy does not read ProxyServer");
    key.Values = {{"ProxyEnable", TRegistryValue::Integer(1)}, {"ProxyServer", TRegistryValue::Integer(5)}};
    ExpectRead({false, true, 80, ""}, "ProxyServer that is no string");
    key.Values = {{"ProxyEnable", TRegistryValue::Integer(1)}};
    ExpectRead({true, true, 80, ""}, "no ProxyServer");
    key.Exists = false;
    ExpectRead({false, false, 80, ""}, "no key");
}

TEST(ProxySettingsRegistry, ProxyServerIsSplitAtTheFirstColon) {
    TInternetSettingsKey key;
    const std::pair<const char*, TExpected> cases[] = {
        {"proxy.example:8080", {true, true, 8080, "proxy.example"}},
        {"http=web.example:80;https=secure.example:443", {true, true, 0, "http=web.example"}},
        {"proxy.example", {true, true, 0, ""}},
        {"8080", {true, true, 8080, ""}},
        {"proxy.example:", {true, true, 0, "proxy.example"}},
        {"proxy.example:80:81", {true, true, 0, "proxy.example"}},
        {"", {true, true, 80, ""}},
        {"[::1]:3128", {true, true, 3128, "[::1]"}},
        {"[::1]", {true, true, 0, "["}},
    };
    for (const auto& [value, expected] : cases) {
        key.Values = {{"ProxyEnable", TRegistryValue::Integer(1)},
                      {"ProxyServer", TRegistryValue::String(value)}};
        ExpectRead(expected, std::string("ProxyServer ") + value);
    }
}

TEST(ProxySettingsRegistry, TakesTheProxyFromTheEnvironment) {
    using TVariables = std::map<std::string, std::string>;
    const std::pair<TVariables, TExpected> cases[] = {
        {{}, {true, false, 80, ""}},
        {{{"http_proxy", "http://someone:secret@plain.example:3128/"}}, {true, true, 3128, "plain.example"}},
        {{{"HTTP_PROXY", "upper.example"}}, {true, true, 80, "upper.example"}},
        // The API is reached over HTTPS, so its proxy wins; lower case before upper case; empty is unset.
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "https://secure.example"}, {"http_proxy", "plain.example:1"}},
         {true, true, 443, "secure.example"}},
        {{{"https_proxy", "http://[2001:db8::5]:8080"}}, {true, true, 8080, "[2001:db8::5]"}},
        {{{"https_proxy", "socks5://s.example:1080"}}, {true, false, 80, ""}},
    };
    for (const auto& [variables, expected] : cases) {
        TProxyEnvironment env(variables);
        ExpectRead(expected, variables.empty() ? "no variable" : variables.begin()->second);
    }
}
