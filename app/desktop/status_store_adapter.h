// The worker's status word kept as "running_stat" in the settings store.
#pragma once

#include "app/desktop/settings_record.h"
#include "app/worker.h"

class SettingsStatusStore : public StatusStore {
  public:
    explicit SettingsStatusStore(SettingsStore *store) : store_(store) {}
    // A word that cannot be read counts as 0, as the dialog's poll counts it.
    uint32_t ReadStatus() override {
        uint32_t value = 0;
        return ReadRunningStat(*store_, &value) ? value : 0;
    }
    void WriteStatus(uint32_t status) override { WriteRunningStat(*store_, status); }

  private:
    SettingsStore *store_;
};
