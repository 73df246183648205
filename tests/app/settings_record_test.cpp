// The settings record on both stores: defaults, loading with its fall-backs, saving with
// failures at every call, the status word and the engine option string.
#include "app/desktop/settings_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/platform/file_settings_store.h"
#include "app/platform/memory_settings_store.h"
#include "support/tools.h"

namespace {

// Compared character for character, double spaces included: an option that is left out, such as
// -quant after -q 6 or -skip before -quiet, leaves its separating blank behind.
constexpr const char *kDefaultOptions =
    "-c  -pdf5 -q 6  -s auto -k 50 -b 3 -f 3 -t 0  -quiet -dpi 300";

// Values away from the defaults, such as quality 9 against 6 and dpi 600 against 300, so that a
// field lost in saving or loading shows up in a comparison.
SettingsRecord Sample() {
    SettingsRecord r;
    r.quality = 9;
    r.quant = 120;
    r.seg = 1;
    r.sens = 75;
    r.bsample = 2;
    r.tscale = 3;
    r.in = "/scans/入力 1.tif";
    r.out = "/out";
    r.move = "/done";
    r.log = "/logs/a.log";
    r.mode = 2 | 1 << 9;
    r.timer_sec = 30;
    r.same_out = 0;
    r.jpm_out = 1;
    r.profile = 3;
    r.compatibility = 60;
    r.dpi = 600;
    r.ocr = 1;
    return r;
}

// The option string covers the engine values, skip, dpi and ocr among them; the other fields are
// compared one by one. Compatibility needs its own line because JPM output drops it from the
// string. The casts are there because building the options may write to the record: it resets a
// seg that is out of range.
void ExpectSame(const SettingsRecord &a, const SettingsRecord &b) {
    EXPECT_EQ(BuildEngineOptions(const_cast<SettingsRecord *>(&a)),
              BuildEngineOptions(const_cast<SettingsRecord *>(&b)));
    EXPECT_EQ(a.in, b.in);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.move, b.move);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.bitonal, b.bitonal);
    EXPECT_EQ(a.back, b.back);
    EXPECT_EQ(a.fore, b.fore);
    EXPECT_EQ(a.pscale, b.pscale);
    EXPECT_EQ(a.recurse, b.recurse);
    EXPECT_EQ(a.overwrite_out, b.overwrite_out);
    EXPECT_EQ(a.overwrite_move, b.overwrite_move);
    EXPECT_EQ(a.timer_sec, b.timer_sec);
    EXPECT_EQ(a.timer_use, b.timer_use);
    EXPECT_EQ(a.same_out, b.same_out);
    EXPECT_EQ(a.profile, b.profile);
    EXPECT_EQ(a.compatibility, b.compatibility);
}

// Differences are reported by ExpectSame itself. The return value is true only while the running
// test has no failure at all, so an earlier failure also makes it false.
bool IsDefault(const SettingsRecord &r) {
    SettingsRecord d;
    ExpectSame(r, d);
    return !::testing::Test::HasFailure();
}

