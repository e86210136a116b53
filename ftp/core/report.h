// What the engine tells the program that runs it, and what it asks of it: its one way up. The
// program hands over its own report at start-up; until then (and in tests that drive the
// engine alone) a quiet one takes the calls. Boxes and the cancel command are no part of it:
// the engine shows and posts them itself (ftp/core/failure.h), and the platform lets the
// program add its words to every box.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

// A failure that passes with time, which the run retries instead of ending (ftp/core/retry.h).
struct RetryNote {
  const char* text;  // what the failure's box would have shown
  int error;         // errno and the socket layer's last error, as the failure left them
  int socketError;
  int retry;    // this retry, from 1
  int retries;  // [Settings] Retries
  int seconds;  // the wait before it
};

class EngineReport {
 public:
  // The sequencer starts a step: its number and its line are where the failures that follow
  // happened.
  virtual void StepStarted(const SessionInfo& info) = 0;
  // What a failure means, in plain words, where the box text cannot say it: the words for the
  // next box of the same step, and for a failed run's end (also when no box follows).
  virtual void Why(const char* words) = 0;
  // A PASS line gives no password: one is asked for, into info.password (and the PASS line
  // into info.command). true when a password was given.
  virtual bool AskPassword(HWND dialog, SessionInfo& info) = 0;
  // A result of the run (key = value) could not be written into [STATUS]; `error` is the
  // errno of the write.
  virtual void ResultNotWritten(const char* key, const char* value, int error) = 0;
  // A failure is retried instead of ending the run: what it was, and the retry. The words of
  // the same step said before (Why) belong to it, not to the run. A report that has nobody to
  // tell need not take it.
  virtual void Retrying(const RetryNote&) {}
  // Something the person must know that is no failure's words, in a line of its own (what a
  // failed command left on the server).
  virtual void Notice(const char* words) { (void)words; }
  // What a report of the run's commands needs; a report that keeps none need not take them.
  // A command's start is StepStarted: each step of a command number is one attempt of it.
  // A reply decided the command under way: it completed it, or refused it (a 4xx or 5xx line).
  // `line` is that reply's line, its code first, as far as it has come (no line end).
  virtual void Replied(const char* /*line*/, int /*length*/) {}
  // A transfer's data connection has ended (whole or not): the bytes it moved.
  virtual void TransferEnded(uint64_t /*bytes*/) {}
  // A command has ended: completed (its status is Success), or not (EXEC's program could not
  // start). A command the run stops in the middle ends with the run, or with the next start.
  virtual void CommandEnded(int16_t /*number*/, bool /*completed*/) {}

 protected:
  ~EngineReport() = default;
};

// The report the engine's calls below go to from now on; nullptr: the quiet one again.
void SetEngineReport(EngineReport* report);

void NoteStep(const SessionInfo& info);
void NoteWhy(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 1 when a password was given, 0 when not.
int16_t AskForPassword(HWND dialog, SessionInfo& info);
void NoteResultNotWritten(const char* key, const char* value, int error);
void NoteRetry(const RetryNote& note);
void NoteNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NoteReply(const char* line, int length);
void NoteTransferEnded(uint64_t bytes);
void NoteCommandEnded(int16_t number, bool completed);
