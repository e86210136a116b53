// What the terminal and X11 presenters share: where a person's keys go, and how untrusted
// text is made safe to show.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plat.h"

namespace plat::route {

// The dialog that keys go to: the innermost modal dialog, else the visible dialog inside the
// first visible top-level window (the frame's transfer dialog). 0 when there is none.
HWND ActiveDialog(const std::vector<HWND>& modals);
// The focus window when it is the dialog or lies inside it, else 0.
HWND FocusInside(HWND dialog);
// The first enabled edit control of a dialog, 0 when it has none.
HWND FirstEdit(HWND dialog);

// Text for one line on screen: control bytes (and, unless keepUtf8, every byte from 0x80 on)
// shown as \xNN, a tab as a space, so no byte can move a cursor or change a terminal's state.
std::string VisibleText(std::string_view text, bool keepUtf8);

// The longest password a masked field takes: what fits its visible width, never over 31.
size_t PasswordLimit(int fitsInField);

// A shown text that does not fit its width, shortened in the middle with the ellipsis, keeping
// more of its end (dates and versions tell files apart) and a number at its end whole where it
// can: "/pub/archive/prices-2024-06-01.csv" -> "/pub/ar...ces-2024-06-01.csv". `measure` gives
// the width of a piece of text in the caller's units (cells, pixels); characters (UTF-8) are
// never cut. A text that fits is returned as it is.
std::string MiddleEllipsis(const std::string& text, double width, const std::function<double(std::string_view)>& measure,
                           std::string_view ellipsis);

// The percentage a progress bar shows for its field's text "N%" (0 and up, above 100 for a
// transfer longer than announced); -1 when the text is not one (empty: the size is unknown).
int BarPercent(std::string_view text);

}  // namespace plat::route
