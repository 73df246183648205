// The settings key in the Windows registry, under HKEY_CURRENT_USER (where a standard user may
// write). Names and strings cross as UTF-8 here and UTF-16 in the registry; a stored string that
// is not valid UTF-16 reads as a value of no usable type.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "app/platform/settings_store.h"

inline constexpr const wchar_t *kDesktopKeyPath = L"Software\\Kelmstow\\Sparrowbinder Desktop";
// Stored strings longer than this are not paths of this program and are not read.
inline constexpr DWORD kRegistryStringLimit = 64 * 1024;

class RegistrySettingsStore : public SettingsStore {
  public:
    explicit RegistrySettingsStore(std::wstring key_path = kDesktopKeyPath)
        : key_path_(std::move(key_path)) {}

    bool Open(bool write) override;
    bool Query(const char *name, StoredValue *value) override;
    bool SetDword(const char *name, uint32_t value) override;
    bool SetSz(const char *name, const std::string &text) override;
    bool Close() override;

  private:
    std::wstring key_path_;
    HKEY key_ = nullptr;
};

// Strict conversions; false for text that is not valid in its encoding.
bool Utf8ToUtf16(const std::string &in, std::wstring *out);
bool Utf16ToUtf8(const std::wstring &in, std::string *out);

#endif  // _WIN32
