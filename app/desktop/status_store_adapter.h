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
    // A word that says a run has begun keeps the result the store holds at that moment, read
    // and written in one session: the previous run's result stays until the dialog has shown
    // it, and one the dialog has taken meanwhile is not written back.
    void WriteStatus(uint32_t status) override {
        if ((status & kStatusRunning) == 0) {
            WriteRunningStat(*store_, status);
            return;
        }
        uint32_t before = 0;
        UpdateRunningStat(
            *store_,
            [status](uint32_t stored) { return (stored & kResultMask) | (status & ~kResultMask); },
            &before);
    }

  private:
    static constexpr uint32_t kResultMask = 0xFFFF0000u;
    SettingsStore *store_;
};
