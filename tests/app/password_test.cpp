// The password prompt's answers: what GetPassword returns and leaves in the record for every
// way the prompt can end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/password.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/tools/tempdir.h"
#include "tests/tools/test_presenter.h"

namespace {

struct Prompt {
  bool shown;        // false: the prompt cannot be shown at all
  std::string text;  // typed before the button
  int button;        // IDOK or IDCANCEL
};

struct PasswordCase {
  const char* name;
  std::vector<Prompt> prompts;  // one GetPassword each, on the bare line "PASS"
  int16_t result;               // of the last one
  std::string password;
  std::string command;
};

const std::vector<PasswordCase>& Cases() {
  static const std::vector<PasswordCase> cases = {
      {"OK with a text", {{true, "s3cret", IDOK}}, 1, "s3cret", "PASS s3cret"},
      {"OK with spaces", {{true, "two words", IDOK}}, 1, "two words", "PASS two words"},
      {"OK on an empty field", {{true, "", IDOK}}, 0, "", "PASS "},
      {"Cancel the first time", {{true, "typed", IDCANCEL}}, 0, "", "PASS"},
      {"cannot be shown", {{false, "", 0}}, 0, "", "PASS"},
      {"Cancel after an earlier OK", {{true, "first", IDOK}, {true, "second", IDCANCEL}}, 1, "first", "PASS"},
      {"not shown after an earlier OK", {{true, "first", IDOK}, {false, "", 0}}, 1, "first", "PASS"},
      {"a long text is cut to 31", {{true, std::string(40, 'p'), IDOK}}, 1, std::string(31, 'p'),
       "PASS " + std::string(31, 'p')},
  };
  return cases;
}

class Password : public ::testing::TestWithParam<size_t> {};

TEST_P(Password, AnswersFromWhatThePromptLeaves) {
  static HINSTANCE instance = plat::CreateInstance(KavroResources());
  const PasswordCase& c = Cases()[GetParam()];
  plat::ResetForTests();
  ResetSession();
  plat::SetClock(plat::SkipClock());
  TestPresenter& presenter = UseTestPresenter();
  hinstance = instance;
  lstrcpyn(info.host, "ftp.example.org", sizeof info.host);

  int16_t result = -1;
  for (const Prompt& prompt : c.prompts) {
    if (prompt.shown) presenter.QueueModalAnswer({10, IDC_PASSWORD, prompt.text, prompt.button});
    lstrcpyn(info.command, "PASS", sizeof info.command);
    result = GetPassword(0, info);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(info.password), c.password);
  EXPECT_EQ(std::string(info.command), c.command);
  ASSERT_EQ(presenter.modals().size(), c.prompts.size());
  for (const TestPresenter::Modal& modal : presenter.modals()) {
    EXPECT_EQ(modal.templateName, "PASSDLG");
    EXPECT_EQ(modal.texts.at(IDC_PASSHOST), "ftp.example.org");
  }
  EXPECT_TRUE(presenter.boxes().empty()) << presenter.DescribeBoxes();
  EXPECT_TRUE(plat::TopLevelWindows().empty()) << "the prompt outlived GetPassword";
}

INSTANTIATE_TEST_SUITE_P(Answers, Password, ::testing::Range<size_t>(0, Cases().size()), [](const auto& param) {
  std::string name = Cases()[param.param].name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The prompt names whose password it asks for: the user of the USER line before the PASS (in
// this session: after its CONN) at the host of the CONN line.
TEST(PasswordPrompt, NamesTheUserAndTheHost) {
  static HINSTANCE instance = plat::CreateInstance(KavroResources());
  struct NameCase {
    std::vector<std::string> commands;  // the last is the PASS line
    const char* host;
    const char* shown;
  };
  const NameCase cases[] = {
      {{"CONN 127.0.0.1", "USER kavro", "PASS"}, "127.0.0.1", "kavro@127.0.0.1"},
      {{"CONN [::1]:2121", "USER anonymous", "TYPE I", "PASS"}, "::1", "anonymous@[::1]"},
      {{"USER old", "CONN ftp.example.org", "PASS"}, "ftp.example.org", "ftp.example.org"},
      {{"CONN ftp.example.org", "USER first", "QUIT", "CONN ftp.example.org", "USER second", "PASS"},
       "ftp.example.org", "second@ftp.example.org"},
  };
  for (const NameCase& c : cases) {
    TempDir dir;
    std::string script = "[KAVRO]\n";
    for (size_t i = 0; i < c.commands.size(); ++i) {
      script += "FTPCommand" + std::to_string(i + 1) + "=" + c.commands[i] + "\n";
    }
    dir.write("run.ini", script);
    plat::ResetForTests();
    ResetSession();
    plat::SetClock(plat::SkipClock());
    TestPresenter& presenter = UseTestPresenter();
    hinstance = instance;
    lstrcpyn(info.scriptpath, dir.file("run.ini").c_str(), sizeof info.scriptpath);
    lstrcpyn(info.host, c.host, sizeof info.host);
    lstrcpyn(info.command, "PASS", sizeof info.command);
    info.commandnumber = static_cast<int16_t>(c.commands.size());
    presenter.QueueModalAnswer({10, IDC_PASSWORD, "pw", IDOK});
    GetPassword(0, info);
    ASSERT_EQ(presenter.modals().size(), 1u) << c.shown;
    EXPECT_EQ(presenter.modals()[0].texts.at(IDC_PASSHOST), c.shown);
  }
}

// Closing the prompt from the system menu is answered as handled, so it stays open; commands
// other than OK and Cancel are not.
TEST(PasswordPrompt, CloseIsAnsweredAsHandled) {
  EXPECT_NE(PASSDLGPROC(0, WM_CLOSE, 0, 0), FALSE);
  EXPECT_EQ(PASSDLGPROC(0, WM_COMMAND, 77, 0), FALSE);
}

}  // namespace
