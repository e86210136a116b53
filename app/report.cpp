// The engine's report as this program takes it: steps, words and unwritten results to the
// explainer, the request for a password to the prompt, steps, replies, transfers and ends of
// commands to the report for programs.
#include "app/report.h"

#include "app/explain.h"
#include "app/password.h"
#include "app/run_report.h"
#include "ftp/core/report.h"

namespace {

class ProgramReport final : public EngineReport {
 public:
  void StepStarted(const SessionInfo& info) override {
    ExplainStep(info);
    ReportStep(info);
  }
  void Replied(const char* line, int length) override { ReportReply(line, length); }
  void TransferEnded(uint64_t bytes) override { ReportTransferEnded(bytes); }
  void CommandEnded(int16_t number, bool completed) override { ReportCommandEnded(number, completed); }
  void Why(const char* words) override { ExplainWhy(words); }
  bool AskPassword(HWND dialog, SessionInfo& info) override { return GetPassword(dialog, info) != 0; }
  void ResultNotWritten(const char* key, const char* value, int error) override {
    ExplainResultNotWritten(key, value, error);
  }
  void Retrying(const RetryNote& note) override { ExplainRetry(note); }
  void Notice(const char* words) override { ExplainNotice(words); }
};

ProgramReport report;

}  // namespace

void HandOverEngineReport() { SetEngineReport(&report); }
