/*
 * Shows the stored compression settings in controls and turns the choices back into coding values
 * when the user confirms. OnInitDialog brings the record into range and copies it to the members,
 * UpdateData moves values between members and controls, and OnOK derives the coding fields from
 * the profile table, the quality and the PDF generation. The record is shared with the caller and
 * stays unchanged until OnOK has accepted the resolution. The radio helpers and FormatNumber serve
 * other dialogs as well, and CDropEdit only fills its text control.
 */
#include "app/desktop/compression_dialog.h"

#include <algorithm>

#include "app/desktop/control_ids.h"
#include "app/desktop/number_text.h"
#include "app/platform/string_table.h"

namespace {

constexpr int kCompatibilityRadios = 2;
constexpr int kOutputPdf = 0;
constexpr int kOutputJpm = 1;
constexpr const char *kResolutionChoices[] = {"100", "150", "200", "300", "400", "600"};
constexpr const char *kOutputChoices[] = {"Output PDF", "Output JPM"};

// The coding settings a profile stands for; a layer switch of -1 takes the PDF 1.4 value d
// (1 when the output is PDF for 1.4 readers, else 0).
struct ProfileRow {
    // For sample, 1 is final and any other value only marks that OnOK is to take the factor from
    // kFactorByQuality.
    int32_t back, bitonal, fore, sample, seg, sens;
};
constexpr int32_t kFollowsOutput = -1;
// The index is the profile number, which is also the position of its radio button counted from
// kIdProfileFirst, so rows and radios must keep the same order.
constexpr ProfileRow kProfiles[kProfileCount] = {
    {kFollowsOutput, 0, kFollowsOutput, 3, 0, 60},  // standard: automatic text extraction
    {kFollowsOutput, 0, kFollowsOutput, 3, 1, 60},  // inverse: light text on dark
    {kFollowsOutput, 0, kFollowsOutput, 3, 0, 75},  // forms: ruled documents
    {kFollowsOutput, 2, 2, 1, 2, 60},               // photo: image only
    {2, 0, 2, 1, 3, 60},                            // fax: text only
};
// Reduction factors other than 1 follow the quality at its ends.
constexpr int32_t kFactorByQuality[kQualityHighest + 1] = {3, 5, 4, 3, 3, 3, 3, 3, 3, 2, 1};
constexpr int32_t kThumbnailStepPdf14 = 3;

}  // namespace

// The radios of a group must have consecutive ids, as they are reached by counting up from first.
int GetRadio(DialogHost &host, int first, int count) {
    for (int i = 0; i < count; ++i)
        if (host.GetValue(first + i) != 0) return i;
    return 0;
}

void SetRadio(DialogHost &host, int first, int count, int index) {
    if (index < 0 || index >= count) index = 0;
    for (int i = 0; i < count; ++i) host.SetValue(first + i, i == index ? 1 : 0);
}

