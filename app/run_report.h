// The report of a run for programs (--report FILE): one JSON document, written at the end of
// the run, that says what the run did command by command. Its shape is doc/report.schema.json:
//
//   {"script": "nightly.ini", "path": "/srv/prices/nightly.ini",
//    "start": "2027-01-02T02:00:00+01:00", "end": "2027-01-02T02:00:16+01:00", "seconds": 16.01,
//    "result": "Failure", "message": "kavro: nightly.ini: Failure at command 6 of 7 (...): ...",
//    "status_written": true,
//    "commands": [{"number": 1, "line": "CONN ftp.example.com", "status": "Success",
//                  "reply_code": 220, "reply_text": "Service ready.", "bytes": 0,
//                  "seconds": 0.03, "attempts": 1}, ...]}
//
// The engine's report (app/report.cpp) brings what the run does: each step that starts a
// command (one attempt of it), the reply that decided it, the bytes its transfer moved, its
// end. Durations are on the pump's clock (GetTickCount), the start and end times on the wall
// clock.
#pragma once

#include <cstdint>
#include <string>

struct SessionInfo;

// A new run of the script named on the command line (as typed) begins now; one that has ended.
void BeginRunReport(const char* scriptName);
void EndRunReport();

// What the engine reports.
void ReportStep(const SessionInfo& info);
void ReportReply(const char* line, int length);
void ReportTransferEnded(uint64_t bytes);
void ReportCommandEnded(int number, bool completed);

// The document of the run that has ended.
std::string RunReportDocument();
// Writes it whole into `file` ("-": standard output). false, with *why in words, when it
// cannot be; the run's outcome stays what it was.
bool WriteRunReport(const std::string& file, std::string* why);
