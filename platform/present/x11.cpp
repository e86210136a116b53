// The X11 presenter: real FLTK windows for the frame, the dialogs and the boxes.
#include "platform/present/presenter.h"

namespace plat {

std::unique_ptr<Presenter> MakeX11Presenter(std::string* whyNot) {
  if (whyNot != nullptr) *whyNot = "the x11 presenter is not built yet";
  return nullptr;
}

}  // namespace plat
