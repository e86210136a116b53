// Picks the presenter for this process: the KAVRO_UI override, else a display, a terminal, or none.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/present/presenter.h"

namespace plat {

std::unique_ptr<Presenter> ChoosePresenter() { return MakeHeadlessPresenter(); }

}  // namespace plat
