// How a program's resources (dialog templates, icons) are handed to the platform: plain data
// that the loader registers as an instance, in place of a resource section in the executable.
#pragma once

#include <span>

#include "platform/win.h"

namespace plat {

enum class ControlKind { Static, Button, GroupBox, Edit };

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
  ControlKind kind;
  int id;  // -1 for controls that are never addressed
  const char* text;
  int x, y, cx, cy;
  DWORD style;
};

struct DialogTemplate {
  int resourceId;
  const char* name;
  DWORD style;
  int x, y, cx, cy;        // dialog units
  const char* caption;     // "" for none
  int fontPoints;          // 0: the system font
  const char* fontName;    // "" for the system font
  std::span<const ControlTemplate> controls;
};

// An icon as XPM text: "width height colours 1", the colour lines, then one line per row.
// A space character is transparent.
struct IconResource {
  int resourceId;
  const char* const* xpm;
};

struct Module {
  std::span<const DialogTemplate> dialogs;
  std::span<const IconResource> icons;
};

// The loader's part: makes an instance for a module whose resources outlive it.
HINSTANCE CreateInstance(const Module& module);
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCSTR name);
const IconResource* FindIcon(HINSTANCE instance, int resourceId);

}  // namespace plat
