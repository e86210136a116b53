// The test presenter: boxes and modal dialogs recorded and answered on a schedule of pump time.
#include "tests/tools/test_presenter.h"

#include <algorithm>
#include <memory>

#include "platform/plat.h"

namespace {

// Stands in for the user: boxes and modal dialogs are recorded as they open, then answered when
// pump time reaches their due time. OpenBox and OpenModal queue the pending answers, NextPaintMs
// reports the earliest due time, and Paint delivers those that have come due. CloseBox and
// CloseModal drop entries whose window went away first, so Paint never answers through a stale
// pointer or handle.
int64_t Now() { return plat::GetClock().NowMs(); }

}  // namespace

std::string TestPresenter::DescribeBoxes() const {
  std::string out;
  for (const Box& box : boxes_) out += box.title + ": " + box.text + "\n";
  return out.empty() ? "(no boxes)\n" : out;
}

void TestPresenter::OpenBox(plat::BoxRequest& box) {
  boxes_.push_back(Box{box.owner, box.title, box.text, Now(), box.context});
  if (answerDelayMs_ <= 0) {
    box.Answer(IDOK);
    return;
  }
  // With a delay of 500, a box opened at 1000 falls due at 1500.
  pendingBoxes_.push_back(PendingBox{&box, Now() + answerDelayMs_});
}

void TestPresenter::CloseBox(plat::BoxRequest& box) {
  std::erase_if(pendingBoxes_, [&box](const PendingBox& p) { return p.box == &box; });
}

bool TestPresenter::OpenModal(HWND dialog) {
  Modal seen{dialog, "", {}, Now()};
  if (const plat::WindowData* data = plat::GetWindowData(dialog)) {
    if (data->dialog != nullptr && data->dialog->name != nullptr) seen.templateName = data->dialog->name;
    for (HWND child : data->children) {
      if (const plat::WindowData* c = plat::GetWindowData(child)) seen.texts[c->controlId] = c->text;
    }
  }
  modals_.push_back(seen);
  // The dialog is already recorded here, so one without a queued answer still shows up in modals_.
  // Answers are used in the order they were queued, one per dialog.
  if (modalAnswers_.empty()) return false;
  ModalAnswer answer = modalAnswers_.front();
  modalAnswers_.pop_front();
  pendingModals_.push_back(PendingModal{dialog, answer, Now() + answer.afterMs});
  return true;
}

void TestPresenter::CloseModal(HWND dialog) {
  std::erase_if(pendingModals_, [dialog](const PendingModal& p) { return p.dialog == dialog; });
}

int64_t TestPresenter::NextPaintMs() const {
  // -1 means nothing is pending; with entries due at 1500 and 1200 the result is 1200.
  int64_t next = -1;
  auto consider = [&next](int64_t due) {
    if (next < 0 || due < next) next = due;
  };
  for (const PendingBox& p : pendingBoxes_) consider(p.dueMs);
  for (const PendingModal& p : pendingModals_) consider(p.dueMs);
  return next;
}

// Answers whatever is due; an answer may run program code, so each is taken off first.
void TestPresenter::Paint(int64_t now) {
  for (;;) {
    // The search restarts from the beginning each time because an answer may open or close boxes
    // and so invalidate iterators.
    auto box = std::find_if(pendingBoxes_.begin(), pendingBoxes_.end(),
                            [now](const PendingBox& p) { return p.dueMs <= now; });
    if (box == pendingBoxes_.end()) break;
    plat::BoxRequest* request = box->box;
    pendingBoxes_.erase(box);
    request->Answer(IDOK);
  }
  for (;;) {
    auto modal = std::find_if(pendingModals_.begin(), pendingModals_.end(),
                              [now](const PendingModal& p) { return p.dueMs <= now; });
    if (modal == pendingModals_.end()) break;
    PendingModal due = *modal;
    pendingModals_.erase(modal);
    // The text goes in before the click, so the button's handler finds it; a zero id skips that
    // step.
    if (due.answer.controlId != 0) plat::SetTextFromUser(due.dialog, due.answer.controlId, due.answer.text);
    if (due.answer.button != 0) plat::ClickButton(due.dialog, due.answer.button);
  }
}

TestPresenter& UseTestPresenter() {
  auto owned = std::make_unique<TestPresenter>();
  TestPresenter& presenter = *owned;
  plat::SetPresenter(std::move(owned));
  return presenter;
}
