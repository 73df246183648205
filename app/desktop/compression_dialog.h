// The compression settings dialog, which writes the quality, the document profile with the
// coding settings it implies, the default resolution and the PDF generation into the main
// dialog's settings; and the path edit that takes a dropped file.
#pragma once

#include "app/desktop/settings_record.h"
#include "app/platform/dialog_host.h"

inline constexpr int32_t kQualityLowest = 1;
inline constexpr int32_t kQualityHighest = 10;
inline constexpr int32_t kProfileCount = 5;
inline constexpr int32_t kProfileFax = 4;
inline constexpr int64_t kResolutionLowest = 75;
inline constexpr int64_t kResolutionHighest = 1200;

class CCompressionSettingsDlg : public Dialog {
  public:
    // The record is edited on OK only; it must outlive the dialog.
    explicit CCompressionSettingsDlg(SettingsRecord *record) : record_(record) {}

    void OnInitDialog() override;
    void OnControl(int id, ControlEvent event) override;

    void OnHScroll();
    void OnSelchangeOutputFormat();
    void OnProfileQuality() { EnableQualityControls(true); }
    void OnProfileFax() { EnableQualityControls(false); }
    void EnableQualityControls(bool enable);
    void OnOK();

  private:
    void UpdateData(bool save);
    void EnableCompatibility(bool enable);
    void ShowQuality(int quality);

    SettingsRecord *record_;
    int quality_ = kQualityLowest;
    int profile_ = 0;
    int compatibility_ = 0;  // 0 generation 5, 1 generation 6
    int output_format_ = 0;  // 0 PDF, 1 JPM
    std::string resolution_ = "300";
};

// A path field that takes the first of the files dropped on it.
class CDropEdit {
  public:
    explicit CDropEdit(int id) : id_(id) {}
    int id() const { return id_; }
    // Puts the whole first path into the edit; a path that is cut short, too long or not a
    // valid path text is ignored, since a cut path can name another file.
    void OnDropFiles(DialogHost &host, DropSource &files);

  private:
    int id_;
};

// Radio groups: the index of the checked one among count radios from first (0 when none),
// and checking the one of an index (an index outside the group checks the first).
int GetRadio(DialogHost &host, int first, int count);
void SetRadio(DialogHost &host, int first, int count, int index);
// A string resource with its "%d" replaced by a number.
std::string FormatNumber(int string_id, int64_t number);
