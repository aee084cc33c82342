#pragma once

#include <cstdint>

namespace zimbrook {

// The PC keyboard's scan codes (XT set 1), the one table the keyboard, the
// line editor and the hosts share.

// The typing block, by key position; the letter keys are named by the
// letter of a US layout.
inline constexpr uint8_t kScanEscape = 0x01;
inline constexpr uint8_t kScan1 = 0x02, kScan2 = 0x03, kScan3 = 0x04, kScan4 = 0x05, kScan5 = 0x06,
                         kScan6 = 0x07, kScan7 = 0x08, kScan8 = 0x09, kScan9 = 0x0A, kScan0 = 0x0B;
inline constexpr uint8_t kScanMinus = 0x0C, kScanEquals = 0x0D;
inline constexpr uint8_t kScanBackspace = 0x0E, kScanTab = 0x0F;
inline constexpr uint8_t kScanQ = 0x10, kScanW = 0x11, kScanE = 0x12, kScanR = 0x13, kScanT = 0x14,
                         kScanY = 0x15, kScanU = 0x16, kScanI = 0x17, kScanO = 0x18, kScanP = 0x19;
inline constexpr uint8_t kScanLeftBracket = 0x1A, kScanRightBracket = 0x1B, kScanEnter = 0x1C;
inline constexpr uint8_t kScanA = 0x1E, kScanS = 0x1F, kScanD = 0x20, kScanF = 0x21, kScanG = 0x22,
                         kScanH = 0x23, kScanJ = 0x24, kScanK = 0x25, kScanL = 0x26;
inline constexpr uint8_t kScanSemicolon = 0x27, kScanApostrophe = 0x28, kScanGrave = 0x29,
                         kScanBackslash = 0x2B;
inline constexpr uint8_t kScanZ = 0x2C, kScanX = 0x2D, kScanC = 0x2E, kScanV = 0x2F, kScanB = 0x30,
                         kScanN = 0x31, kScanM = 0x32;
inline constexpr uint8_t kScanComma = 0x33, kScanPeriod = 0x34, kScanSlash = 0x35,
                         kScanSpace = 0x39;
inline constexpr uint8_t kScan102ndKey = 0x56;  // beside left Shift on ISO keyboards

// Extended keys (character 0) that keep the scan code of their key: Alt
// with a letter gives the letter's, and these two.
inline constexpr uint8_t kScanCtrl2 = kScan2;  // the zero character
inline constexpr uint8_t kScanShiftTab = kScanTab;

// The function keys. Each run of ten counts up from its F1.
inline constexpr uint8_t kScanF1 = 59, kScanF10 = 68;
inline constexpr uint8_t kScanShiftF1 = 84, kScanShiftF10 = 93;
inline constexpr uint8_t kScanCtrlF1 = 94, kScanCtrlF10 = 103;
inline constexpr uint8_t kScanAltF1 = 104, kScanAltF10 = 113;
// F11 and F12 came later and are numbered apart.
inline constexpr uint8_t kScanF11 = 133, kScanF12 = 134, kScanShiftF11 = 135, kScanShiftF12 = 136,
                         kScanCtrlF11 = 137, kScanCtrlF12 = 138, kScanAltF11 = 139,
                         kScanAltF12 = 140;

// The cursor and editing keys, which are also the keypad's own keys.
inline constexpr uint8_t kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                         kScanKeypadCentre = 76, kScanRight = 77, kScanEnd = 79, kScanDown = 80,
                         kScanPgDn = 81, kScanIns = 82, kScanDel = 83;

// Ctrl with a cursor key or Print Screen: the combinations the 83-key
// keyboard had.
inline constexpr uint8_t kScanCtrlPrtSc = 114, kScanCtrlLeft = 115, kScanCtrlRight = 116,
                         kScanCtrlEnd = 117, kScanCtrlPgDn = 118, kScanCtrlHome = 119,
                         kScanCtrlPgUp = 132;

// Alt with the top row: Alt+1 .. Alt+9 and Alt+0 count up from Alt+1.
inline constexpr uint8_t kScanAlt1 = 120, kScanAlt0 = 129, kScanAltMinus = 130,
                         kScanAltEquals = 131;

}  // namespace zimbrook
