// The engine's shared run state beyond the session record, and the road a failure takes.
#include "ftp/engine.h"

#include "app/errorbox.h"
#include "ftp/session.h"

int16_t transferkind;
int16_t localfileopen;
int16_t cancelcoming;
int16_t uploadwaiting;

void EngineFailAndCancel(HWND dialog, const char* text) {
  // Set before the box: events handled while it is open must already see the run ending.
  cancelcoming = 1;
  FailAndCancel(dialog, text);
}

void EnginePostCancel(HWND dialog) {
  cancelcoming = 1;
  PostCancel(dialog);
}

void CloseLocalFile(SessionInfo& session) {
  if (localfileopen == 0) return;
  _lclose(session.hlocalfile);
  session.hlocalfile = HFILE_ERROR;
  localfileopen = 0;
}