// The number is put in by text replacement, not by printf, so other percent signs in the string do
// no harm. Only the first "%d" is replaced, and a string without one comes back unchanged.
std::string FormatNumber(int string_id, int64_t number) {
    std::string text = StringText(string_id);
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

void CCompressionSettingsDlg::OnInitDialog() {
    DialogHost &h = host();
    h.SetRange(kIdQualitySlider, kQualityLowest, kQualityHighest);
    for (const char *choice : kResolutionChoices) h.AddItem(kIdResolution, choice);
    for (const char *choice : kOutputChoices) h.AddItem(kIdOutputFormat, choice);
    // Stored values are not range-checked on loading: the controls show what they can hold.
    quality_ = std::clamp(record_->quality, kQualityLowest, kQualityHighest);
    ShowQuality(quality_);
    // A profile outside the table falls back to 0, and below, any generation above PDF 1.4 selects
    // the second radio.
    profile_ = record_->profile >= 0 && record_->profile < kProfileCount ? record_->profile : 0;
    compatibility_ = record_->compatibility > kCompatibilityPdf14 ? 1 : 0;
    output_format_ = record_->jpm_out ? kOutputJpm : kOutputPdf;
    resolution_ = std::to_string(record_->dpi);
    EnableCompatibility(output_format_ == kOutputPdf);
    // The list stays hidden but still holds its value, which UpdateData reads back, so a stored
    // JPM choice survives OK.
    h.Show(kIdOutputFormat, false);
    EnableQualityControls(profile_ != kProfileFax);
    UpdateData(false);
}

void CCompressionSettingsDlg::UpdateData(bool save) {
    DialogHost &h = host();
    if (save) {
        quality_ = h.GetValue(kIdQualitySlider);
        profile_ = GetRadio(h, kIdProfileFirst, kProfileCount);
        compatibility_ = GetRadio(h, kIdCompatibility5, kCompatibilityRadios);
        output_format_ = h.GetValue(kIdOutputFormat);
        resolution_ = h.GetText(kIdResolution);
        return;
    }
    h.SetValue(kIdQualitySlider, quality_);
    SetRadio(h, kIdProfileFirst, kProfileCount, profile_);
    SetRadio(h, kIdCompatibility5, kCompatibilityRadios, compatibility_);
    h.SetValue(kIdOutputFormat, output_format_);
    h.SetText(kIdResolution, resolution_);
}

// Scrolling and list selection are handled first, because everything after the kClicked test is
// for buttons. The fax radio has to be tested before the range of the other profiles, which ends
// just below it.
void CCompressionSettingsDlg::OnControl(int id, ControlEvent event) {
    if (id == kIdQualitySlider && event == ControlEvent::kScroll) return OnHScroll();
    if (id == kIdOutputFormat && event == ControlEvent::kSelChange)
        return OnSelchangeOutputFormat();
    if (event != ControlEvent::kClicked) return;
    if (id == kIdProfileFax) return OnProfileFax();
    if (id >= kIdProfileFirst && id < kIdProfileFax) return OnProfileQuality();
    if (id == kIdOk) return OnOK();
    if (id == kIdCancel) host().EndDialog(kIdCancel);
}

void CCompressionSettingsDlg::ShowQuality(int quality) {
    host().SetText(kIdQualityLabel, FormatNumber(kStrQualityLabel, quality));
}

// Only the label follows the slider here; quality_ is read from the control when OnOK calls
// UpdateData.
void CCompressionSettingsDlg::OnHScroll() {
    ShowQuality(host().GetValue(kIdQualitySlider));
}

void CCompressionSettingsDlg::EnableCompatibility(bool enable) {
    for (int id : {kIdCompatibilityGroup, kIdCompatibility5, kIdCompatibility6})
        host().Enable(id, enable);
}

void CCompressionSettingsDlg::OnSelchangeOutputFormat() {
    EnableCompatibility(host().GetValue(kIdOutputFormat) == kOutputPdf);
}

void CCompressionSettingsDlg::EnableQualityControls(bool enable) {
    for (int id : {kIdQualitySlider, kIdQualityLabel, kIdQualityLow, kIdQualityHigh})
        host().Enable(id, enable);
}

void CCompressionSettingsDlg::OnOK() {
    UpdateData(true);
    int64_t dpi = 0;
    // Checked before the record is written, so a resolution that is no whole number from 75 to
    // 1200 leaves the settings as they were and the dialog open.
    if (!ParseWholeDecimal(resolution_, kResolutionLowest, kResolutionHighest, &dpi)) {
        host().ShowMessage(kResolutionMessage, kBoxOk);
        host().SetFocus(kIdResolution);
        return;
    }
    SettingsRecord &r = *record_;
    // Clamped again because the value indexes kFactorByQuality below.
    const int quality = std::clamp(quality_, int{kQualityLowest}, int{kQualityHighest});
    r.jpm_out = output_format_ == kOutputJpm ? 1 : 0;
    r.profile = profile_;
    r.quality = quality;
    r.pscale = 0;
    r.tscale = 0;
    r.quant = -1;
    r.dpi = static_cast<int32_t>(dpi);
    r.ocr = 0;
    if (compatibility_ == 1) {
        r.compatibility = kCompatibilityPdf15;
    } else {
        r.compatibility = kCompatibilityPdf14;
        r.tscale = kThumbnailStepPdf14;
    }
    const ProfileRow &row = kProfiles[profile_ >= 1 && profile_ < kProfileCount ? profile_ : 0];
    // Needs jpm_out and compatibility as just set above. PDF output for 1.4 gives d = 1, so the
    // standard profile gets back and fore 1; JPM output or PDF 1.5 gives 0 for both.
    const int32_t d = !r.jpm_out && r.compatibility == kCompatibilityPdf14 ? 1 : 0;
    r.back = row.back == kFollowsOutput ? d : row.back;
    r.fore = row.fore == kFollowsOutput ? d : row.fore;
    r.bitonal = row.bitonal;
    r.bsample = row.sample;
    r.fsample = row.sample;
    r.seg = row.seg;
    r.sens = row.sens;
    // Quality 1 gives factor 5, qualities 3 to 8 give 3, and 10 gives 1. The photo and fax
    // profiles have sample 1 and keep it at each quality.
    if (r.bsample != 1) r.bsample = kFactorByQuality[quality];
    if (r.fsample != 1) r.fsample = kFactorByQuality[quality];
    host().EndDialog(kIdOk);
}

void CDropEdit::OnDropFiles(DialogHost &host, DropSource &files) {
    if (files.Count() == 0) return;
    const uint32_t length = files.Length(0);
    if (length == 0 || length > kMaxPathText) return;
    // One character more than the path leaves room for the terminator, which the resize below cuts
    // off again.
    std::string path(length + 1, '\0');
    const uint32_t copied = files.Get(0, path.data(), length + 1);
    if (copied != length) return;
    path.resize(length);
    if (!IsValidPathText(path)) return;
    host.SetText(id_, path);
}
