// The compression settings dialog in a headless host: what it shows of the record, the
// resolution check, the profile and quality rules OK writes, the enabling of its controls; and
// the drop edit.
#include "app/desktop/compression_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/desktop/control_ids.h"
#include "app/desktop/number_text.h"
#include "app/platform/headless_host.h"
#include "app/platform/string_table.h"

namespace {

// A profile number is added to kIdProfileFirst to reach its radio button, so these values have to
// follow the order of the button ids.
constexpr int kProfileStandard = 0, kProfileInverse = 1, kProfileForms = 2, kProfilePhoto = 3;

// Runs the dialog on a record with a script as the user; returns the dialog's result.
int RunDialog(SettingsRecord *record, const std::function<void(HeadlessHost &)> &script,
              HeadlessHost **seen = nullptr) {
    HeadlessHost host(kDialogCompression);
    CCompressionSettingsDlg dialog(record);
    const int result = host.Run(dialog, [&](HeadlessHost &h) {
        // The pointer is handed out before the script starts and is good only until this function
        // returns, because host is a local here.
        if (seen != nullptr) *seen = &h;
        script(h);
    });
    // Checked on each run, so a test that uses this helper also fails when the host has recorded a
    // control id it does not know.
    EXPECT_TRUE(host.unknown_ids().empty());
    return result;
}

// Neither script clicks OK or Cancel: they only look at the open dialog. The second run reuses the
// record with three fields changed, so dpi stays 400 and compatibility 60.
TEST(CompressionSettingsDlg, ShowsTheRecord) {
    SettingsRecord r;
    r.quality = 8;
    r.profile = kProfileFax;
    // Compatibility is stored as ten times the generation: 60 selects the "6" button here, and the
    // "5" button writes 50 in the coding table below.
    r.compatibility = 60;
    r.dpi = 400;
    RunDialog(&r, [](HeadlessHost &h) {
        EXPECT_EQ(h.title(), "圧縮設定");
        EXPECT_EQ(h.control(kIdQualitySlider).value, 8);
        EXPECT_EQ(h.control(kIdQualitySlider).low, 1);
        EXPECT_EQ(h.control(kIdQualitySlider).high, 10);
        EXPECT_EQ(h.control(kIdQualityLabel).text, "品質: [8]");
        EXPECT_EQ(h.control(kIdProfileFax).value, 1);
        EXPECT_EQ(h.control(kIdCompatibility6).value, 1);
        EXPECT_EQ(h.control(kIdResolution).text, "400");
        EXPECT_EQ(h.control(kIdResolution).items,
                  (std::vector<std::string>{"100", "150", "200", "300", "400", "600"}));
        // The output format control is hidden but still carries jpm_out as its selection, 0 in
        // this run and 1 in the next. Code that reads the choice can therefore use the control
        // even while the user cannot see it.
        EXPECT_FALSE(h.control(kIdOutputFormat).visible);
        EXPECT_EQ(h.control(kIdOutputFormat).value, 0);
        // The fax profile locks the quality controls, yet the slider and its label keep showing
        // the stored 8.
        for (int id : {kIdQualitySlider, kIdQualityLabel, kIdQualityLow, kIdQualityHigh})
            EXPECT_FALSE(h.control(id).enabled) << id;
        EXPECT_TRUE(h.control(kIdCompatibility5).enabled);
    });
    // Values the controls cannot hold show as the nearest they can; JPM output locks the
    // generation.
    r.quality = 0;
    // A profile beyond the known ones selects the first button, not the last, whereas a quality of
    // 0 is raised to the slider's lower end, 1.
    r.profile = 9;
    r.jpm_out = 1;
    RunDialog(&r, [](HeadlessHost &h) {
        EXPECT_EQ(h.control(kIdQualitySlider).value, 1);
        EXPECT_EQ(h.control(kIdQualityLabel).text, "品質: [1]");
        EXPECT_EQ(h.control(kIdProfileFirst).value, 1);
        EXPECT_EQ(h.control(kIdOutputFormat).value, 1);
        for (int id : {kIdCompatibilityGroup, kIdCompatibility5, kIdCompatibility6})
            EXPECT_FALSE(h.control(id).enabled) << id;
        // The enabling follows the profile the dialog shows. The stored 9 appears as the first
        // profile, which is not fax, so the slider is usable.
        EXPECT_TRUE(h.control(kIdQualitySlider).enabled);
    });
}

// Each text is typed into a fresh dialog and confirmed with OK. A refused text must leave the
// dialog open with one message and the focus back on the field; an accepted one must close it and
// reach the record.
TEST(CompressionSettingsDlg, ResolutionMustBeAWholeNumberInRange) {
    struct Case {
        const char *text;
        int32_t dpi;  // 0: refused
    };
    // 75 and 1200 are the inclusive limits, with 74 and 1201 just outside. Blanks around the
    // number are allowed, but not inside it, and neither is a unit after it. The twenty-digit text
    // does not fit in 64 bits and must not wrap into the range.
    const Case cases[] = {{"74", 0},  {"1201", 0},    {"three", 0},  {"300dpi", 0},
                          {"", 0},    {"-300", 0},    {"3 00", 0},   {"99999999999999999999", 0},
                          {"75", 75}, {"1200", 1200}, {" 600 ", 600}};
    for (const Case &c : cases) {
        SettingsRecord r;
        HeadlessHost *h = nullptr;
        const int result = RunDialog(
            &r,
            [&](HeadlessHost &host) {
                host.SetText(kIdResolution, c.text);
                // Click succeeds even when the dialog then refuses the value. An ASSERT in a
                // script leaves only the lambda, so the checks after RunDialog still run.
                ASSERT_TRUE(host.Click(kIdOk));
                if (c.dpi == 0) {
                    EXPECT_FALSE(host.ended()) << c.text;
                    EXPECT_EQ(host.boxes, std::vector<std::string>{kResolutionMessage}) << c.text;
                    EXPECT_EQ(host.focus(), kIdResolution) << c.text;
                }
            },
            &h);
        // After a refusal the script ends with the dialog still open, and the run then reports
        // kIdCancel.
        EXPECT_EQ(result, c.dpi ? kIdOk : kIdCancel) << c.text;
        // 300 is the record's default, so "74" must leave dpi at 300 while "1200" must change it.
        EXPECT_EQ(r.dpi, c.dpi ? c.dpi : 300) << c.text;
    }
}

// Drives the dialog as a user would and compares the fields OK derives from three choices. The
// expected columns follow the order of the declaration of Case, so a new field has to be added at
// the same place in each row.
TEST(CompressionSettingsDlg, ProfileAndQualityGiveTheCodingSettings) {
    struct Case {
        int profile, quality, compatibility_radio;
        int32_t back, bitonal, fore, bsample, fsample, seg, sens, compatibility, tscale;
    };
    // In the standard rows the sampling factor falls from 5 at quality 1 to 1 at quality 10, while
    // photo and fax use 1. Generation 5 gives tscale 3, generation 6 gives 0. The generation also
    // switches back between 1 and 0, except for fax, which has 2. Only forms raises sens, to 75.
    const Case cases[] = {
        {kProfileStandard, 1, kIdCompatibility5, 1, 0, 1, 5, 5, 0, 60, 50, 3},
        {kProfileStandard, 2, kIdCompatibility5, 1, 0, 1, 4, 4, 0, 60, 50, 3},
        {kProfileStandard, 6, kIdCompatibility5, 1, 0, 1, 3, 3, 0, 60, 50, 3},
        {kProfileStandard, 9, kIdCompatibility6, 0, 0, 0, 2, 2, 0, 60, 60, 0},
        {kProfileStandard, 10, kIdCompatibility6, 0, 0, 0, 1, 1, 0, 60, 60, 0},
        {kProfileInverse, 1, kIdCompatibility5, 1, 0, 1, 5, 5, 1, 60, 50, 3},
        {kProfileForms, 6, kIdCompatibility6, 0, 0, 0, 3, 3, 0, 75, 60, 0},
        {kProfilePhoto, 1, kIdCompatibility5, 1, 2, 2, 1, 1, 2, 60, 50, 3},
        {kProfilePhoto, 10, kIdCompatibility6, 0, 2, 2, 1, 1, 2, 60, 60, 0},
        {kProfileFax, 1, kIdCompatibility5, 2, 0, 2, 1, 1, 3, 60, 50, 3},
    };
    for (const Case &c : cases) {
        SettingsRecord r;
        // These three start away from the values OK writes (-1, 0 and 0), so the checks below
        // prove that OK overwrites them and does not merely leave defaults alone.
        r.quant = 40;
        r.ocr = 1;
        r.pscale = 2;
        RunDialog(&r, [&](HeadlessHost &h) {
            // The slider moves first, while the default profile keeps it enabled; in the fax row
            // the next click disables it.
            ASSERT_TRUE(h.Slide(kIdQualitySlider, c.quality));
            ASSERT_TRUE(h.Click(kIdProfileFirst + c.profile));
            ASSERT_TRUE(h.Click(c.compatibility_radio));
            ASSERT_TRUE(h.Click(kIdOk));
        });
        const std::string what =
            "profile " + std::to_string(c.profile) + " quality " + std::to_string(c.quality);
        EXPECT_EQ(r.profile, c.profile) << what;
        // The slider's position is stored for fax too, although its controls are disabled by the
        // time OK is clicked.
        EXPECT_EQ(r.quality, c.quality) << what;
        EXPECT_EQ(r.back, c.back) << what;
        EXPECT_EQ(r.bitonal, c.bitonal) << what;
        EXPECT_EQ(r.fore, c.fore) << what;
        EXPECT_EQ(r.bsample, c.bsample) << what;
        EXPECT_EQ(r.fsample, c.fsample) << what;
        EXPECT_EQ(r.seg, c.seg) << what;
        EXPECT_EQ(r.sens, c.sens) << what;
        EXPECT_EQ(r.compatibility, c.compatibility) << what;
        EXPECT_EQ(r.tscale, c.tscale) << what;
        EXPECT_EQ(r.quant, -1) << what;
        EXPECT_EQ(r.ocr, 0) << what;
        EXPECT_EQ(r.pscale, 0) << what;
        EXPECT_EQ(r.jpm_out, 0) << what;
    }
    // JPM output keeps its layers' switch at 0 whatever the generation.
    SettingsRecord r;
    // For comparison, the standard profile without JPM output gives 1 for both back and fore at
    // generation 5.
    r.jpm_out = 1;
    RunDialog(&r, [](HeadlessHost &h) { ASSERT_TRUE(h.Click(kIdOk)); });
    EXPECT_EQ(r.jpm_out, 1);
    EXPECT_EQ(r.back, 0);
    EXPECT_EQ(r.fore, 0);
}

TEST(CompressionSettingsDlg, FaxDisablesTheQualityControls) {
    SettingsRecord r;
    RunDialog(&r, [](HeadlessHost &h) {
        const int quality_controls[] = {kIdQualitySlider, kIdQualityLabel, kIdQualityLow,
                                        kIdQualityHigh};
        for (int profile = 0; profile < kProfileCount; ++profile) {
            // Going through fax before each profile makes the controls start disabled, so the
            // check after the next click proves that this click enabled them.
            ASSERT_TRUE(h.Click(kIdProfileFax));
            for (int id : quality_controls) EXPECT_FALSE(h.control(id).enabled) << id;
            if (profile == kProfileFax) continue;
            ASSERT_TRUE(h.Click(kIdProfileFirst + profile));
            for (int id : quality_controls) EXPECT_TRUE(h.control(id).enabled) << id;
        }
        // The loop may end on fax, which leaves the slider disabled, so an ordinary profile is
        // chosen before sliding.
        ASSERT_TRUE(h.Click(kIdProfileFirst));
        ASSERT_TRUE(h.Slide(kIdQualitySlider, 3));
        EXPECT_EQ(h.control(kIdQualityLabel).text, "品質: [3]");
        // The hidden output choice still governs the generation group.
        h.Show(kIdOutputFormat, true);
        // Entry 1 is JPM, matching jpm_out. The group must react to the selection itself, without
        // OK, and unlock again on entry 0.
        ASSERT_TRUE(h.Select(kIdOutputFormat, 1));
        EXPECT_FALSE(h.control(kIdCompatibility6).enabled);
        ASSERT_TRUE(h.Select(kIdOutputFormat, 0));
        EXPECT_TRUE(h.control(kIdCompatibility6).enabled);
    });
}

TEST(CompressionSettingsDlg, CancelLeavesTheRecord) {
    SettingsRecord r;
    r.quality = 4;
    EXPECT_EQ(RunDialog(&r,
                        [](HeadlessHost &h) {
                            ASSERT_TRUE(h.Slide(kIdQualitySlider, 9));
                            ASSERT_TRUE(h.Click(kIdProfileFax));
                            ASSERT_TRUE(h.Click(kIdCancel));
                        }),
              kIdCancel);
    EXPECT_EQ(r.quality, 4);
    EXPECT_EQ(r.profile, 0);
    // tscale represents the derived coding fields, which must stay untouched along with the
    // choices themselves.
    EXPECT_EQ(r.tscale, 0);
}

TEST(CDropEdit, TakesTheWholeFirstPathOnly) {
    // The blank and the multi-byte characters check that the path arrives unchanged, not split at
    // a blank or recoded.
    const std::string first = "/scans/ｽｷｬﾝ 1.tif";
    struct Case {
        const char *what;
        std::vector<std::string> files;
        // 0 delivers the paths whole; another value makes the source deliver a shortened path,
        // which must be refused rather than shown in part.
        uint32_t cut_at;
        bool taken;
    };
    const Case cases[] = {
        {"two files", {first, "/scans/2.tif"}, 0, true},
        {"no file", {}, 0, false},
        {"cut short", {first}, 6, false},
        {"too long", {std::string(kMaxPathText + 1, 'a')}, 0, false},
        {"control byte", {"/a\nb"}, 0, false},
        {"empty", {""}, 0, false},
    };
    for (const Case &c : cases) {
        HeadlessHost host(kDialogMain);
        // A known earlier text makes a refusal visible: the edit has to keep it, not clear it.
        host.SetText(kIdLogPath, "/before.log");
        ListDropSource files(c.files);
        files.cut_at = c.cut_at;
        CDropEdit edit(kIdLogPath);
        edit.OnDropFiles(host, files);
        EXPECT_EQ(host.control(kIdLogPath).text, c.taken ? first : "/before.log") << c.what;
    }
}

TEST(NumberText, Parsers) {
    struct Case {
        const char *text;
        bool leading_ok;
        int64_t leading;
    };
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit, so "12 34" gives 12. A text without a digit in that place fails, as "-" does.
    const Case cases[] = {{"42", true, 42},   {"  -7x", true, -7}, {"+5", true, 5},
                          {"x5", false, 0},   {"", false, 0},      {"-", false, 0},
                          {"12 34", true, 12}};
    for (const Case &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(ParseLeadingDecimal(c.text, &v), c.leading_ok) << c.text;
        if (c.leading_ok) EXPECT_EQ(v, c.leading) << c.text;
    }
    int64_t v = 0;
    // A number too large for 64 bits still counts as parsed, but must come out above the 32-bit
    // range so that a later range check can reject it.
    EXPECT_TRUE(ParseLeadingDecimal("999999999999999999999999", &v));
    EXPECT_GT(v, int64_t{INT32_MAX});
    // 4294967371 is 4294967296 + 75: cut to 32 bits before the range check, it would pass as 75.
    EXPECT_FALSE(ParseWholeDecimal("4294967371", 75, 1200, &v));  // 75 modulo 2^32
}

}  // namespace