// The same cases on the store in memory and on the settings file.
class StoreTest : public ::testing::TestWithParam<bool> {
  protected:
    // The parameter picks the store: true for the settings file, false for memory. The tests go
    // through store_ and do not need to know which one they have.
    void SetUp() override {
        if (GetParam()) {
            file_ =
                std::make_unique<FileSettingsStore>(dir_.File("cfg/sparrowbinder/desktop.conf"));
            store_ = file_.get();
        } else {
            store_ = &memory_;
        }
    }
    // Rewrites one stored value through a raw session, as another program might have left it.
    void Plant(const char *name, const StoredValue &value) {
        if (!GetParam()) {
            memory_.Put(name, value.type, value.bytes);
            return;
        }
        // The file store keeps what its text form can carry; plant it as a line.
        const std::string path = file_->path();
        auto bytes = sbtest::ReadFileBytes(path);
        std::string text(bytes.begin(), bytes.end());
        // The leading newline ties the match to the start of a line, so "in" is not found at the
        // end of a longer name.
        const std::string key = std::string("\n") + name + "=";
        const size_t at = text.find(key);
        // Erases from the first character of the line through its newline and keeps the newline
        // before it. With that one at 10 and the next at 25, 15 characters go, 11 to 25. The new
        // line is then appended at the end.
        if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
        text += std::string(name) + "=" + EncodeSettingsValue(value) + "\n";
        ASSERT_TRUE(sbtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
    }
    void Remove(const char *name) {
        if (!GetParam()) {
            memory_.values.erase(name);
            return;
        }
        auto bytes = sbtest::ReadFileBytes(file_->path());
        std::string text(bytes.begin(), bytes.end());
        const size_t at = text.find(std::string("\n") + name + "=");
        // The value must have been saved before it can be removed, so callers save a record first.
        ASSERT_NE(at, std::string::npos);
        text.erase(at + 1, text.find('\n', at + 1) - at);
        ASSERT_TRUE(
            sbtest::WriteFileBytes(file_->path(), std::vector<uint8_t>(text.begin(), text.end())));
    }
    // Declared before the file store so that the folder is destroyed after it. store_ owns
    // nothing; it points at one of the two stores below.
    sbtest::TempDir dir_;
    MemorySettingsStore memory_;
    std::unique_ptr<FileSettingsStore> file_;
    SettingsStore *store_ = nullptr;
};

TEST_P(StoreTest, RoundTripKeepsEveryStoredValueButSkip) {
    SettingsRecord saved = Sample();
    saved.skip = 1;
    ASSERT_EQ(SaveSettings(*store_, saved), 1);
    SettingsRecord loaded;
    loaded.skip = 0;
    // Loading leaves skip untouched, so the 0 set above is still there and not the saved 1. It is
    // then set by hand, because ExpectSame compares skip through the option string.
    ASSERT_EQ(LoadSettings(*store_, &loaded), 1);
    EXPECT_EQ(loaded.skip, 0);  // never stored
    loaded.skip = 1;
    ExpectSame(loaded, saved);
    EXPECT_EQ(loaded.dpi, 600);
    EXPECT_EQ(loaded.ocr, 1);
    // A skip set in memory survives a load.
    ASSERT_EQ(LoadSettings(*store_, &loaded), 1);
    EXPECT_EQ(loaded.skip, 1);
}

TEST_P(StoreTest, MissingKeyGivesDefaults) {
    // Starts from the sample so that the defaults seen afterwards must have been written by the
    // failed load.
    SettingsRecord r = Sample();
    EXPECT_EQ(LoadSettings(*store_, &r), 0);
    EXPECT_TRUE(IsDefault(r));
    EXPECT_TRUE(r.log.empty());
}

TEST_P(StoreTest, MissingResolutionAndOcrKeepTheirDefaults) {
    ASSERT_EQ(SaveSettings(*store_, Sample()), 1);
    // These two are optional: without them the load still succeeds and keeps the other values, as
    // the quality of 9 shows. Any other missing value fails the load.
    Remove("dpi");
    Remove("ocr");
    SettingsRecord r;
    EXPECT_EQ(LoadSettings(*store_, &r), 1);
    EXPECT_EQ(r.dpi, 300);
    EXPECT_EQ(r.ocr, 0);
    EXPECT_EQ(r.quality, 9);
    // Malformed ones alike.
    Plant("dpi", StoredValue{kValueSz, {'6', '0', '0', 0}});
    EXPECT_EQ(LoadSettings(*store_, &r), 1);
    EXPECT_EQ(r.dpi, 300);
}

// Every malformed value other than dpi and ocr resets the whole record, the log path included.
TEST_P(StoreTest, MalformedValuesGiveDefaults) {
    // One character over the limit. It is planted without a terminator, so the length alone is
    // what makes it invalid.
    const std::string long_path(kMaxPathText + 1, 'a');
    struct Case {
        const char *what;
        const char *name;
        StoredValue value;
    };
    const Case cases[] = {
        {"quality as a string", "quality", {kValueSz, {'6', 0}}},
        {"path with a NUL inside", "in", {kValueSz, {'/', 'a', 0, '/', 'b', 0}}},
        {"path with a control byte", "out", {kValueSz, {'/', 'a', '\n', 'b', 0}}},
        {"path of invalid UTF-8", "move", {kValueSz, {'/', 0xC3, 0x28, 0}}},
        {"path beyond the limit",
         "log",
         {kValueSz, std::vector<uint8_t>(long_path.begin(), long_path.end())}},
        {"path as a number", "log", {kValueDword, DwordBytes(4)}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SaveSettings(*store_, Sample()), 1);
        Plant(c.name, c.value);
        // The record is filled before the load, so an empty log path afterwards proves that a
        // failed load also resets the fields whose stored values were fine.
        SettingsRecord r = Sample();
        EXPECT_EQ(LoadSettings(*store_, &r), 0) << c.what;
        EXPECT_TRUE(IsDefault(r)) << c.what;
        EXPECT_TRUE(r.log.empty()) << c.what;
    }
    // A missing required value alike.
    ASSERT_EQ(SaveSettings(*store_, Sample()), 1);
    Remove("compatibility");
    SettingsRecord r = Sample();
    EXPECT_EQ(LoadSettings(*store_, &r), 0);
    EXPECT_TRUE(IsDefault(r));
}

TEST_P(StoreTest, StringsAreReadToTheirStoredLength) {
    ASSERT_EQ(SaveSettings(*store_, Sample()), 1);
    Plant("in", StoredValue{kValueSz, {'/', 'x', '.', 't', 'i', 'f'}});  // no terminator
    const std::string longest(kMaxPathText, 'p');
    // The terminator does not count towards the limit: kMaxPathText characters plus a NUL still
    // load, while one more character is refused in the test above.
    std::vector<uint8_t> bytes(kMaxPathText + 1, 'p');
    bytes.back() = 0;
    Plant("out", StoredValue{kValueSz, bytes});
    SettingsRecord r;
    ASSERT_EQ(LoadSettings(*store_, &r), 1);
    EXPECT_EQ(r.in, "/x.tif");
    EXPECT_EQ(r.out, longest);
}

TEST_P(StoreTest, StatusWord) {
    // An arbitrary start value, which a failed read has to leave alone.
    uint32_t value = 7;
    EXPECT_EQ(ReadRunningStat(*store_, &value), 0);  // no key yet
    EXPECT_EQ(value, 7u);
    // The upper half 0xFFEC is -20 as a signed 16-bit number and the lower half is 2. Masking with
    // 0xFFFF below removes the result and leaves 2, while the word from before the change is
    // handed back.
    ASSERT_EQ(WriteRunningStat(*store_, 0xFFEC0002u), 1);
    ASSERT_EQ(ReadRunningStat(*store_, &value), 1);
    EXPECT_EQ(value, 0xFFEC0002u);
    uint32_t before = 0;
    ASSERT_EQ(UpdateRunningStat(
                  *store_, [](uint32_t s) { return s & 0xFFFFu; }, &before),
              1);
    EXPECT_EQ(before, 0xFFEC0002u);
    ASSERT_EQ(ReadRunningStat(*store_, &value), 1);
    EXPECT_EQ(value, 2u);
    // The status word lives beside the settings without disturbing them.
    ASSERT_EQ(SaveSettings(*store_, Sample()), 1);
    SettingsRecord r;
    EXPECT_EQ(LoadSettings(*store_, &r), 1);
    ASSERT_EQ(ReadRunningStat(*store_, &value), 1);
    EXPECT_EQ(value, 2u);
    Plant("running_stat", StoredValue{kValueSz, {'2', 0}});
    EXPECT_EQ(ReadRunningStat(*store_, &value), 0);
}

// Gives the two runs readable names in the test output in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "File" : "Memory"; });

// A save fails wherever its store fails, yet tries every value.
TEST(SaveSettings, FailingAtEachCall) {
    MemorySettingsStore reference;
    ASSERT_EQ(SaveSettings(reference, Sample()), 1);
    const uint32_t calls = reference.calls();
    ASSERT_EQ(calls, 2 + reference.values.size());  // open, every value, close
    for (uint32_t n = 1; n <= calls; ++n) {
        MemorySettingsStore store;
        store.FailCall(n);
        EXPECT_EQ(SaveSettings(store, Sample()), 0) << "call " << n;
        // A failed open stores nothing, a failed close comes after all values are stored, and any
        // other failure loses just its own value. With 10 values there would be 12 calls: failing
        // at 1 leaves 0, at 2 to 11 leaves 9, at 12 leaves 10.
        const size_t expected = n == 1 ? 0 : n == calls ? calls - 2 : calls - 3;
        EXPECT_EQ(store.values.size(), expected) << "call " << n;
    }
    MemorySettingsStore store;
    // A failure planned one call later is never reached, so a save makes exactly the counted
    // number of calls.
    store.FailCall(calls + 1);
    EXPECT_EQ(SaveSettings(store, Sample()), 1);
}

TEST(SaveSettings, StatusWordFailures) {
    // Open, query or set, close: a failure at any of them is a failure of the call.
    constexpr uint32_t kCalls = 3;
    for (uint32_t n = 1; n <= kCalls; ++n) {
        MemorySettingsStore store;
        store.PutDword("running_stat", 5);
        store.FailCall(n);
        uint32_t value = 0;
        EXPECT_EQ(ReadRunningStat(store, &value), 0) << n;
        // Armed again because the read has used up the first one; the count starts anew from here.
        store.FailCall(n);
        EXPECT_EQ(WriteRunningStat(store, 1), 0) << n;
        // When the close fails, at call 3, the new value 1 is already stored although the write
        // reports failure. A failure at the open or the set leaves the old 5.
        EXPECT_EQ(store.Find("running_stat")->bytes, DwordBytes(n == kCalls ? 1 : 5)) << n;
    }
}

TEST(BuildEngineOptions, Table) {
    struct Case {
        const char *what;
        void (*change)(SettingsRecord &);
        const char *options;
    };
    // The segmentation picks the word after -s: auto, inv, image or text for 0 to 3. Only 2 and 3
    // also put a word after -c. Compatibility 60 gives -pdf6, but JPM output has no -pdf option at
    // all. A quant of 0 is still written, so 0 is a real value and not the unset one.
    const Case cases[] = {
        {"defaults", [](SettingsRecord &) {}, kDefaultOptions},
        {"seg out of range", [](SettingsRecord &r) { r.seg = 4; }, kDefaultOptions},
        {"jpm with generation 6",
         [](SettingsRecord &r) {
             r.jpm_out = 1;
             r.compatibility = 60;
         },
         "-c   -q 6  -s auto -k 50 -b 3 -f 3 -t 0  -quiet -dpi 300"},
        {"generation 6", [](SettingsRecord &r) { r.compatibility = 60; },
         "-c  -pdf6 -q 6  -s auto -k 50 -b 3 -f 3 -t 0  -quiet -dpi 300"},
        {"photo",
         [](SettingsRecord &r) {
             r.seg = 2;
             r.quant = 0;
         },
         "-c image -pdf5 -q 6 -quant 0 -s image -k 50 -b 3 -f 3 -t 0  -quiet -dpi 300"},
        {"fax with skip and ocr",
         [](SettingsRecord &r) {
             r.seg = 3;
             r.skip = 1;
             r.ocr = 1;
             r.dpi = 200;
         },
         "-c text -pdf5 -q 6  -s text -k 50 -b 3 -f 3 -t 0 -skip -quiet -dpi 200 -ocr"},
        {"inverse", [](SettingsRecord &r) { r.seg = 1; },
         "-c  -pdf5 -q 6  -s inv -k 50 -b 3 -f 3 -t 0  -quiet -dpi 300"},
    };
    for (const Case &c : cases) {
        SettingsRecord r;
        c.change(r);
        EXPECT_EQ(BuildEngineOptions(&r), c.options) << c.what;
    }
    SettingsRecord r;
    // The builder takes a pointer because it repairs the record: an unknown segmentation becomes 0
    // in the caller's record too, not just in the string.
    r.seg = 4;
    BuildEngineOptions(&r);
    EXPECT_EQ(r.seg, 0);
}

TEST(IsValidPathText, Table) {
    struct Case {
        // A std::string and not a C string, because one of the cases has a NUL inside that would
        // otherwise end the text early.
        std::string text;
        bool valid;
    };
    // Spaces and characters of any UTF-8 length are allowed, control characters including 0x7F are
    // not. The malformed sequences cover each way of breaking UTF-8 that a simple check of lead
    // and continuation bytes could let through, and the last two rows show that the limit itself
    // is still valid.
    const Case cases[] = {
        {"", true},
        {"/a/b c.tif", true},
        {"/データ/ｽｷｬﾝ.tif", true},
        {"\xF0\x9F\x93\x84.pdf", true},
        {std::string("/a\0b", 4), false},
        {"/a\tb", false},
        {"/a\x7f", false},
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE3\x81", false},          // cut short
        {std::string(kMaxPathText, 'a'), true},
        {std::string(kMaxPathText + 1, 'a'), false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsValidPathText(c.text), c.valid) << c.text;
}

}  // namespace
