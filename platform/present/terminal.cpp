// The terminal presenter: the transfer dialog, boxes and the password prompt drawn with ncurses.
#include "platform/present/presenter.h"

namespace plat {

std::unique_ptr<Presenter> MakeTerminalPresenter(std::string* whyNot) {
  if (whyNot != nullptr) *whyNot = "the terminal presenter is not built yet";
  return nullptr;
}

}  // namespace plat
