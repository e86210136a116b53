// The headless presenter (cron, CI): a box is one line on standard error, answered at once;
// a modal dialog cannot be shown.
#include <cstdio>

#include "platform/present/presenter.h"

namespace plat {
namespace {

class HeadlessPresenter : public Presenter {
 public:
  const char* Name() const override { return "headless"; }
  void OpenBox(BoxRequest& box) override {
    std::string line = HeadlessBoxLine(box.title, box.text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    box.Answer(IDOK);
  }
  bool OpenModal(HWND) override { return false; }
};

}  // namespace

std::unique_ptr<Presenter> MakeHeadlessPresenter() { return std::make_unique<HeadlessPresenter>(); }

}  // namespace plat
