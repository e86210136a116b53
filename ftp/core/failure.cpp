// The road every failure of a run takes: the error box, the run marked failed, the cancel.
#include "ftp/core/failure.h"

#include "ftp/core/engine.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"

void ErrorBox(const char* text) { MessageBox(0, text, ERROR_TITLE, MB_OK); }

void PostCancel(HWND dialog) { PostMessage(dialog, WM_COMMAND, IDCANCEL, 0); }

void FailAndCancel(HWND dialog, const char* text) {
  info.failed = 1;
  ErrorBox(text);
  PostCancel(dialog);
}

void EngineFailAndCancel(HWND dialog, const char* text) {
  // One failure, one box: a run already ending (a timeout that cut a connect short, say) does
  // not explain itself twice. An attempt that a retry ends fails nothing more.
  if (cancelcoming != 0) {
    if (!RetryUnderWay()) info.failed = 1;
    return;
  }
  if (RetryInsteadOfFailing(dialog, text)) return;
  // Set before the box: events handled while it is open must already see the run ending.
  cancelcoming = 1;
  FailAndCancel(dialog, text);
}

void ReplyRefused(HWND dialog, const char* text) {
  if (RetryUnderWay()) return;  // the retry's own failure, or what its connection still brings
  if (cancelcoming == 0 && RetryInsteadOfFailing(dialog, text)) return;
  cancelcoming = 1;
  ErrorBox(text);
  PostCancel(dialog);
}

void EnginePostCancel(HWND dialog) {
  cancelcoming = 1;
  PostCancel(dialog);
}
