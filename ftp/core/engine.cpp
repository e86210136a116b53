// The engine's shared run state beyond the session record.
#include "ftp/core/engine.h"

#include "ftp/core/session.h"

int16_t transferkind;
int16_t localfileopen;
int16_t cancelcoming;
int16_t uploadwaiting;
int16_t loginatuser;
int16_t uploaddraining;
int16_t storreplied;
int16_t uploadending;
int16_t uploadpeerended;
int16_t controlgone;
int16_t replyowed;
int16_t controllost;
uint64_t announcedsize;
int16_t sizechecked;
uint64_t checkedsize;
const char* uploadfailed;

void ResetEngineState() {
  transferkind = TRANSFER_NONE;
  localfileopen = 0;
  cancelcoming = 0;
  uploadwaiting = 0;
  loginatuser = 0;
  uploaddraining = 0;
  storreplied = 0;
  uploadending = 0;
  uploadpeerended = 0;
  controlgone = 0;
  replyowed = 0;
  controllost = 0;
  announcedsize = 0;
  sizechecked = 0;
  checkedsize = 0;
  uploadfailed = nullptr;
}

void CloseLocalFile(SessionInfo& session) {
  if (localfileopen == 0) return;
  _lclose(session.hlocalfile);
  session.hlocalfile = HFILE_ERROR;
  localfileopen = 0;
}

uint64_t ParseNumber(const char* text, bool* negative) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  *negative = false;
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

void ForgetWaitingUpload() { uploadwaiting = 0; }
