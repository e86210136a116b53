// --report FILE as a program that calls kavro meets it: the real binary, headless, writing its
// report of a run against the scripted server; standard output as the file; a report that
// cannot be written, which changes nothing of the run but --exit-status; a script that is not
// there; the option without its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/report_schema.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;
using nlohmann::json;

namespace {

std::string Status(const TempDir& dir, const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

// "" when the report in the file holds to its schema or cannot be checked here.
std::string SchemaErrors(const std::string& path) {
  return ReportValidatorUnavailable().empty() ? ReportSchemaErrors(path) : "";
}

TEST(ReportOption, TheProgramWritesTheReportOfItsRun) {
  const std::string password = "pw-never-in-the-report";
  FtpServer server(ServerScript{});
  TempDir dir;
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(server.port()) +
                           "\nFTPCommand2=USER kavro\nFTPCommand3=PASS " + password + "\nFTPCommand4=QUIT\n");
  // Its owner's alone, as a script with a password should be: no warning on standard error.
  ASSERT_EQ(chmod(dir.file("run.ini").c_str(), 0600), 0);
  BinaryRun run = RunKavro(dir, {"--exit-status", "--report", "report.json", "run.ini"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
  std::string text = dir.read("report.json");
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(SchemaErrors(dir.file("report.json")), "") << text;
  json report = json::parse(text);
  EXPECT_EQ(report["result"], "Success");
  EXPECT_EQ(report["path"], dir.file("run.ini"));
  ASSERT_EQ(report["commands"].size(), 4u);
  std::vector<int> codes;
  for (const json& command : report["commands"]) {
    EXPECT_EQ(command["status"], "Success");
    codes.push_back(command["reply_code"].get<int>());
  }
  EXPECT_EQ(codes, (std::vector<int>{220, 331, 230, 221}));
  EXPECT_EQ(report["commands"][2]["line"], "PASS ****");
  std::string unchecked = ReportValidatorUnavailable();
  if (!unchecked.empty()) GTEST_SKIP() << "the report was not checked against its schema: " << unchecked;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
  std::string errors;      // standard error, whole
  std::string exitCode;    // [STATUS] ExitCode of run.ini afterwards
  std::string reportIn;    // the file that holds the report ("-": standard output), or ""
  std::string result;      // its result
};

TEST(ReportOption, AReportThatCannotBeWrittenChangesOnlyTheExitStatus) {
  const std::string notWritten =
      "kavro: run.ini: the report could not be written to nodir/report.json: No such file or directory\n";
  const std::vector<Case> cases = {
      {"not written, --exit-status", {"--exit-status", "--report", "nodir/report.json", "run.ini"}, 2, notWritten,
       "Success", "", ""},
      {"not written", {"--report", "nodir/report.json", "run.ini"}, 0, notWritten, "Success", "", ""},
      {"on standard output", {"--exit-status", "--report=-", "run.ini"}, 0, "", "Success", "-", "Success"},
      {"no script", {"--exit-status", "--report", "report.json", "missing.ini"}, 2,
       "KAVRO Error: Error Opening Script File\nkavro: missing.ini: no such script*", "",
       "report.json", "NoScript"},
      {"no file named", {"run.ini", "--report"}, 2, "kavro: option '--report' needs a file name; try 'kavro --help'\n",
       "", "", ""},
  };
  std::vector<TempDir> dirs(cases.size());
  std::vector<BinaryRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    dirs[i].write("run.ini", "[KAVRO]\nFTPCommand1=EXEC true\n");
    threads.emplace_back([&, i] { runs[i] = RunKavro(dirs[i], cases[i].args); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runs[i].finished);
    EXPECT_EQ(runs[i].exitStatus, c.exitStatus);
    if (c.errors.ends_with('*')) {
      EXPECT_EQ(runs[i].errors.rfind(c.errors.substr(0, c.errors.size() - 1), 0), 0u) << runs[i].errors;
    } else {
      EXPECT_EQ(runs[i].errors, c.errors);
    }
    EXPECT_EQ(Status(dirs[i], "ExitCode"), c.exitCode.empty() ? "(missing)" : c.exitCode);
    if (c.reportIn.empty()) {
      EXPECT_FALSE(dirs[i].exists("report.json"));
      EXPECT_EQ(runs[i].output, "");
      continue;
    }
    if (c.reportIn == "-") dirs[i].write("report.json", runs[i].output);
    json report = json::parse(dirs[i].read("report.json"));
    EXPECT_EQ(report["result"], c.result);
    EXPECT_EQ(SchemaErrors(dirs[i].file("report.json")), "");
  }
}

}  // namespace
