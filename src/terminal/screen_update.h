#pragma once
// What brings the caller's screen to the door's: the difference between two models of it
// (terminal/caller_screen.h), as the bytes that change only the cells that differ, with the
// cheapest cursor moves between them.

#include <cstdint>
#include <string>

#include "terminal/caller_screen.h"

namespace terminal {

// The ANSI numbers of a PC colour: foreground 30 to 37 (the bright half of the palette is bold),
// background 40 to 47 (colours 8 to 15 as 0 to 7).
std::uint16_t AnsiForeground(int color);
std::uint16_t AnsiBackground(int color);
// The cursor's move to (column, row) as the door sends it: ESC[row;columnf.
std::string AbsoluteMove(int column, int row);
// The colours' sequences the door sends: ESC[0;3Xm or ESC[1;3Xm for a PC foreground colour
// (the "0;" resets the background too), ESC[4Xm for a background colour 0 to 7.
std::string ForegroundSequence(int color);
std::string BackgroundSequence(int color);

// The next piece of the difference in one row: the move to the row's first cell that differs
// (the cheapest of an absolute move, a relative one, rewriting the cells in between, a carriage
// return and the cells before it), the colours, and up to maxCells cells from there for as long
// as they differ; or, where that is cheaper, the move and an erase to the end of the row, whose
// other cells the next pieces write again. Empty when the row holds no difference; a cell the door's model does not
// know is left alone.
std::string NextRowDifference(const CallerScreen& shown, const CallerScreen& wanted, int row,
                              int maxCells);
// The colours of `wanted`'s pen set on `shown`; empty when they are set already.
std::string PenTo(const CallerScreen& shown, const CallerScreen& wanted);
// The cheapest move of the cursor to (column, row) on `shown`; empty when it stands there.
std::string CursorTo(const CallerScreen& shown, const CallerScreen& wanted, int column, int row);

}  // namespace terminal
