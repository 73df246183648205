// The settings key as a per-user text file: one line per value, "name=dword:6" or
// "name=sz:text" with control bytes and backslashes escaped as \xHH and \\. Reading loads the
// whole file; a write session is kept in memory and saved at Close through a temporary file of
// mode 0600 renamed over the old one, so a crash never leaves a half-written file.
#pragma once

#include <map>
#include <string>

#include "app/platform/settings_store.h"

// Files larger than this are not settings of this program and are not read.
inline constexpr size_t kSettingsFileLimit = 1u << 20;

class FileSettingsStore : public SettingsStore {
  public:
    explicit FileSettingsStore(std::string path) : path_(std::move(path)) {}
    // $XDG_CONFIG_HOME/sparrowbinder/desktop.conf, or ~/.config/... without that variable.
    static std::string DefaultPath();

    bool Open(bool write) override;
    bool Query(const char *name, StoredValue *value) override;
    bool SetDword(const char *name, uint32_t value) override;
    bool SetSz(const char *name, const std::string &text) override;
    bool Close() override;

    const std::string &path() const { return path_; }

  private:
    bool Load();
    bool Save() const;

    std::string path_;
    bool write_ = false;
    bool dirty_ = false;  // a value was set in this session
    std::map<std::string, StoredValue> values_;
};

// The text of one value's line after "name=", and back; false for a line this store cannot use.
std::string EncodeSettingsValue(const StoredValue &value);
bool DecodeSettingsValue(const std::string &text, StoredValue *value);
