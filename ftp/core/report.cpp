// The engine's report: the one handed over at start-up, or a quiet one that takes the calls.
#include "ftp/core/report.h"

#include <cstdarg>
#include <cstdio>

#include "ftp/core/retry.h"

namespace {

// Nobody to tell, and nobody to ask: a password cannot be had.
class QuietReport final : public EngineReport {
 public:
  void StepStarted(const SessionInfo&) override {}
  void Why(const char*) override {}
  bool AskPassword(HWND, SessionInfo&) override { return false; }
  void ResultNotWritten(const char*, const char*, int) override {}
};

QuietReport quiet;
EngineReport* current = &quiet;

}  // namespace

void SetEngineReport(EngineReport* report) { current = report != nullptr ? report : &quiet; }

void NoteStep(const SessionInfo& info) { current->StepStarted(info); }

void NoteWhy(const char* format, ...) {
  // Once a retry is under way, what its failure brings after it (the reset that follows a 426)
  // is no failure of the run.
  if (RetryUnderWay()) return;
  char words[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(words, sizeof words, format, args);
  va_end(args);
  current->Why(words);
}

int16_t AskForPassword(HWND dialog, SessionInfo& info) { return current->AskPassword(dialog, info) ? 1 : 0; }

void NoteRetry(const RetryNote& note) { current->Retrying(note); }

void NoteResultNotWritten(const char* key, const char* value, int error) {
  current->ResultNotWritten(key, value, error);
}

void NoteNotice(const char* format, ...) {
  char words[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(words, sizeof words, format, args);
  va_end(args);
  current->Notice(words);
}
void NoteReply(const char* line, int length) { current->Replied(line, length); }

void NoteTransferEnded(uint64_t bytes) { current->TransferEnded(bytes); }

void NoteCommandEnded(int16_t number, bool completed) { current->CommandEnded(number, completed); }
