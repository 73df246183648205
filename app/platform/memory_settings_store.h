// A settings key held in memory, for tests: values can be planted with any type and bytes, and
// the n-th store call (Open, Query, SetDword, SetSz or Close) can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/platform/settings_store.h"

class MemorySettingsStore : public SettingsStore {
  public:
    bool Open(bool write) override;
    bool Query(const char *name, StoredValue *value) override;
    bool SetDword(const char *name, uint32_t value) override;
    bool SetSz(const char *name, const std::string &text) override;
    bool Close() override;

    // Plants a value as it would be stored.
    void Put(const std::string &name, uint32_t type, const std::vector<uint8_t> &bytes);
    void PutDword(const std::string &name, uint32_t value);
    void PutSz(const std::string &name, const std::string &text);  // with a terminator
    // The stored value, or nullptr.
    const StoredValue *Find(const std::string &name) const;
    bool Exists() const { return exists_; }
    // Removes the key with all its values.
    void Clear();
    // Makes call number n (counted from 1 from now on) fail, and every later one when sticky.
    void FailCall(uint32_t n, bool sticky = false);
    uint32_t calls() const { return calls_; }

    std::map<std::string, StoredValue> values;

  private:
    bool Step();

    bool exists_ = false;
    uint32_t calls_ = 0;
    uint32_t fail_at_ = 0;
    bool sticky_ = false;
};
