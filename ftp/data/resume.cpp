// Resumed downloads: the answers of each attempt, the file kept between attempts, and whether
// the two attempts speak of the same file.
#include "ftp/data/resume.h"

#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/session.h"
#include "ftp/data/localfile.h"

namespace {

constexpr int ANSWER_CAPACITY = 64;  // "213 " and a 64-bit size, or a time to the millisecond

// An answer: the rest of a 213 line, without its CR LF ("1500", "20240501020304"); "" for none.
struct Answers {
  char size[ANSWER_CAPACITY];
  char time[ANSWER_CAPACITY];
  bool Known() const { return size[0] != '\0' && time[0] != '\0'; }
  bool Same(const Answers& other) const {
    return std::strcmp(size, other.size) == 0 && std::strcmp(time, other.time) == 0;
  }
};

int16_t asking;                        // the command whose RETR asks now
char askinglocal[LINE_TEXT_CAPACITY];  // its local file
Answers now;                           // this attempt's answers

int16_t keptfor;                      // the command a file is kept for; 0: none
char keptlocal[LINE_TEXT_CAPACITY];
Answers kept;                          // the answers of the attempt that wrote it
uint64_t keptbytes;

uint64_t resumingfrom;
uint64_t wholesize;
bool opened;  // this attempt's download opened its file

void Take(char (&answer)[ANSWER_CAPACITY], const char* reply) {
  answer[0] = '\0';
  if (reply == nullptr || std::strncmp(reply, "213 ", 4) != 0) return;
  const char* text = reply + 4;
  size_t length = std::strcspn(text, "\r\n");
  if (length == 0 || length >= sizeof answer) return;
  std::memcpy(answer, text, length);
  answer[length] = '\0';
}

void GiveUpKept() {
  if (keptfor != 0) DiscardDownloadFile();
  keptfor = 0;
  keptbytes = 0;
}

}  // namespace

void ResumeStarts(int16_t number, const char* local) {
  // A file kept for another command, or one no longer there (the run that kept it has ended).
  if (keptfor != number || std::strcmp(keptlocal, local) != 0 || !DownloadFileKept()) GiveUpKept();
  asking = number;
  lstrcpyn(askinglocal, local, sizeof askinglocal);
  now = Answers{};
  resumingfrom = 0;
  wholesize = 0;
  opened = false;
}

void NoteRemoteSize(const char* reply) { Take(now.size, reply); }

void NoteRemoteTime(const char* reply) { Take(now.time, reply); }

uint64_t ResumeOffset() {
  if (keptfor == asking && keptbytes > 0 && now.Known() && now.Same(kept)) {
    bool negative = false;
    if (keptbytes <= ParseNumber(now.size, &negative) && !negative) return keptbytes;
  }
  GiveUpKept();
  return 0;
}

void ResumeAccepted(uint64_t offset) {
  bool negative = false;
  resumingfrom = offset;
  wholesize = ParseNumber(now.size, &negative);
  info.filesize = wholesize;  // the percentage is of the whole file, whatever the 150 says
  bytecount = offset;         // and so is the byte count
}

void NoteDownloadFileOpened() { opened = true; }

uint64_t ResumingFrom() { return resumingfrom; }

uint64_t ResumedWholeSize() { return resumingfrom != 0 ? wholesize : 0; }

void KeepOrDiscardForRetry() {
  resumingfrom = 0;
  wholesize = 0;
  if (!opened) return;  // nothing written in this attempt: a file kept from before stays
  opened = false;
  if (asking == 0 || !now.Known()) {
    GiveUpKept();
    DiscardDownloadFile();
    return;
  }
  keptbytes = KeepDownloadFile();
  keptfor = keptbytes > 0 ? asking : 0;
  lstrcpyn(keptlocal, askinglocal, sizeof keptlocal);
  kept = now;
  if (keptfor == 0) DiscardDownloadFile();
}
