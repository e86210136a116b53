// What each box of the program means in plain words. The box texts are the program's own and
// stay as they are ("ConnectToRemote() Error 10061", "SendType() Error", a server's reply);
// this table says what they mean to the person who reads about the run afterwards, from the
// box, the session record and the error the failing call left.
#include "app/words.h"

#include <pwd.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ftp/core/progress.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"
#include "ftp/core/commands.h"
#include "platform/plat.h"
#include "script/command.h"
#include "script/log.h"

namespace {

// ---- Windows Sockets errors, and the connect results 7 and 8 --------------------------------

struct SocketError {
  int code;
  const char* words;
  const char* toPeer;  // for a connect: "%s" is the host and port; nullptr: words and peer
};

constexpr SocketError SOCKET_ERRORS[] = {
    {10004, "the call was interrupted", nullptr},
    {10013, "permission denied", nullptr},
    {10014, "a bad address was given", nullptr},
    {10022, "an invalid argument was given", nullptr},
    {10024, "too many files and sockets are open", nullptr},
    {10035, "the socket would block", nullptr},
    {10036, "another blocking call is in progress", nullptr},
    {10037, "the operation is already in progress", nullptr},
    {10038, "there is no such socket", nullptr},
    {10039, "no destination address was given", nullptr},
    {10040, "the message is too long", nullptr},
    {10041, "the protocol does not suit the socket", nullptr},
    {10042, "the protocol option is not offered", nullptr},
    {10043, "the protocol is not offered", nullptr},
    {10044, "the socket type is not offered", nullptr},
    {10045, "the operation is not offered on this socket", nullptr},
    {10046, "the protocol family is not offered", nullptr},
    {10047, "the address family is not offered", nullptr},
    {10048, "the address is already in use", nullptr},
    {10049, "the address is not available", "%s is not an address that can be connected to"},
    {10050, "the network is down", "the network is down, so %s cannot be reached"},
    {10051, "the network is unreachable", "the network of %s is unreachable"},
    {10052, "the connection was dropped by a network reset", nullptr},
    {10053, "the connection was aborted", nullptr},
    {10054, "the connection was reset by the other end", "the connection was reset by %s"},
    {10055, "no buffer space is left", nullptr},
    {10056, "the socket is already connected", nullptr},
    {10057, "the socket is not connected", nullptr},
    {10058, "the connection has been shut down", nullptr},
    {10060, "the connection timed out", "no answer from %s (the connection timed out)"},
    {10061, "the connection was refused", "connection refused by %s"},
    {10064, "the host is down", "%s is down"},
    {10065, "there is no route to the host", "no route to %s"},
    {10091, "the network is not ready", nullptr},
    {10092, "the socket layer's version is not offered", nullptr},
    {10093, "the socket layer is not started", nullptr},
    {11001, "the host name is not known", nullptr},
    {11002, "the host name is not known now; try again later", nullptr},
    {11003, "the name server failed", nullptr},
    {11004, "the name has no address", nullptr},
    {11050, "the TLS handshake or the check of the server's certificate failed", nullptr},
};

const SocketError* FindSocketError(int code) {
  for (const SocketError& e : SOCKET_ERRORS) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// ---- Server replies ------------------------------------------------------------------------

struct ReplyMeaning {
  const char* code;
  const char* words;
};

constexpr ReplyMeaning REPLIES[] = {
    {"421", "the server is closing the connection"},
    {"425", "the server cannot open the data connection"},
    {"426", "the server broke off the transfer"},
    {"430", "the server refused the login"},
    {"450", "the server cannot use the file now"},
    {"451", "the server failed while carrying out the command"},
    {"452", "the server has no room for the file"},
    {"500", "the server does not know the command"},
    {"501", "the server refused the command's arguments"},
    {"502", "the server does not offer the command"},
    {"503", "the server expected another command first"},
    {"504", "the server does not offer the command with that argument"},
    {"530", "the server refused the login"},
    {"532", "the server wants an account for this"},
    {"550", "the server refused: the file is not there, or not allowed"},
    {"551", "the server refused the file's page type"},
    {"552", "the server has no room for the file"},
    {"553", "the server refused the file name"},
};

// The first line of the text that the reply checker takes for an error: a 4 or 5 at the start
// of a line and a space three characters on. npos when there is none.
size_t ErrorLineStart(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bool lineStart = i == 0 || text[i - 1] == '\n';
    if (lineStart && (text[i] == '4' || text[i] == '5') && i + 3 < text.size() && text[i + 3] == ' ') return i;
  }
  return std::string::npos;
}

std::string ReplyWords(const std::string& text, size_t at, const std::string& stepWord) {
  std::string line = text.substr(at, text.find_first_of("\r\n", at) - at);
  std::string code = line.substr(0, 3);
  const char* words = code[0] == '4' ? "the server cannot do it now" : "the server refused the command";
  for (const ReplyMeaning& r : REPLIES) {
    if (code == r.code) words = r.words;
  }
  // A 530 to anything but the login means the login did not happen.
  if (code == "530" && stepWord != "USER" && stepWord != "PASS") words = "the server wants a login first";
  constexpr size_t SHOWN = 200;  // of the server's line
  if (line.size() > SHOWN) line = line.substr(0, SHOWN) + "...";
  return std::string(words) + ": " + line;
}

// ---- Pieces of words ----------------------------------------------------------------------

std::string Format(const char* format, const std::string& value) {
  char text[1024];
  std::snprintf(text, sizeof text, format, value.c_str());
  return text;
}

// "127.0.0.1:2121": the server as the CONN line named it.
std::string Server() { return std::string(info.host) + ":" + std::to_string(info.port); }

std::string WithReason(std::string words, int error) {
  if (error != 0) words += std::string(": ") + std::strerror(error);
  return words;
}

std::string LocalFile(const char* what, int error) {
  return WithReason(std::string("local file cannot be ") + what + ": " + info.localfile, error);
}

// "uid 12345", or "user alice (uid 1000)" where the name is known.
std::string UserOf(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return number;
  return "user " + std::string(found->pw_name) + " (" + number + ")";
}

// A file that could not be made because the sticky-directory rule refused what was in its
// place or on its way; "" when that was not the reason.
std::string StickyRefusal(const char* path, int error) {
  const plat::Refusal& refused = plat::LastRefusal();
  if (error != EACCES || refused.path.empty() || refused.path != path) return "";
  std::string what = refused.link ? "a symbolic link" : "a file";
  std::string entry = refused.entry == refused.path ? "it" : refused.entry;
  return entry + " is " + what + " of " + UserOf(refused.owner) + " in a sticky directory that others may write; kavro " +
         (refused.link ? "follows" : "writes") + " such " + (refused.link ? "a link" : "a file") +
         " only when it belongs to the directory's owner or to the user kavro runs as";
}

// The socket error of a line that could not be sent; without a control connection there is
// none to send it on.
std::string NotSent(const std::string& word, int socketError) {
  if (socketError == 10038 || socketError == 10057) {
    return "there is no connection to the server (no CONN before " + word + ", or the server closed it)";
  }
  return "the " + word + " line cannot be sent to the server: " + SocketWords(socketError);
}

// The RETR and STOR lines need both names, as the senders read them.
std::string TransferLine(const BoxFacts& f, const char* word) {
  TwoNames names;
  if (!ReadTwoNames(info.command, names)) {
    return std::string(word) + " needs a remote and a local name, one space apart";
  }
  return NotSent(word, f.socketError);
}

// How a word's names are written, for a line that names them wrongly.
struct NamesUse {
  const char* word;
  const char* takes;    // what it takes, in words
  const char* example;  // a line with names that need their quotes
};

constexpr NamesUse NAMES_USES[] = {
    {"RETR", "a remote and a local name", "RETR \"monthly report.csv\" \"report 2027-01.csv\""},
    {"STOR", "a remote and a local name", "STOR \"report 2027-01.csv\" \"monthly report.csv\""},
    {"RENAME", "the name now and the new name", "RENAME \"report draft.csv\" \"report final.csv\""},
    {"CWD", "one directory", "CWD \"/in/new orders\""},
    {"MKD", "one directory", "MKD \"/in/new orders\""},
    {"DELE", "one name", "DELE \"old report.csv\""},
};

// A line of a known word whose names cannot be read as they are written; "" when it can.
std::string NamesWords(const CommandRow& row) {
  NamesProblem problem = LineNamesProblem(info.command, row.takes);
  const char* quoting = "a quote inside a quoted name is written as two (\"\")";
  switch (problem) {
    case NamesProblem::None:
      return "";
    case NamesProblem::Unclosed:
      return std::string("a double quote on the line is not closed; ") + quoting;
    case NamesProblem::AfterQuote:
      return std::string("a closing double quote must be followed by a space or the end of the line; ") + quoting;
    case NamesProblem::TooMany:
      break;
  }
  for (const NamesUse& use : NAMES_USES) {
    if (std::strcmp(use.word, row.word) != 0) continue;
    return std::string(use.word) + " takes " + use.takes +
           ", and this line names more: a name with spaces is written in double quotes, as in " + use.example;
  }
  return std::string(row.word) + " names more than it takes: a name with spaces is written in double quotes";
}

// A word that takes a name (RENAME: two), on a line that gives none.
std::string NameLine(const BoxFacts& f, const char* word, const char* needs) {
  Word name;
  TwoNames names;
  bool given = std::strcmp(word, "RENAME") == 0 ? ReadTwoNames(info.command, names) && names.remote.length > 0
                                                : ReadOneName(info.command, name);
  if (!given) return std::string(word) + " needs " + needs + " (in double quotes when it has spaces)";
  return NotSent(word, f.socketError);
}

std::string UnknownWord() {
  if (CommandLineTooLong()) {
    return "the line is longer than 255 characters, and a line cut short would name another file";
  }
  if (const CommandRow* row = FindCommandWord(info.command)) {
    std::string names = NamesWords(*row);
    if (!names.empty()) return names;
  }
  std::string line = info.command;
  std::string word = line.substr(0, line.find(' '));
  if (word.empty()) return "the line begins with a space, where its command word should be";
  constexpr size_t SHOWN = 40;
  if (word.size() > SHOWN) word = word.substr(0, SHOWN) + "...";
  for (const CommandRow& known : CommandWords()) {
    size_t counts = std::min<size_t>(std::strlen(known.word), 4);
    if (word.size() >= counts && strncasecmp(word.c_str(), known.word, counts) == 0) {
      return "unknown command word: " + word + " (command words are upper case: " + known.word + ")";
    }
  }
  return "unknown command word: " + word;
}

std::string ConnectWords(int code, const std::string& stepWord) {
  if (info.host[0] == '\0') {
    // The word of the line: CONN, or FTPS, which reads its host the same way.
    std::string word = stepWord == "FTPS" ? "FTPS" : "CONN";
    const char* problem = ConnLineProblem();
    return problem[0] != '\0' ? word + " names no host: " + problem : word + " names no host";
  }
  if (code == 7) return Format("host name has no address: %s", info.host);
  if (code == 8) return Format("host name not found: %s", info.host);
  if (info.port == 0) return Format("port 0 cannot be connected to (CONN %s:0)", info.host);
  const SocketError* e = FindSocketError(code);
  if (e != nullptr && e->toPeer != nullptr) return Format(e->toPeer, Server());
  return "cannot connect to " + Server() + ": " + SocketWords(code);
}

std::string ExecWords(int error) {
  const char* text = ReadFreeText(info.command);
  if (text == nullptr) return "EXEC names no program to start";
  std::string program(text);
  program = program.substr(0, program.find(' '));
  return WithReason("the program cannot be started: " + program, error);
}

// A timeout: the server moved nothing, or a transfer moved slower than MinRate asks. A rate
// below 10 bytes/s keeps two digits, so that a trickle does not read as nothing ("0.033").
std::string TimeoutWords() {
  const RateShortfall* r = RateShort();
  if (r == nullptr) {
    // A server that drips continuation lines sends bytes all the while, so the words speak of
    // progress, not of silence.
    return "the server moved nothing for " + std::to_string(TimeoutSeconds()) +
           " s ([Settings] Timeout): no reply completed the command and no data moved";
  }
  double rate = r->ms > 0 ? static_cast<double>(r->bytes) * 1000.0 / static_cast<double>(r->ms) : 0.0;
  char shown[32];
  std::snprintf(shown, sizeof shown, rate < 10.0 ? "%.2g" : "%.0f", rate);
  char text[192];
  std::snprintf(text, sizeof text, "the transfer moved %llu %s in the last %lld s (%s bytes/s), slower than "
                "[Settings] MinRate=%llu bytes/s", static_cast<unsigned long long>(r->bytes),
                r->bytes == 1 ? "byte" : "bytes", static_cast<long long>((r->ms + 500) / 1000), shown,
                static_cast<unsigned long long>(r->limit));
  return text;
}

// ---- The table -----------------------------------------------------------------------------

using Words = std::string (*)(const BoxFacts&);

struct Entry {
  const char* text;  // the box text; with `numbered`, the text before a number
  bool numbered;
  BoxKind kind;
  BoxPlace place;
  Words words;
};

// The number a numbered box text ends in.
long TrailingNumber(const std::string& text) {
  size_t start = text.find_last_not_of("-0123456789") + 1;
  return std::strtol(text.c_str() + start, nullptr, 10);
}

const Entry ENTRIES[] = {
    {"ConnectToRemote() Error ", true, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return ConnectWords(static_cast<int>(TrailingNumber(f.text)), f.stepWord); }},
    {"SendUser() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NotSent("USER", f.socketError); }},
    {"SendPass() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NotSent("PASS", f.socketError); }},
    {"GetPassword() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) -> std::string {
       if (f.headless) return "the PASS line gives no password, and without a terminal or a display none can be asked for";
       return "no password was entered";
     }},
    {"SendPort() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return "the data port cannot be opened or announced: " + SocketWords(f.socketError); }},
    {"SendType() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) -> std::string {
       if (ReadLevel(info.command) != 'I') return "only TYPE I is supported";
       return NotSent("TYPE", f.socketError);
     }},
    {"SendRetr() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return TransferLine(f, "RETR"); }},
    {"SendStor() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return TransferLine(f, "STOR"); }},
    {"SendQuit() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NotSent("QUIT", f.socketError); }},
    {"Exec() Error", false, BoxKind::Failure, BoxPlace::Step, [](const BoxFacts& f) { return ExecWords(f.error); }},
    {"SendPasv() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NotSent("PASV", f.socketError); }},
    {"SendAuth() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) -> std::string {
       if (info.tlsimplicit != 0) {
         return "already protected: FTPS made the control connection TLS from its first byte, so AUTH TLS has "
                "nothing to start (leave it out after FTPS)";
       }
       return NotSent("AUTH", f.socketError);
     }},
    {"SendPbsz() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NotSent("PBSZ", f.socketError); }},
    {"SendProt() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) -> std::string {
       char level = ReadLevel(info.command);
       if (level != 'P' && level != 'C') return "only PROT P and PROT C are supported";
       return NotSent("PROT", f.socketError);
     }},
    {"SendCwd() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NameLine(f, "CWD", "a directory"); }},
    {"SendMkd() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NameLine(f, "MKD", "a directory"); }},
    {"SendDele() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NameLine(f, "DELE", "the name of the file"); }},
    {"SendRename() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return NameLine(f, "RENAME", "the name now and the new name"); }},
    {"SendSite() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) -> std::string {
       const char* text = ReadFreeText(info.command);
       if (text == nullptr || text[0] == '\0') return "SITE needs the server's command to send, as in SITE CHMOD 640 report.csv";
       return NotSent("SITE", f.socketError);
     }},
    {"Size Mismatch", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string {
       return "the size the server reports differs from the bytes moved ([Settings] Verify=1)";
     }},
    {"PROT P Without AUTH TLS", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string {
       return "PROT P protects the data connections with the control connection's TLS: AUTH TLS must come first";
     }},
    {"PASV Reply Unreadable", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string { return "the server's 227 reply names no port that can be read"; }},
    {"EPSV Reply Unreadable", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string { return "the server's 229 reply names no port that can be read"; }},
    {"PASV Connect Error ", true, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) {
       return "the passive data connection to " + std::string(info.host) +
              " cannot be opened: " + SocketWords(static_cast<int>(TrailingNumber(f.text)));
     }},
    {"TLS Error ", true, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return "TLS failed: " + SocketWords(static_cast<int>(TrailingNumber(f.text))); }},
    {"Invalid Command", false, BoxKind::Failure, BoxPlace::LineRead,
     [](const BoxFacts&) { return UnknownWord(); }},
    {"Error Opening Script File", false, BoxKind::Failure, BoxPlace::None,
     [](const BoxFacts&) -> std::string { return "the script cannot be found from the current directory"; }},
    {"Winsock Startup Failure", false, BoxKind::Failure, BoxPlace::None,
     [](const BoxFacts&) -> std::string { return "the socket layer cannot be started"; }},
    {"Error Creating Timer", false, BoxKind::Failure, BoxPlace::None,
     [](const BoxFacts&) -> std::string { return "the step timer cannot be created"; }},
    {"WSAAsyncSelect() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return "socket events cannot be registered: " + SocketWords(f.socketError); }},
    {"Listen() Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return "the data port cannot listen for the server: " + SocketWords(f.socketError); }},
    {"Receive Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return "the data connection failed: " + SocketWords(f.socketError); }},
    {"File Open Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return LocalFile("opened", f.error); }},
    {"File Write Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return LocalFile("written", f.error); }},
    {"File Read Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts& f) { return LocalFile("read", f.error); }},
    {"Send Error", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string {
       return "the data connection failed before the whole file reached the server, which called it complete all "
              "the same";
     }},
    {"Control Connection Closed", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string { return "the server closed the control connection"; }},
    {"Server Timeout", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string { return TimeoutWords(); }},
    {"Reply Too Long", false, BoxKind::Failure, BoxPlace::Step,
     [](const BoxFacts&) -> std::string {
       return "the server sent more than 1 MiB on the control connection without completing the command";
     }},
    {"No Commands", false, BoxKind::Failure, BoxPlace::None,
     [](const BoxFacts&) -> std::string { return "the script has no FTPCommand1 in its [KAVRO] section"; }},
    {"Missing FTPCommand", true, BoxKind::Failure, BoxPlace::None,
     [](const BoxFacts& f) {
       return "there is no FTPCommand" + std::to_string(TrailingNumber(f.text)) +
              ", so the commands numbered after it were not run";
     }},
};

bool Matches(const Entry& e, const std::string& text) {
  size_t length = std::strlen(e.text);
  if (!e.numbered) return text == e.text;
  if (text.compare(0, length, e.text) != 0 || text.size() == length) return false;
  size_t digits = text.find_first_not_of("-0123456789", length);
  return digits == std::string::npos;
}

}  // namespace

std::string SocketWords(int code) {
  const SocketError* e = FindSocketError(code);
  return e != nullptr ? e->words : "error " + std::to_string(code);
}

BoxMeaning MeaningOf(const BoxFacts& f) {
  if (f.title.rfind("KAVRO Debug", 0) == 0) return {BoxKind::Debug, BoxPlace::None, ""};
  // "File Create Error" before any step is the log's; during the run, a download's.
  if (f.text == "File Create Error") {
    if (!f.stepStarted) {
      std::string refused = StickyRefusal(info.logpath, f.error);
      std::string head = std::string("the log cannot be created: ") + info.logpath;
      if (LogWouldBeScript(info)) {
        return {BoxKind::Notice, BoxPlace::None, head + ": it would be the script itself; the run goes on without it"};
      }
      return {BoxKind::Notice, BoxPlace::None,
              (refused.empty() ? WithReason(head, f.error) : head + ": " + refused) + "; the run goes on without it"};
    }
    std::string refused = StickyRefusal(info.localfile, f.error);
    if (!refused.empty()) return {BoxKind::Failure, BoxPlace::Step, LocalFile("created", 0) + ": " + refused};
    return {BoxKind::Failure, BoxPlace::Step, LocalFile("created", f.error)};
  }
  // The data connection that could not be accepted: its error number is the box text.
  if (f.title == "KAVRO" && !f.text.empty() && f.text.find_first_not_of("-0123456789") == std::string::npos) {
    return {BoxKind::Failure, BoxPlace::Step,
            "the server's data connection cannot be accepted: " + SocketWords(std::atoi(f.text.c_str()))};
  }
  // "TLS Error: unknown CA": the box already says why in words of its own.
  const std::string tls = "TLS Error: ";
  if (f.text.compare(0, tls.size(), tls) == 0 && f.text.size() > tls.size()) {
    std::string why = "TLS failed: " + f.text.substr(tls.size());
    if (f.text == tls + "unknown CA") {
      why += " (trust that CA with [Settings] CAFile, or pin the server's certificate with Fingerprint)";
    }
    // FTPS to a server that wants AUTH TLS fails in the handshake, not at a certificate.
    std::string reason = f.text.substr(tls.size());
    bool handshake = reason.rfind("the server greeted in clear text", 0) == 0 ||
                     reason.rfind("TLS handshake failed", 0) == 0 ||
                     reason.rfind("the server closed the connection during the TLS handshake", 0) == 0;
    if (f.stepWord == "FTPS" && handshake) {
      why += " (FTPS speaks TLS from the first byte, as servers on port 990 do; a server that greets in clear "
             "text wants CONN and AUTH TLS)";
    }
    return {BoxKind::Failure, BoxPlace::Step, why};
  }
  for (const Entry& e : ENTRIES) {
    if (Matches(e, f.text)) return {e.kind, e.place, e.words(f)};
  }
  size_t reply = ErrorLineStart(f.text);
  if (reply != std::string::npos) return {BoxKind::Failure, BoxPlace::Step, ReplyWords(f.text, reply, f.stepWord)};
  return {BoxKind::Failure, BoxPlace::Step, ""};
}
