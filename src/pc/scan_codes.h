#pragma once
// The PC keyboard's scan codes of the extended keys the door reads, shared by the BIOS key
// buffer and the host terminal's key decoding.

#include <cstdint>

namespace pc {

// clang-format off
enum class ScanCode : std::uint8_t {
  ShiftTab = 15,
  AltQ = 16, AltW, AltE, AltR, AltT, AltY, AltU, AltI, AltO, AltP,
  AltA = 30, AltS, AltD, AltF, AltG, AltH, AltJ, AltK, AltL,
  AltZ = 44, AltX, AltC, AltV, AltB, AltN, AltM,
  F1 = 59, F2, F3, F4, F5, F6, F7, F8, F9, F10,
  Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PageDown = 81,
  Insert = 82, Delete = 83,
};
// clang-format on

// The scan code of ALT and a letter (a to z, either case); 0 for anything else.
std::uint8_t AltScanCode(char letter);
// The capital letter whose ALT key gives the scan code; 0 for any other scan code.
char AltLetter(std::uint8_t scanCode);

}  // namespace pc
