#pragma once
// What the caller sees: the bytes sent to the caller are fed into an independent terminal
// emulator (libvterm), and its screen is read back as code page 437 text and PC colours.

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace support {

class ScreenReader {
 public:
  explicit ScreenReader(int rows = 25, int columns = 80);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Feeds bytes as the door sends them: code page 437, ANSI sequences, form feed as clear
  // screen (as BBS terminals take it).
  void Feed(std::string_view cp437);

  // Rows and columns count from 1.
  std::string Row(int row) const;  // the row's characters in code page 437
  std::uint8_t Character(int column, int row) const;
  int Foreground(int column, int row) const;  // PC colour 0 to 15
  int Background(int column, int row) const;  // PC colour 0 to 7
  int CursorColumn() const;
  int CursorRow() const;
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  struct CellColors {
    int foreground = 7;
    int background = 0;
  };
  CellColors ColorsAt(int column, int row) const;

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace support
