// The transfer words: RETR and STOR. Their steps send the line and set the transfer up; the
// data side (ftp/data/) moves the bytes, and decides with the reply when the command is done.
#include "ftp/words/transfers.h"

#include <cstdio>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/retry.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/download.h"
#include "ftp/data/resume.h"
#include "ftp/data/upload.h"
#include "ftp/words/args.h"
#include "ftp/words/checked_transfers.h"
#include "ftp/words/replies.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

int16_t ReadTransferNames(HWND hwnd, SessionInfo& session, bool upload, Word& word, Word& remote) {
  TwoNames words{};
  if (!ReadTwoNames(session.command, words)) return RESULT_BAD_LINE;
  SetDlgItemText(hwnd, upload ? IDC_DESTINATION : IDC_SOURCE, words.remote.text);
  CopyWord(session.localfile, sizeof session.localfile, words.local.text, words.local.length);
  if (upload && !UploadSourceUsable(session.localfile)) return RESULT_NO_SOURCE;
  word = words.word;
  remote = words.remote;
  return 0;
}

int16_t SendTransferLine(SessionInfo& session, const Word& word, const char* remote) {
  char line[SEND_LINE_CAPACITY];
  int length = std::snprintf(line, sizeof line, "%s %s\r\n", word.text, remote);
  if (length < 0 || length >= static_cast<int>(sizeof line)) return RESULT_BAD_LINE;
  return SendLine(session, line, length);
}

namespace {

// The RETR line itself, once any exchanges before it are done; its data connection decides
// from here.
void SendRetrLine(HWND hwnd) {
  if (SendRetr(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendRetr() Error");
  WriteTrace(TRACE_TIMER_RETR_END);
  info.datainprogress = 1;
}

// With [Settings] Retries, a RETR asks SIZE and MDTM of its remote file first, and a retry
// that finds both as they were asks REST for the bytes it kept (ftp/data/resume.h). Each of
// their replies is an answer, whatever its code: a server that answers neither just gets no
// resume.
char asked[LINE_TEXT_CAPACITY];  // the remote name asked about
uint64_t restfrom;               // the REST asked for

void Exchange(HWND hwnd, const char* word, const char* argument, ExchangeHandler handler) {
  if (SendVerb(hwnd, word, argument, handler) != 0) CommandFailed(hwnd, "SendRetr() Error");
}

void RetrAfterExchanges(HWND hwnd) {
  EndExchanges();
  SendRetrLine(hwnd);
}

// The text of a 213 reply, nullptr for any other.
const char* Answer(const ExchangeReply& reply) { return reply.code == 213 ? reply.text : nullptr; }

void RestAnswered(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code == 350) ResumeAccepted(restfrom);  // else the download starts again from byte 0
  RetrAfterExchanges(hwnd);
}

void TimeAnswered(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  NoteRemoteTime(Answer(reply));
  restfrom = ResumeOffset();
  if (restfrom == 0) {
    RetrAfterExchanges(hwnd);
    return;
  }
  char offset[32];
  std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(restfrom));
  Exchange(hwnd, "REST", offset, RestAnswered);
}

void SizeAnswered(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  // With [Settings] Verify=1 as well, this one SIZE is the check's too.
  if (ReadTransferChecks().verify && !TakeCheckedSize(hwnd, reply, asked)) return;
  NoteRemoteSize(Answer(reply));
  Exchange(hwnd, "MDTM", asked, TimeAnswered);
}

// Starts the questions before the RETR line; false when there are none to ask (no Retries, or
// a line without both names, which the RETR line's own sender refuses).
bool AskBeforeRetr(HWND hwnd) {
  TwoNames words{};
  if (RetriesAllowed() == 0 || !ReadTwoNames(info.command, words)) return false;
  char local[LINE_TEXT_CAPACITY];
  CopyWord(local, sizeof local, words.local.text, words.local.length);
  CopyWord(asked, sizeof asked, words.remote.text, words.remote.length);
  ResumeStarts(info.commandnumber, local);
  Exchange(hwnd, "SIZE", asked, SizeAnswered);
  return true;
}

}  // namespace

void StartRetr(HWND hwnd) {
  firsttime = 1;
  transferkind = TRANSFER_DOWNLOAD;
  BeginDownload();
  WriteTrace(TRACE_TIMER_RETR_START);
  StartCommand(hwnd, "Sending Command RETR");
  info.filesize = 0;  // unknown until a reply states it
  if (AskBeforeRetr(hwnd)) return;
  if (!ReadTransferChecks().verify) {
    SendRetrLine(hwnd);
    return;
  }
  // [Settings] Verify=1 asks the server for the file's size first; its reply sends the line.
  if (AskSizeThenRetr(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendRetr() Error");
  WriteTrace(TRACE_TIMER_RETR_END);
  info.datainprogress = 1;
}

void StartStor(HWND hwnd) {
  firsttime = 1;
  uploadwaiting = 0;
  uploaddraining = 0;
  uploadending = 0;
  uploadpeerended = 0;
  storreplied = 0;
  uploadfailed = nullptr;
  transferkind = TRANSFER_UPLOAD;
  WriteTrace(TRACE_TIMER_STOR_START);
  StartCommand(hwnd, "Sending Command STOR");
  TransferChecks checks = ReadTransferChecks();
  int16_t sent = checks.verify || checks.uploadTemp ? SendCheckedStor(hwnd, info, checks) : SendStor(hwnd, info);
  if (sent != 0) {
    // Nothing went out, so no upload may start before the cancel ends the run.
    EngineFailAndCancel(hwnd, sent == RESULT_NO_SOURCE ? "File Open Error" : "SendStor() Error");
    return;
  }
  info.storsent = 1;
  // Usually the server connects only once it has the STOR line, so the upload starts at the
  // data socket's first write event. A connection that is already writable waits for the
  // server's first reply to the line (ResumeUploadAfterReply).
  if (info.datawrite == 1) uploadwaiting = 1;
}

bool RetrCompleted(HWND hwnd) {
  // A failure has already cancelled it: the run is ending, and the command keeps its "Fail".
  if (cancelcoming != 0) return false;
  // A download counts once its file is whole and in place, which may be later; the next
  // command is read now all the same, and waits for the download's end to start. A command
  // with exchanges after its download reads it only once they are done.
  bool after = AfterMainLinePending();
  DownloadReplied(hwnd, info.commandnumber);
  if (!after) NextCommand(hwnd);
  return false;
}

bool StorCompleted(HWND hwnd) {
  if (uploadfailed != nullptr && cancelcoming == 0) {
    // The server calls a cut-short upload complete; it is not.
    EngineFailAndCancel(hwnd, uploadfailed);
    return false;
  }
  if (transferkind == TRANSFER_UPLOAD) {
    // The upload is still on its way (or its failure not yet seen): its end decides.
    storreplied = 1;
    return false;
  }
  return true;
}

void RetrInterim(HWND hwnd) { StartPassiveTlsAfterReply(hwnd); }

void StorInterim(HWND hwnd) {
  StartPassiveTlsAfterReply(hwnd);
  ResumeUploadAfterReply(hwnd);
}

int16_t SendRetr(HWND hwnd, SessionInfo& session) {
  Word word;
  Word remote;
  int16_t read = ReadTransferNames(hwnd, session, false, word, remote);
  return read != 0 ? read : SendTransferLine(session, word, remote.text);
}

int16_t SendStor(HWND hwnd, SessionInfo& session) {
  Word word;
  Word remote;
  int16_t read = ReadTransferNames(hwnd, session, true, word, remote);
  return read != 0 ? read : SendTransferLine(session, word, remote.text);
}
