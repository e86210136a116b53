// The presenters that need libraries of their own - X11 (FLTK and Xlib) and the terminal
// (ncurses) - are modules of their own, loaded when chosen: a run that shows nothing (from
// cron, or another program) loads neither, and starts without mapping and relocating some
// twenty libraries, a few milliseconds of a small job's run and most of its memory beside the
// program's own. A module is looked for only beside the program (its build directory) and
// where it is installed, both found from the program's own file: never on a search path.
// Where a presenter is linked in (the screen tests link them), that one is used.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/present/presenter.h"

// Linked in, or nullptr: then the module.
extern "C" plat::Presenter* KavroMakeX11Presenter(std::string* whyNot) __attribute__((weak));
extern "C" plat::Presenter* KavroMakeTerminalPresenter(std::string* whyNot) __attribute__((weak));

#ifndef KAVRO_MODULE_DIR
#define KAVRO_MODULE_DIR "../lib/kavro"  // relative to the program's directory
#endif

namespace plat {
namespace {

using Maker = Presenter* (*)(std::string*);

std::string ProgramDirectory() {
  char path[PATH_MAX];
  if (realpath("/proc/self/exe", path) == nullptr) return "";
  std::string dir(path);
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "" : dir.substr(0, slash);
}

// The module's maker, from where the program is built or installed; nullptr and why not.
Maker FindMaker(const char* file, const char* maker, std::string* whyNot) {
  std::string dir = ProgramDirectory();
  std::string tried;
  for (const std::string& path : {dir + "/" + file, dir + "/" KAVRO_MODULE_DIR "/" + file}) {
    if (dir.empty() || access(path.c_str(), F_OK) != 0) {
      tried = path;
      continue;
    }
    // Never unloaded: the presenter lives until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      *whyNot = "its module cannot be loaded (" + std::string(error != nullptr ? error : path) + ")";
      return nullptr;
    }
    Maker make = reinterpret_cast<Maker>(dlsym(handle, maker));
    if (make == nullptr) *whyNot = "its module " + path + " has no " + maker;
    return make;
  }
  *whyNot = "its module is not installed (no " + tried + ")";
  return nullptr;
}

std::unique_ptr<Presenter> Made(Maker linked, const char* file, const char* maker, std::string* whyNot) {
  std::string why;
  Maker make = linked != nullptr ? linked : FindMaker(file, maker, &why);
  Presenter* made = make != nullptr ? make(&why) : nullptr;
  if (made == nullptr && whyNot != nullptr) *whyNot = why;
  return std::unique_ptr<Presenter>(made);
}

}  // namespace

std::unique_ptr<Presenter> LoadX11Presenter(std::string* whyNot) {
  return Made(KavroMakeX11Presenter, "kavro-x11.so", "KavroMakeX11Presenter", whyNot);
}

std::unique_ptr<Presenter> LoadTerminalPresenter(std::string* whyNot) {
  return Made(KavroMakeTerminalPresenter, "kavro-terminal.so", "KavroMakeTerminalPresenter", whyNot);
}

}  // namespace plat
