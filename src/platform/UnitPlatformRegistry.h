#pragma once
// A registry-like store of typed values under keys, read through the platform's registry class. On this
// platform the one key the system reads, the current user's internet settings, is built from the proxy
// variables of the environment; tests install a source of their own with raw typed values.

#include "base/UnitExceptions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

KOVA_DECLARE_EXCEPTION(ERegistryException, Exception);

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// A stored value: text for the string types, four little-endian bytes for rdInteger, raw bytes for rdBinary.
struct TRegistryValue {
    TRegDataType DataType = rdUnknown;
    std::string Data;

    static TRegistryValue String(std::string text) { return {rdString, std::move(text)}; }
    static TRegistryValue Integer(uint32_t value);
    static TRegistryValue Binary(std::string bytes) { return {rdBinary, std::move(bytes)}; }
};

// Named values of one key; names match without regard to letter case.
using TRegistryValues = std::vector<std::pair<std::string, TRegistryValue>>;

enum class TRegistryRoot { CurrentUser, LocalMachine };

constexpr const char* InternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet settings";

// Where keys come from.
class TRegistrySource {
public:
    virtual ~TRegistrySource() = default;
    // Fills values and returns true when the key exists.
    virtual bool ReadKey(TRegistryRoot root, const std::string& path, TRegistryValues& values) = 0;
};

// The process-wide source: the environment-based one unless a test installed another.
TRegistrySource& RegistrySource();
// Installs a source (not owned); nullptr restores the environment-based one. Returns the previous one.
TRegistrySource* SetRegistrySource(TRegistrySource* source);

// "host:port" of a proxy variable's value ("http://user:secret@proxy:3128/" gives "proxy:3128"); the port
// defaults to that of the scheme. Empty when the value is no usable http or https proxy address.
std::string ProxyHostPortFromUrl(const std::string& url);

// Reads the values of one key, as the platform's registry class does.
class TRegistry {
public:
    explicit TRegistry(TRegistryRoot root = TRegistryRoot::CurrentUser) : FRoot(root) {}

    // Opens the key for reading without creating it; false when it does not exist.
    bool OpenKeyReadOnly(const std::string& path);
    void CloseKey();

    bool ValueExists(const std::string& name) const { return Find(name) != nullptr; }
    // rdUnknown when the value is missing.
    TRegDataType GetDataType(const std::string& name) const;
    // Bytes of the value, or -1 when it is missing.
    int GetDataSize(const std::string& name) const;
    // Raise ERegistryException "Failed to get data for '%s'" for a missing value and "Invalid data type for
    // '%s'" for one of another type.
    int32_t ReadInteger(const std::string& name) const;
    // Empty for a missing value.
    std::string ReadString(const std::string& name) const;
    // Copies the binary value into buffer and returns its size; a value longer than bufferSize raises.
    int ReadBinaryData(const std::string& name, void* buffer, int bufferSize) const;

private:
    const TRegistryValue* Find(const std::string& name) const;
    const TRegistryValue& Get(const std::string& name) const;

    TRegistryRoot FRoot;
    bool FOpen = false;
    TRegistryValues FValues;
};
