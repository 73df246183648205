/*
 * Keeps named values in a map and plays a settings store whose calls can fail on demand. Each of
 * the five store calls first goes through Step, which counts it and decides its outcome, so a
 * failed setter stores nothing. The planting methods, Find and Clear bypass Step and leave the
 * count alone.
 */
#include "app/platform/memory_settings_store.h"

// With fail_at_ 3, calls 1 and 2 succeed and 3 fails; call 4 succeeds again unless sticky_ is set.
// 0 turns failures off.
bool MemorySettingsStore::Step() {
    ++calls_;
    if (fail_at_ == 0) return true;
    return sticky_ ? calls_ < fail_at_ : calls_ != fail_at_;
}

void MemorySettingsStore::FailCall(uint32_t n, bool sticky) {
    calls_ = 0;
    fail_at_ = n;
    sticky_ = sticky;
}

bool MemorySettingsStore::Open(bool write) {
    if (!Step()) return false;
    // Only a write session creates the key; reading a missing one fails, though the call is still
    // counted.
    if (write) exists_ = true;
    return exists_;
}

bool MemorySettingsStore::Query(const char *name, StoredValue *value) {
    if (!Step()) return false;
    const StoredValue *found = Find(name);
    if (found == nullptr) return false;
    *value = *found;
    return true;
}

bool MemorySettingsStore::SetDword(const char *name, uint32_t value) {
    if (!Step()) return false;
    PutDword(name, value);
    return true;
}

bool MemorySettingsStore::SetSz(const char *name, const std::string &text) {
    if (!Step()) return false;
    PutSz(name, text);
    return true;
}

bool MemorySettingsStore::Close() {
    return Step();
}

void MemorySettingsStore::Put(const std::string &name, uint32_t type,
                              const std::vector<uint8_t> &bytes) {
    exists_ = true;
    values[name] = StoredValue{type, bytes};
}

void MemorySettingsStore::PutDword(const std::string &name, uint32_t value) {
    Put(name, kValueDword, DwordBytes(value));
}

void MemorySettingsStore::PutSz(const std::string &name, const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Put(name, kValueSz, bytes);
}

const StoredValue *MemorySettingsStore::Find(const std::string &name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

void MemorySettingsStore::Clear() {
    values.clear();
    exists_ = false;
}
