// The worker's status word through the settings store.
#include "app/desktop/status_store_adapter.h"

#include <gtest/gtest.h>

#include "app/batch_driver.h"
#include "app/platform/memory_settings_store.h"
#include "engine/korvane_cli.h"
#include "engine/raster_file.h"

namespace {

// An image-source code as the engine hands it on: an unsupported image type.
constexpr int kUnsupportedImage = kSrcErrUnknownType - kEngineSourceOffset;

TEST(SettingsStatusStore, RunningWordKeepsTheStoredResult) {
    MemorySettingsStore store;
    SettingsStatusStore status(&store);
    EXPECT_EQ(status.ReadStatus(), 0u);  // no key yet
    status.WriteStatus(StatusWithResult(0, kUnsupportedImage));
    EXPECT_EQ(StatusResult(status.ReadStatus()), kUnsupportedImage);
    // The worker read the word before the dialog took the result, and starts its run with
    // what it read: the result the dialog cleared stays cleared.
    const uint32_t stale = status.ReadStatus();
    ASSERT_EQ(WriteRunningStat(store, stale & 0xFFFFu), 1);
    status.WriteStatus(stale | kStatusRunning);
    EXPECT_EQ(status.ReadStatus(), kStatusRunning);
    // A result not yet shown stays while the next run goes on.
    ASSERT_EQ(WriteRunningStat(store, StatusWithResult(0, kBatchErrOutput)), 1);
    status.WriteStatus(kStatusRunning);
    EXPECT_EQ(status.ReadStatus(), StatusWithResult(kStatusRunning, kBatchErrOutput));
    // The end of a run writes its own result whole.
    status.WriteStatus(StatusWithResult(0, 0));
    EXPECT_EQ(status.ReadStatus(), 0u);
    // A word that cannot be read counts as 0.
    store.PutSz("running_stat", "2");
    EXPECT_EQ(status.ReadStatus(), 0u);
}

}  // namespace
