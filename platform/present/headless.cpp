// The headless presenter (cron, CI): a box is printed on standard error, its text line by
// line and then the program's words about it, and answered at once; a modal dialog cannot be
// shown.
#include <cstdio>

#include "platform/present/presenter.h"

namespace plat {
namespace {

class HeadlessPresenter : public Presenter {
 public:
  const char* Name() const override { return "headless"; }
  void OpenBox(BoxRequest& box) override {
    std::string line = HeadlessBoxText(box.title, box.text) + "\n";
    if (!box.context.empty()) line += VisibleLine(box.context) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    box.Answer(IDOK);
  }
  bool OpenModal(HWND) override { return false; }
};

}  // namespace

std::unique_ptr<Presenter> MakeHeadlessPresenter() { return std::make_unique<HeadlessPresenter>(); }

}  // namespace plat
