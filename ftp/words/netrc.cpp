// The netrc file's grammar and the look-up of a password in it (see netrc.h).
#include "ftp/words/netrc.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The tokens of the text, one after the other; a quoted token is undone in place.
class Tokens {
 public:
  Tokens(char* text, size_t length) : text_(text), length_(length) {}

  // The next token; false at the end of the text, or where the grammar breaks (problem()).
  bool Next(std::string_view& token) {
    SkipBlanksAndComments();
    if (at_ >= length_) return false;
    tokenLine_ = line_;
    if (text_[at_] != '"') {
      size_t begin = at_;
      while (at_ < length_ && !IsBlank(text_[at_])) ++at_;
      token = std::string_view(text_ + begin, at_ - begin);
      return true;
    }
    return Quoted(token);
  }

  // `macdef`: the rest of its line (the macro's name), then its lines up to the first empty
  // one, which ends it (a line that holds only blanks does not).
  void SkipMacro() {
    SkipLine();
    while (at_ < length_) {
      bool empty = text_[at_] == '\n' || (text_[at_] == '\r' && (at_ + 1 == length_ || text_[at_ + 1] == '\n'));
      SkipLine();
      if (empty) return;
    }
  }

  const char* problem() const { return problem_; }
  int line() const { return tokenLine_; }

 private:
  void SkipLine() {
    while (at_ < length_ && text_[at_] != '\n') ++at_;
    if (at_ < length_) {
      ++at_;
      ++line_;
    }
  }

  void SkipBlanksAndComments() {
    while (at_ < length_) {
      if (text_[at_] == '#') {
        while (at_ < length_ && text_[at_] != '\n') ++at_;  // the line feed is a blank
        continue;
      }
      if (!IsBlank(text_[at_])) return;
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
  }

  // From the opening quote to the closing one, on one line; what it stands for is written
  // from where the opening quote was, so it never overtakes what is still to be read.
  bool Quoted(std::string_view& token) {
    size_t store = at_;
    const size_t begin = store;
    ++at_;
    while (at_ < length_ && text_[at_] != '\n') {
      char c = text_[at_++];
      if (c == '"') {
        token = std::string_view(text_ + begin, store - begin);
        return true;
      }
      if (c == '\\') {
        if (at_ >= length_ || text_[at_] == '\n') break;
        c = text_[at_++];
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
        if (c == 't') c = '\t';
      }
      text_[store++] = c;
    }
    problem_ = "a quoted token is not closed on its line";
    return false;
  }

  char* text_;
  size_t length_;
  size_t at_ = 0;
  int line_ = 1;
  int tokenLine_ = 1;
  const char* problem_ = nullptr;
};

// One entry, from its `machine` or `default` to the next one or the end.
struct Entry {
  bool open = false;
  bool isDefault = false;
  bool forHost = false;  // the default, or a machine whose name is the host
  bool hasLogin = false;
  std::string_view login;
  bool hasPassword = false;
  std::string_view password;
};

class Search {
 public:
  Search(std::string_view host, std::string_view login) : host_(host), login_(login) {}

  void Machine(std::string_view name) {
    Close();
    entry_ = Entry{};
    entry_.open = true;
    entry_.forHost = SameWithoutCase(name, host_);
  }
  void Default() {
    Close();
    entry_ = Entry{};
    entry_.open = true;
    entry_.isDefault = true;
    entry_.forHost = true;
  }
  // An entry names its login and its password once; a second one is passed over.
  void Login(std::string_view name) {
    if (!entry_.open || entry_.hasLogin) return;
    entry_.hasLogin = true;
    entry_.login = name;
  }
  void Password(std::string_view text) {
    if (!entry_.open || entry_.hasPassword) return;
    entry_.hasPassword = true;
    entry_.password = text;
  }

  NetrcAnswer Answer() {
    Close();
    NetrcAnswer answer;
    const Entry* decided = machine_.open ? &machine_ : defaultEntry_.open ? &defaultEntry_ : nullptr;
    if (decided == nullptr) {
      answer.outcome = otherLogin_ ? NetrcOutcome::OtherLogin : NetrcOutcome::NoEntry;
      return answer;
    }
    answer.fromDefault = decided->isDefault;
    if (!decided->hasPassword || decided->password.empty()) {
      answer.outcome = NetrcOutcome::NoPassword;
      return answer;
    }
    answer.outcome = NetrcOutcome::Found;
    answer.password = decided->password;
    return answer;
  }

 private:
  void Close() {
    if (!entry_.open || !entry_.forHost) return;
    bool loginMatches = !entry_.hasLogin || (!login_.empty() && entry_.login == login_);
    if (!loginMatches) {
      otherLogin_ = true;
      return;
    }
    Entry& first = entry_.isDefault ? defaultEntry_ : machine_;
    if (!first.open) first = entry_;
  }

  std::string_view host_;
  std::string_view login_;
  Entry entry_;
  Entry machine_;       // the first machine entry for the host and the login
  Entry defaultEntry_;  // the first default entry for the login
  bool otherLogin_ = false;
};

NetrcAnswer Malformed(int line, const char* problem) {
  NetrcAnswer answer;
  answer.outcome = NetrcOutcome::Malformed;
  answer.line = line;
  answer.problem = problem;
  return answer;
}

bool Is(std::string_view token, std::string_view keyword) { return SameWithoutCase(token, keyword); }

}  // namespace

NetrcAnswer FindNetrcPassword(char* text, size_t length, std::string_view host, std::string_view login) {
  Tokens tokens(text, length);
  Search search(host, login);
  std::string_view token;
  while (tokens.Next(token)) {
    if (Is(token, "macdef")) {
      tokens.SkipMacro();
      continue;
    }
    if (Is(token, "default")) {
      search.Default();
      continue;
    }
    const char* missing = Is(token, "machine")    ? "machine has no name after it"
                          : Is(token, "login")    ? "login has no name after it"
                          : Is(token, "password") ? "password has no text after it"
                          : Is(token, "account")  ? "account has no text after it"
                                                  : nullptr;
    if (missing == nullptr) continue;  // a word the grammar does not know is passed over
    std::string_view value;
    // The keyword's line, or the line of the quoted value that is not closed.
    if (!tokens.Next(value)) return Malformed(tokens.line(), tokens.problem() != nullptr ? tokens.problem() : missing);
    if (Is(token, "machine")) {
      search.Machine(value);
    } else if (Is(token, "login")) {
      search.Login(value);
    } else if (Is(token, "password")) {
      search.Password(value);
    }
  }
  if (tokens.problem() != nullptr) return Malformed(tokens.line(), tokens.problem());
  return search.Answer();
}
