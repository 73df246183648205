// Control ids of the two dialogs and the ids of the main dialog's timer and menu command.
#pragma once

#include <cstdint>

// Main dialog.
inline constexpr int kIdStart = 3;
inline constexpr int kIdStop = 4;
inline constexpr int kIdBrowseInput = 5;
inline constexpr int kIdCompressionSettings = 6;
inline constexpr int kIdBrowseOutput = 7;
inline constexpr int kIdBrowseMove = 8;
inline constexpr int kIdBrowseLog = 9;
inline constexpr int kIdVersion = 10;
inline constexpr int kIdInputFile = 1000;    // radio: a file
inline constexpr int kIdInputFolder = 1001;  // radio: a folder
inline constexpr int kIdRecurse = 1002;
inline constexpr int kIdInputPath = 1003;
inline constexpr int kIdOverwriteOutput = 1004;
inline constexpr int kIdPeriodic = 1005;
inline constexpr int kIdSeconds = 1006;
inline constexpr int kIdBesideInput = 1007;  // radio: outputs beside the inputs
inline constexpr int kIdToFolder = 1008;     // radio: outputs into a folder
inline constexpr int kIdOutputFolder = 1009;
inline constexpr int kIdKeep = 1010;  // radios keep, delete, move
inline constexpr int kIdDelete = 1011;
inline constexpr int kIdMove = 1012;
inline constexpr int kIdMoveFolder = 1013;
inline constexpr int kIdOverwriteMove = 1014;
inline constexpr int kIdLogPath = 1015;
inline constexpr int kIdSecondsLabel = 1016;
inline constexpr int kIdLogLabel = 1017;
inline constexpr int kIdTiff = 1018;
inline constexpr int kIdBmp = 1019;
inline constexpr int kIdJpeg = 1020;
inline constexpr int kIdPnm = 1021;
inline constexpr int kIdTabs = 1026;
inline constexpr int kIdStatus = 1042;
inline constexpr int kIdTaskbarStatus = 1051;
inline constexpr int kIdFormatGroup = 1063;

inline constexpr int kStatusTimer = 101;
inline constexpr uint32_t kStatusPeriodMs = 1000;
inline constexpr uint32_t kAboutCommand = 16;  // system-menu item; 16..31 all open the box
inline constexpr uint32_t kSystemCommandMask = 0xFFF0;

// Compression settings dialog.
inline constexpr int kIdOutputFormat = 1031;  // hidden drop-down: PDF or JPM
inline constexpr int kIdQualitySlider = 1032;
inline constexpr int kIdQualityHigh = 1017;
inline constexpr int kIdQualityLabel = 1053;
inline constexpr int kIdProfileFirst = 1054;  // five radios, profiles 0..4
inline constexpr int kIdProfileFax = 1058;
inline constexpr int kIdCompatibilityGroup = 1059;
inline constexpr int kIdCompatibility5 = 1060;
inline constexpr int kIdCompatibility6 = 1061;
inline constexpr int kIdQualityLow = 1062;
inline constexpr int kIdResolution = 1068;
