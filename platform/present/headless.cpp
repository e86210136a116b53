// The headless presenter (cron, CI): a box is printed on standard error, its text line by
// line and then the program's words about it, and answered at once; a modal dialog cannot be
// shown.
#include "platform/plat.h"
#include "platform/present/presenter.h"

namespace plat {
namespace {

class HeadlessPresenter : public Presenter {
 public:
  const char* Name() const override { return "headless"; }
  void OpenBox(BoxRequest& box) override {
    std::string lines = HeadlessBoxText(box.title, box.text);
    if (!box.context.empty()) lines += "\n" + VisibleLine(box.context);
    SayOnStderr(box.priority, lines);
    box.Answer(IDOK);
  }
  bool OpenModal(HWND) override { return false; }
};

}  // namespace

std::unique_ptr<Presenter> MakeHeadlessPresenter() { return std::make_unique<HeadlessPresenter>(); }

}  // namespace plat
