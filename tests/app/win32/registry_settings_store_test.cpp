// The registry store on Windows (or under Wine): the settings under the current user's key,
// strings read to their stored length, and what makes a stored string malformed.
#include "app/platform/registry_settings_store.h"

#include <gtest/gtest.h>

#include <string>

#include "app/desktop/settings_record.h"

namespace {

constexpr const wchar_t *kTestKey = L"Software\\Kelmstow\\Sparrowbinder Desktop Test";

class RegistryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
    // Stores raw bytes of a type as another program might have.
    void Plant(const wchar_t *name, DWORD type, const void *data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    SettingsRecord Sample() {
        SettingsRecord r;
        r.quality = 9;
        r.in = "C:\\スキャン\\page 1.tif";
        r.log = "C:\\logs\\a.log";
        r.jpm_out = 1;
        return r;
    }
    RegistrySettingsStore store_{kTestKey};
};

TEST(RegistrySettingsStore, KeyIsUnderTheCurrentUser) {
    EXPECT_EQ(std::wstring(kDesktopKeyPath), L"Software\\Kelmstow\\Sparrowbinder Desktop");
}

TEST_F(RegistryStoreTest, RoundTrip) {
    SettingsRecord r;
    EXPECT_EQ(LoadSettings(store_, &r), 0);  // no key yet
    ASSERT_EQ(SaveSettings(store_, Sample()), 1);
    ASSERT_EQ(LoadSettings(store_, &r), 1);
    EXPECT_EQ(r.in, Sample().in);
    EXPECT_EQ(r.quality, 9);
    EXPECT_EQ(r.jpm_out, 1);
    uint32_t status = 1;
    ASSERT_EQ(WriteRunningStat(store_, 0xFFEC0002u), 1);
    ASSERT_EQ(ReadRunningStat(store_, &status), 1);
    EXPECT_EQ(status, 0xFFEC0002u);
}

TEST_F(RegistryStoreTest, StoredStrings) {
    struct Case {
        const char *what;
        std::wstring data;  // stored as is, with no terminator added
        DWORD extra_bytes;  // 1 makes the size odd
        bool loads;
        const char *in;
    };
    const Case cases[] = {
        {"terminated", std::wstring(L"C:\\a.tif\0", 9), 0, true, "C:\\a.tif"},
        {"unterminated", L"C:\\b.tif", 0, true, "C:\\b.tif"},
        {"NUL inside", std::wstring(L"C:\\a\0C:\\b\0", 10), 0, false, ""},
        {"lone surrogate", std::wstring(L"C:\\\xD800.tif\0", 9), 0, false, ""},
        {"odd size", std::wstring(L"C:\\c.tif\0", 9), 1, false, ""},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SaveSettings(store_, Sample()), 1);
        std::wstring data = c.data;
        data.push_back(L'\0');  // room for the odd byte
        Plant(L"in", REG_SZ, data.data(),
              static_cast<DWORD>(c.data.size() * sizeof(wchar_t) + c.extra_bytes));
        SettingsRecord r;
        EXPECT_EQ(LoadSettings(store_, &r), c.loads ? 1 : 0) << c.what;
        EXPECT_EQ(r.in, c.in) << c.what;
        if (!c.loads) EXPECT_EQ(r.log, "") << c.what;
    }
    // A number stored as a string, and a string as a number.
    ASSERT_EQ(SaveSettings(store_, Sample()), 1);
    Plant(L"quality", REG_SZ, L"6", 4);
    SettingsRecord r;
    EXPECT_EQ(LoadSettings(store_, &r), 0);
    ASSERT_EQ(SaveSettings(store_, Sample()), 1);
    const DWORD four = 4;
    Plant(L"log", REG_DWORD, &four, sizeof four);
    EXPECT_EQ(LoadSettings(store_, &r), 0);
}

}  // namespace
