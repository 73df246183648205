/*
 * Holds the program's texts, the messages for run results and the layouts of its two dialogs as
 * constant tables, searched one entry after another. A result code goes through
 * ResultMessageString to a string id and from there through StringText to the text. Dialog
 * templates are handed out by resource number, and a host builds its controls from them. Returned
 * pointers refer to static data, so callers must not free them.
 */
#include "app/platform/string_table.h"

namespace {

// The id is the key and needs to be unique, since StringText stops at the first match; gaps such
// as 102 and 105 are fine. Texts 113 and 116 hold a label and a pattern per file type, separated
// by bars and closed by a double bar, and 103 holds a %d for a number.
struct StringEntry {
    int id;
    const char *text;
};

// Every text the program shows, by resource id, in UTF-8.
constexpr StringEntry kStrings[] = {
    {101, "Tamsindorell.jpm Sparrowbinderについて...(&A)"},
    {103, "品質: [%d]"},
    {104, "無効なﾎﾙﾀﾞ"},
    {106, "停止中..."},
    {107, "ｽｷｬﾝ中..."},
    {108, "ｽｷｬﾝｱｲﾄﾞﾘﾝｸﾞ"},
    {109, "入力設定"},
    {110, "保存設定"},
    {111, "動作設定"},
    {113,
     "TIFF 画像 (*.tif)|*.tif|BMP 画像 (*.bmp)|*.bmp|JPEG 画像 (*.jpg)|*.jpg|PGM 画像 "
     "(*.pgm)|*.pgm|PPM 画像 (*.ppm)|*.ppm|全ﾌｧｲﾙ (*.*)|*.*||"},
    {114, "画像の選択"},
    {115, "入力ﾎﾙﾀﾞの選択"},
    {116, "ﾛｸﾞﾌｧｲﾙ (*.log)|*.log|All Files (*.*)|*.*||"},
    {117, "ﾛｸﾞﾌｧｲﾙの選択"},
    {118, "入力ﾌｧｲﾙの移動先ﾎﾙﾀﾞ選択"},
    {119, "出力ﾌｧｲﾙﾎﾙﾀﾞの選択"},
    {145, "ｻｰﾋﾞｽが出力ﾎﾙﾀﾞにｱｸｾｽ出来ません。\nまたは出力ﾎﾙﾀﾞが存在しません。"},
    {146, "ｻｰﾋﾞｽが入力ﾎﾙﾀﾞ/ﾌｧｲﾙﾞにｱｸｾｽ出来ません。\nまたは入力ﾎﾙﾀﾞ/ﾌｧｲﾙが存在しません。"},
    {147, "ｻｰﾋﾞｽが入力ﾌｧｲﾙ移動先ﾎﾙﾀﾞにｱｸｾｽ出来ません。\nまたは移動先ﾎﾙﾀﾞが存在しません。"},
    {148, "警告: ﾌｧｲﾙ変換中にｴﾗｰが発生しました。ﾛｸﾞﾌｧｲﾙを参照して下さい。"},
    {149, "\n\n最後のｴﾗｰ: "},
    {151, "イメージファイルが開けません。"},
    {152, "イメージファイルが読めません。"},
    {153, "メモリ確保エラー"},
    {154, "イメージファイル - 不正なファイル名"},
    {155, "イメージファイル - 不正なページ"},
    {156, "サポートされていないイメージタイプです。"},
    {157, "サポートされていないカラースペースです。(CMYK, Lab, ...)"},
    {158, "パレタイズ画像はサポートしていません。"},
    {159, "TIFF ファイルが開けません。"},
    {160, "サポートされていない TIFF 圧縮タイプです。"},
    {161, "ノンインターリーブ TIFF 画像は対応していません。"},
    {162, "TIFF タイリングはサポートしていません。"},
    {163, "サポートされていないカラースペースです。(CMYK, Lab, ...)"},
    {164, "サポートされていないサンプル/ピクセル値です。"},
    {165, "サポートされていないビット/サンプル値です。"},
    {166, "イメージファイルが開けません。"},
    {167, "サポートされていないサンプル値またはビット/ピクセル値です。"},
    {168, "サポートされていないカラースペースです。(CMYK, Lab, ...)"},
    {169, "サポートされていないビット/サンプル値です。"},
    {170, "サポートされていないサンプル/ピクセル値です。"},
    {171, "サポートされていないカラースペースです。(CMYK, Lab, ...)"},
    {172, "サポートされていないビット/サンプル値です。"},
    {173, "サポートされていないサンプル/ピクセル値です。"},
    {174, "画像読み込み中に不明なエラーが発生しました。"},
    {175, "無効なサンプル/ピクセル値です。"},
    {176, "無効なビット/ピクセル値です。"},
    {177, "無効なカラースペース値です。"},
    {178, "無効な ICC カラープロファイルです。"},
    {179, "画像分割中にエラーが発生しました。"},
    {180, "圧縮中にエラーが発生しました。"},
    {181, "ファイルから読み込めません。"},
    {182, "出力ファイルの書き込み/上書きが出来ません。"},
    {183, "メモリ確保エラー"},
    {184, "圧縮中に不明なエラーが発生しました。"},
    {185, "PDF 圧縮で不明なエラーが発生しました。"},
    {186, "入力ファイルが削除出来ません。"},
    {187, "入力ファイルが移動出来ません。"},
    {188, "Tamsindorell.jpm Sparrowbinder デスクトップ"},
};

// Ties one result code to an id in kStrings. Codes may lead to separate ids with the same wording,
// as -10055, -10081 and -10091 do through 163, 168 and 171, so a text can be changed for one code
// alone.
struct ResultMessage {
    int code;
    int string_id;
};

// Run results that have a message of their own: the conversion's result codes in the order of
// the log texts, each with the string that explains it.
constexpr ResultMessage kResultMessages[] = {
    {-10001, 151}, {-10005, 152}, {-10007, 153}, {-10009, 154}, {-10011, 155}, {-10020, 156},
    {-10021, 157}, {-10022, 158}, {-10050, 159}, {-10052, 160}, {-10053, 161}, {-10054, 162},
    {-10055, 163}, {-10056, 164}, {-10057, 165}, {-10070, 166}, {-10071, 167}, {-10081, 168},
    {-10082, 169}, {-10083, 170}, {-10091, 171}, {-10092, 172}, {-10093, 173}, {-19999, 174},
    {-10, 175},    {-11, 176},    {-13, 177},    {-18, 178},    {-50, 179},    {-51, 180},
    {-70, 181},    {-71, 182},    {-72, 183},    {-500, 184},   {-400, 185},
};

// Order matters for radios, as a run of them forms one group: here 1000 to 1001, 1007 to 1008 and
// 1010 to 1012. The edit, button and check between the last two keep them apart; without them a
// click on 1010 would clear 1008. Ids must be unique within a dialog, since the headless host
// keeps its controls by id.
constexpr ControlTemplate kMainControls[] = {
    {1026, ControlKind::kTab, ""},
    {3, ControlKind::kButton, "開始"},
    {4, ControlKind::kButton, "停止"},
    {10, ControlKind::kButton, "ﾊﾞｰｼﾞｮﾝ"},
    {2, ControlKind::kButton, "ｷｬﾝｾﾙ"},
    {1, ControlKind::kButton, "OK"},
    {1042, ControlKind::kStatic, ""},
    {1000, ControlKind::kRadio, "ﾌｧｲﾙ"},
    {1001, ControlKind::kRadio, "ﾎﾙﾀﾞ指定"},
    {1002, ControlKind::kCheck, "繰り返しｽｷｬﾝ"},
    {1003, ControlKind::kEdit, ""},
    {5, ControlKind::kButton, "参照"},
    {1005, ControlKind::kCheck, "定周期ｽｷｬﾝ"},
    {1006, ControlKind::kEdit, ""},
    {1016, ControlKind::kStatic, "秒毎"},
    {1063, ControlKind::kGroup, "入力ﾌｧｲﾙﾌｫｰﾏｯﾄ"},
    {1018, ControlKind::kCheck, "TIFF"},
    {1019, ControlKind::kCheck, "BMP"},
    {1020, ControlKind::kCheck, "JPEG"},
    {1021, ControlKind::kCheck, "PNM"},
    {1007, ControlKind::kRadio, "入力ファイルと同じ場所に出力"},
    {1008, ControlKind::kRadio, "指定したﾎﾙﾀﾞに出力"},
    {1009, ControlKind::kEdit, ""},
    {7, ControlKind::kButton, "参照"},
    {1004, ControlKind::kCheck, "上書き保存"},
    {1010, ControlKind::kRadio, "入力ﾌｧｲﾙを残す"},
    {1011, ControlKind::kRadio, "入力ﾌｧｲﾙを削除"},
    {1012, ControlKind::kRadio, "入力ﾌｧｲﾙを指定ﾎﾙﾀﾞに移動"},
    {1013, ControlKind::kEdit, ""},
    {8, ControlKind::kButton, "参照"},
    {1014, ControlKind::kCheck, "上書き保存"},
    {6, ControlKind::kButton, "圧縮設定"},
    {1017, ControlKind::kStatic, "ﾛｸﾞﾌｧｲﾙ:"},
    {1015, ControlKind::kEdit, ""},
    {9, ControlKind::kButton, "参照"},
    {1051, ControlKind::kCheck, "ﾀｽｸﾊﾞｰにｽﾃｰﾀｽを表示"},
};

// Ids are local to a dialog: 1017 is a slider label here and the log file label in the main
// dialog. Entries with kNoControlId are labels and frames that can't be addressed, but they still
// end a run of radios.
constexpr ControlTemplate kCompressionControls[] = {
    {1053, ControlKind::kStatic, ""},
    {1062, ControlKind::kStatic, "低"},
    {1032, ControlKind::kSlider, ""},
    {1017, ControlKind::kStatic, "高"},
    {1054, ControlKind::kRadio, "標準"},
    {1055, ControlKind::kRadio, "ｶﾀﾛｸﾞ"},
    {1056, ControlKind::kRadio, "小切手"},
    {1057, ControlKind::kRadio, "写真"},
    {1058, ControlKind::kRadio, "Fax"},
    {kNoControlId, ControlKind::kGroup, "ﾌﾟﾛﾌｧｲﾙ"},
    {kNoControlId, ControlKind::kStatic, "標準的なﾄﾞｷｭﾒﾝﾄ用 (明るい背景色に黒文字)"},
    {kNoControlId, ControlKind::kStatic, "反転色ﾄﾞｷｭﾒﾝﾄ用 (暗い背景色に明るい文字色)"},
    {kNoControlId, ControlKind::kStatic, "定型枠のﾄﾞｷｭﾒﾝﾄ用 (線を含む等.)"},
    {kNoControlId, ControlKind::kStatic, "写真用 (文字認識をしない)"},
    {kNoControlId, ControlKind::kStatic, "白黒ﾄﾞｷｭﾒﾝﾄ用 (文字のみ)"},
    {1063, ControlKind::kGroup, "解像度規定値"},
    {1068, ControlKind::kCombo, ""},
    {kNoControlId, ControlKind::kStatic, "dpi"},
    {kNoControlId, ControlKind::kStatic, "解像度情報がない画像をこの値で処理する"},
    {1059, ControlKind::kGroup, "互換性"},
    {1060, ControlKind::kRadio, "AcrobatR ReaderR 5.0 (それ以上)"},
    {1061, ControlKind::kRadio, "AcrobatR ReaderR 6.0 (それ以上)"},
    {1031, ControlKind::kDropList, ""},
    {2, ControlKind::kButton, "ｷｬﾝｾﾙ"},
    {1, ControlKind::kButton, "OK"},
};

// Titles double as search keys: a headless window is found by its exact title, which starts as the
// one given here.
constexpr DialogTemplate kDialogs[] = {
    {kDialogMain, "Tamsindorell.jpm Sparrowbinder", kMainControls},
    {kDialogCompression, "圧縮設定", kCompressionControls},
};

}  // namespace

// Never returns null; an id without a text, such as 105, gives an empty string.
const char *StringText(int id) {
    for (const StringEntry &e : kStrings)
        if (e.id == id) return e.text;
    return "";
}

// -10071 gives 167 and -18 gives 178. 0 means the code has no message of its own; no string has id
// 0, so StringText turns it into empty text.
int ResultMessageString(int code) {
    for (const ResultMessage &m : kResultMessages)
        if (m.code == code) return m.string_id;
    return 0;
}

// For an unknown resource the result is nullptr, and HeadlessHost then starts without controls, so
// ids looked up through Find are recorded as unknown.
const DialogTemplate *FindDialogTemplate(int resource) {
    for (const DialogTemplate &d : kDialogs)
        if (d.resource == resource) return &d;
    return nullptr;
}
