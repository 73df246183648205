// The string table against the rest of the program: every id the code names has its text, and
// the result codes with a message are exactly those the batch driver's log names.
#include "app/platform/string_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/batch_driver.h"

namespace {

TEST(StringTable, EveryNamedStringExists) {
    for (int id : {kStrAboutMenu,      kStrQualityLabel, kStrInvalidFolder,   kStrStopping,
                   kStrScanning,       kStrIdling,       kStrFirstTab,        kStrFirstTab + 1,
                   kStrFirstTab + 2,   kStrImageFilter,  kStrImageTitle,      kStrInputFolderTitle,
                   kStrLogFilter,      kStrLogTitle,     kStrMoveFolderTitle, kStrOutputFolderTitle,
                   kStrNoOutputFolder, kStrNoInput,      kStrNoMoveFolder,    kStrRunFailed,
                   kStrLastError,      kStrCannotDelete, kStrCannotMove,      kStrMainTitle})
        EXPECT_NE(std::string(StringText(id)), "") << id;
    EXPECT_EQ(std::string(StringText(0)), "");
    EXPECT_EQ(std::string(StringText(kStrLastError)), "\n\n最後のｴﾗｰ: ");
}

// Over every code from -20000 to 0: a code has a message exactly when the log has a text for
// it, and the messages use each of the 35 result strings once.
TEST(StringTable, ResultMessagesFollowTheLogTable) {
    constexpr int kFirstResultString = 151;
    constexpr int kResultStrings = 35;
    std::set<int> ids;
    for (int code = -20000; code <= 0; ++code) {
        const int id = ResultMessageString(code);
        if (id == 0) continue;
        EXPECT_NE(std::string(ResultText(code)), "") << code;
        EXPECT_GE(id, kFirstResultString) << code;
        EXPECT_LT(id, kFirstResultString + kResultStrings) << code;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), size_t{kResultStrings});
    for (int code = -20000; code <= 0; ++code)
        if (std::string(ResultText(code)) != "") EXPECT_NE(ResultMessageString(code), 0) << code;
}

TEST(StringTable, DialogTemplates) {
    ASSERT_NE(FindDialogTemplate(kDialogMain), nullptr);
    ASSERT_NE(FindDialogTemplate(kDialogCompression), nullptr);
    EXPECT_EQ(FindDialogTemplate(1), nullptr);
    for (int resource : {kDialogMain, kDialogCompression}) {
        std::set<int> seen;
        for (const ControlTemplate &c : FindDialogTemplate(resource)->controls)
            if (c.id != kNoControlId) EXPECT_TRUE(seen.insert(c.id).second) << c.id;
    }
}

}  // namespace
