// A key of named values in the manner of the registry: opened for reading or writing, values
// queried as {type, bytes}, 32-bit words and strings set, then closed. The desktop keeps its
// settings and its status word in one such key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Value types, numbered as the registry numbers them.
inline constexpr uint32_t kValueNone = 0;
inline constexpr uint32_t kValueSz = 1;
inline constexpr uint32_t kValueDword = 4;
inline constexpr size_t kDwordSize = 4;

struct StoredValue {
    uint32_t type = kValueNone;
    // A DWORD's 4 bytes least significant first; a string's bytes as stored (UTF-8), which may
    // lack a terminator or hold more than one.
    std::vector<uint8_t> bytes;
};

// A DWORD's stored bytes and back; DwordFromBytes needs exactly kDwordSize bytes.
inline std::vector<uint8_t> DwordBytes(uint32_t value) {
    std::vector<uint8_t> bytes(kDwordSize);
    for (size_t i = 0; i < kDwordSize; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}
inline uint32_t DwordFromBytes(const std::vector<uint8_t> &bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < kDwordSize; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return value;
}

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // Opens the key; for writing it is created when missing. Between Open and Close the caller
    // has the key to itself, so a read and a write in one session cannot interleave with
    // another thread's. true on success; Close is called only after a successful Open.
    virtual bool Open(bool write) = 0;
    // false when the value is missing or cannot be read.
    virtual bool Query(const char *name, StoredValue *value) = 0;
    virtual bool SetDword(const char *name, uint32_t value) = 0;
    // Stores the text with its terminator.
    virtual bool SetSz(const char *name, const std::string &text) = 0;
    // Ends the session; for writing, this is where the values become durable.
    virtual bool Close() = 0;
};
