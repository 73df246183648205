/*
 * Stores settings as registry values and converts names and strings between UTF-8 and UTF-16. Open
 * sets key_, Query and the setters work through it and fail while it is null, and Close releases
 * it. Query returns false when a value can't be read, but true with type kValueNone when one is
 * there in a form the desktop can't use.
 */
#ifdef _WIN32

#include "app/platform/registry_settings_store.h"

namespace {

constexpr size_t kUtf16Unit = sizeof(wchar_t);

}  // namespace

// Asks for the length first, then converts into a string of just that size. The explicit input
// length means no terminator is added and a NUL inside counts as a character. Empty input is
// answered early because MultiByteToWideChar rejects a length of 0.
bool Utf8ToUtf16(const std::string &in, std::wstring *out) {
    out->clear();
    if (in.empty()) return true;
    // Also keeps the cast to int below in range.
    if (in.size() > kRegistryStringLimit) return false;
    const int size = static_cast<int>(in.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), size, out->data(), n) == n;
}

bool Utf16ToUtf8(const std::wstring &in, std::string *out) {
    out->clear();
    if (in.empty()) return true;
    if (in.size() > kRegistryStringLimit) return false;
    const int size = static_cast<int>(in.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in.data(), size, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in.data(), size, out->data(), n,
                               nullptr, nullptr) == n;
}

bool RegistrySettingsStore::Open(bool write) {
    // Cleared first so that a failed open leaves no handle of an earlier session in use.
    key_ = nullptr;
    // A write session also reads: the status word is read and written back in one.
    const LONG rc = write ? RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0,
                                            KEY_READ | KEY_WRITE, nullptr, &key_, nullptr)
                          : RegOpenKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, KEY_READ, &key_);
    return rc == ERROR_SUCCESS;
}

// The size is asked first and the data read to exactly that size; a value that changed in
// between fails rather than being read cut short.
bool RegistrySettingsStore::Query(const char *name, StoredValue *value) {
    std::wstring wide_name;
    if (key_ == nullptr || !Utf8ToUtf16(name, &wide_name)) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // Applies to every type and counts bytes, before anything is allocated.
    if (size > kRegistryStringLimit) {
        *value = StoredValue{kValueNone, {}};
        return true;
    }
    std::vector<uint8_t> bytes(size);
    DWORD got = size;
    if (RegQueryValueExW(key_, wide_name.c_str(), nullptr, &type, bytes.data(), &got) !=
            ERROR_SUCCESS ||
        got != size)
        return false;
    if (type != REG_SZ) {
        *value = StoredValue{type == REG_DWORD ? kValueDword : kValueNone, std::move(bytes)};
        return true;
    }
    // UTF-16 units to UTF-8; a NUL inside is kept so that the reader can refuse it.
    if (size % kUtf16Unit != 0) {
        *value = StoredValue{kValueNone, {}};
        return true;
    }
    std::wstring units(size / kUtf16Unit, L'\0');
    // The units are stored low byte first: bytes 42 30 join to 0x3042, which becomes E3 81 82 in
    // UTF-8.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    std::string text;
    if (!Utf16ToUtf8(units, &text)) {
        *value = StoredValue{kValueNone, {}};
        return true;
    }
    *value = StoredValue{kValueSz, std::vector<uint8_t>(text.begin(), text.end())};
    return true;
}

bool RegistrySettingsStore::SetDword(const char *name, uint32_t value) {
    std::wstring wide_name;
    if (key_ == nullptr || !Utf8ToUtf16(name, &wide_name)) return false;
    const std::vector<uint8_t> bytes = DwordBytes(value);
    return RegSetValueExW(key_, wide_name.c_str(), 0, REG_DWORD, bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool RegistrySettingsStore::SetSz(const char *name, const std::string &text) {
    std::wstring wide_name, wide_text;
    if (key_ == nullptr || !Utf8ToUtf16(name, &wide_name) || !Utf8ToUtf16(text, &wide_text))
        return false;
    // Counts bytes with the terminator: 4 units give (4 + 1) * 2 = 10, and empty text gives 2.
    const DWORD size = static_cast<DWORD>((wide_text.size() + 1) * kUtf16Unit);
    return RegSetValueExW(key_, wide_name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(wide_text.c_str()), size) == ERROR_SUCCESS;
}

bool RegistrySettingsStore::Close() {
    const LONG rc = key_ != nullptr ? RegCloseKey(key_) : ERROR_INVALID_HANDLE;
    // Cleared whatever the result, so a second Close returns false instead of closing the handle
    // again.
    key_ = nullptr;
    return rc == ERROR_SUCCESS;
}

#endif  // _WIN32
