// The program's texts by resource id, exactly as it shows them (UTF-8), and the controls of its
// two dialogs with their captions.
#pragma once

#include <span>

// Dialog, icon and timer resources.
inline constexpr int kDialogMain = 102;
inline constexpr int kDialogCompression = 156;
inline constexpr int kIconMain = 154;

// String resources.
inline constexpr int kStrAboutMenu = 101;
inline constexpr int kStrQualityLabel = 103;  // printf format with the quality
inline constexpr int kStrInvalidFolder = 104;
inline constexpr int kStrStopping = 106;
inline constexpr int kStrScanning = 107;
inline constexpr int kStrIdling = 108;
inline constexpr int kStrFirstTab = 109;  // three tab texts follow one another
inline constexpr int kStrImageFilter = 113;
inline constexpr int kStrImageTitle = 114;
inline constexpr int kStrInputFolderTitle = 115;
inline constexpr int kStrLogFilter = 116;
inline constexpr int kStrLogTitle = 117;
inline constexpr int kStrMoveFolderTitle = 118;
inline constexpr int kStrOutputFolderTitle = 119;
inline constexpr int kStrNoOutputFolder = 145;
inline constexpr int kStrNoInput = 146;
inline constexpr int kStrNoMoveFolder = 147;
inline constexpr int kStrRunFailed = 148;
inline constexpr int kStrLastError = 149;
inline constexpr int kStrCannotDelete = 186;
inline constexpr int kStrCannotMove = 187;
inline constexpr int kStrMainTitle = 188;  // the title a second start looks for

// Shown by the compression settings dialog for a resolution it does not accept.
inline constexpr const char *kResolutionMessage =
    "Default Resolution: Please enter a number between 75 and 1200 dpi.";

// A static text or group box without an id of its own.
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    kTab,
    kButton,
    kStatic,
    kRadio,
    kCheck,
    kEdit,
    kGroup,
    kSlider,
    kCombo,
    kDropList
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char *text;  // caption, "" where the program sets it
};

struct DialogTemplate {
    int resource;
    const char *title;
    std::span<const ControlTemplate> controls;
};

// The text of a string resource; "" for an id without one.
const char *StringText(int id);
// The string that explains a run's result code, or 0 when the code has none of its own.
int ResultMessageString(int code);
// A dialog's template, or nullptr.
const DialogTemplate *FindDialogTemplate(int resource);
