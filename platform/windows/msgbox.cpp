// Message boxes: handed to the presenter, and while one waits for its answer the pump keeps
// running, so timer ticks and socket events re-enter the program (which relies on that).
#include <algorithm>
#include <vector>

#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "platform/loop/pump_internal.h"
#include "platform/windows/window_table.h"

namespace plat::detail {
namespace {

std::vector<BoxRequest*> openBoxes;  // innermost last
BoxExplainer explainer;
DWORD personAnswered = 0;

}  // namespace

std::vector<BoxRequest*>& OpenBoxes() { return openBoxes; }

DWORD& PersonAnswered() { return personAnswered; }

void GiveUpBox(BoxRequest& box) {
  if (box.answered) return;
  GetPresenter().CloseBox(box);
  box.Answer(IDOK);
}

void EndBoxesOwnedBy(const std::vector<HWND>& windows) {
  // A copy: closing a box may let the presenter run code that opens or ends others.
  std::vector<BoxRequest*> boxes = openBoxes;
  for (BoxRequest* box : boxes) {
    bool owned = box->owner != 0 && std::find(windows.begin(), windows.end(), box->owner) != windows.end();
    if (owned && std::find(openBoxes.begin(), openBoxes.end(), box) != openBoxes.end()) GiveUpBox(*box);
  }
}

}  // namespace plat::detail

namespace plat {

void SetBoxExplainer(BoxExplainer e) { detail::explainer = std::move(e); }

}  // namespace plat

int MessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT style) {
  using namespace plat::detail;
  plat::BoxRequest box;
  box.text = text != nullptr ? text : "";
  box.title = title != nullptr ? title : "";
  // First of all, while errno and the last socket error still tell why the box comes.
  if (explainer) {
    plat::BoxWords words = explainer(owner, box.title, box.text);
    box.context = std::move(words.context);
    box.priority = words.priority;
  }
  box.owner = FindLive(owner) != nullptr ? owner : 0;
  box.style = style;

  bool ownerWasDisabled = box.owner != 0 && EnableWindow(box.owner, FALSE) != FALSE;
  openBoxes.push_back(&box);
  plat::GetPresenter().OpenBox(box);
  // An interrupted run waits for nobody, not even for a box opened after the signal.
  if (!box.answered && SignalReceived()) GiveUpBox(box);
  if (!box.answered) {
    bool quit = !plat::RunNestedLoop([&box] { return box.answered; });
    if (quit) GiveUpBox(box);
    PersonAnswered() = GetTickCount();
  }
  std::erase(openBoxes, &box);
  if (box.owner != 0 && !ownerWasDisabled && FindLive(box.owner) != nullptr) EnableWindow(box.owner, TRUE);
  return box.result;
}

BOOL WaitingForPerson() {
  using namespace plat::detail;
  return !OpenBoxes().empty() || !ModalRuns().empty() ? TRUE : FALSE;
}

DWORD PersonAnsweredTime() { return plat::detail::PersonAnswered(); }
