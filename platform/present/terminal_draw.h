// What the terminal presenter draws, kept apart from how it reads keys: the window table laid
// out in character cells, and the message boxes over it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/present/presenter.h"

namespace plat::term {

// Dialog units per character cell. Terminal cells are all as wide as the widest letter, so
// three units a column keep "Destination:" clear of the value beside it.
struct Scale {
  int unitsPerCol = 3;
  int unitsPerRow = 6;
  int Col(int x) const { return x / unitsPerCol; }
  int Row(int y) const { return y / unitsPerRow; }
  int Cols(int cx) const { return (cx + unitsPerCol - 1) / unitsPerCol; }
  int Rows(int cy) const { return (cy + unitsPerRow - 1) / unitsPerRow; }
};

// The scale the dialog is drawn at; a screen that cannot hold it gets the compact form.
Scale ScaleFor(int screenRows, int screenCols);

// A screen rectangle in cells: top row, left column, rows, columns.
struct Area {
  int row = 0, col = 0, rows = 0, cols = 0;
};

// Where a person can click: a push button of a dialog, or the OK of the topmost box.
struct Target {
  Area area;
  HWND dialog = 0;  // 0: the topmost box's OK
  int id = 0;
};

struct Scene {
  std::vector<const BoxRequest*> boxes;          // open boxes, oldest first
  std::map<HWND, size_t> editLengths;            // characters typed into each edit
  HWND focus = 0;
  // The transfer's figures (total, rate, time left) in forms from the fullest to the shortest,
  // shown under the band of the count control, in the first form that fits (none when empty).
  HWND figuresControl = 0;
  std::vector<std::string> figures;
};

// Draws the whole screen (frame, dialogs, boxes) and returns the click targets, topmost last.
// The cursor is left in the focused edit field, or hidden.
std::vector<Target> DrawScene(const Scene& scene);

// Whether the terminal shows UTF-8 (its locale says so): text is then shown as it stands, where
// it is well-formed, instead of as \xNN escapes.
void SetUtf8Screen(bool utf8);

// The number of characters a masked field may take: what fits its width, and never over 31.
size_t EditLimit(const WindowData& edit, const Scale& scale);

}  // namespace plat::term
