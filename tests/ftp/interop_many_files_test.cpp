// Many files in one command against vsftpd, ProFTPD and pure-ftpd: MGET of 200 files in
// passive and in active mode, every one identical (vsftpd offers no MLSD, so its names come
// from NLST; the others' from MLSD), a directory among the names passed over; NLST's names as
// each server writes them; MPUT of the files back. Each run's real time per file is printed
// (the steps between commands cost no real time on the test clock; the figures are for the
// record, not a limit).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/words/many_names.h"
#include "tests/tools/pyftpd.h"
#include "tests/tools/real_server.h"
#include "tests/tools/scenario.h"
#include "tests/tools/server_process.h"
#include "tests/tools/test_certs.h"

using namespace ftptest;

namespace {

// Lays out files with reproducible contents, runs whole scripts against a live server and compares
// the bytes that arrive. Two temporary trees carry the data: `root` is what the server serves,
// `dir` holds the script and the local side, and a test checks one against a map of name to bytes.
// The order is fixed: start the server, make the served directories and files, make the local work
// directory, run the script, then compare. The fixture's tests run once per server kind; the last
// test stands apart with pyftpdlib and its own pair of directories.
constexpr int FILES = 200;

// The number is padded to four digits so that the order of the text is the order of the numbers:
// Name(2) is orders-0002.dat and sorts before orders-0010.dat. The check on the sorted NLST names
// relies on this.
std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "orders-%04d.dat", i);
  return name;
}

class InteropManyFiles : public ::testing::TestWithParam<ServerKind> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies need not ask again
  // whether the server can run.
  void SetUp() override {
    std::string why = ServerUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << ServerName(GetParam()) << " cannot run here: " << why;
  }

  // A directory of the served tree that the server's sessions may write.
  void MakeServedDir(const std::string& name) {
    // The new directory is given the owner of the served root, whoever that is. mkdir makes a
    // single level, so a parent must be made by an earlier call: "in" before "in/orders-sub.dat".
    // A failed ASSERT here leaves only this helper and marks the test failed; the caller goes on.
    struct stat owner {};
    ASSERT_EQ(stat(root.path().c_str(), &owner), 0);
    ASSERT_EQ(mkdir(root.file(name).c_str(), 0755), 0);
    ASSERT_EQ(chown(root.file(name).c_str(), owner.st_uid, owner.st_gid), 0);
  }

  // The run of `commands` against the server, and its real time in seconds.
  ScenarioRun Run(RealServer& server, const std::vector<std::string>& commands, const std::string& where,
                  double* seconds) {
    // These four lines come first, so the caller's first command is the fifth of the list handed
    // to RealServerScript.
    std::vector<std::string> all = {"CONN 127.0.0.1:{port}", "USER " + server.user(), "PASS " + server.password(),
                                    "TYPE I"};
    all.insert(all.end(), commands.begin(), commands.end());
    all.push_back("QUIT");
    Scenario scenario;
    scenario.port = server.port();
    scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
    // Two minutes of real time for the whole run, which in the largest test is 200 transfers and a
    // listing.
    scenario.realLimitMs = 120000;
    scenario.script = RealServerScript(all);
    // `where` is relative to `dir`, and the callers make it beforehand. The script is named from
    // `dir` but the command line names it from the work directory, hence where/run.ini in one and
    // run.ini in the other.
    scenario.workDir = where;
    scenario.scriptName = where + "/run.ini";
    scenario.commandLine = "run.ini";
    TempDir& runDir = dir;
    // The clock spans all of RunScenario, so login, mode lines and any listing count in the time
    // as well as the transfers.
    auto start = std::chrono::steady_clock::now();
    ScenarioRun run = RunScenario(runDir, scenario);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
  }

  TempDir root, dir;
};

TEST_P(InteropManyFiles, MgetOfTwoHundredFilesInEitherMode) {
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), RealServerOptions{});
  ASSERT_NE(server->port(), 0) << server->error();
  MakeServedDir("in");
  // Its name fits orders-*.dat, so the pattern alone cannot keep it out of the MGET.
  MakeServedDir("in/orders-sub.dat");  // a directory that matches: never fetched
  std::map<std::string, std::string> served;
  for (int i = 0; i < FILES; ++i) {
    // The sizes run from 1 to 20000 bytes and no two are alike, because 7919 and 20000 share no
    // factor: file 0 has 1 byte, file 1 has 7920, file 3 has 23757 % 20000 + 1 = 3758. Contents
    // stored under the wrong name would therefore differ in length too.
    served[Name(i)] = RandomBytes(static_cast<size_t>(1 + (i * 7919) % 20000), static_cast<unsigned>(i));
    server->AddFile("in/" + Name(i), served[Name(i)]);
  }
  const bool mlsd = GetParam() != ServerKind::Vsftpd;
  for (const std::string mode : {"PASV", "PORT"}) {
    SCOPED_TRACE(mode);
    // Each mode has a work directory of its own, so files left by the PASV round cannot stand in
    // for ones the PORT round failed to fetch.
    std::filesystem::create_directories(dir.file(mode + "/got"));
    double seconds = 0;
    // The mode line is given again before NLST, so that the listing too runs in the mode under
    // test. Both local names, got and names.txt, are relative to the work directory.
    ScenarioRun run = Run(*server, {mode, "MGET in/orders-*.dat got", mode, "NLST in names.txt"}, mode, &seconds);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    int identical = 0;
    // Counted rather than expected file by file: a failure reports one number instead of printing
    // binary contents.
    for (const auto& [name, bytes] : served) identical += ReadTextFile(dir.file(mode + "/got/" + name)) == bytes ? 1 : 0;
    EXPECT_EQ(identical, FILES);
    // stat must fail here: nothing, neither file nor directory, may exist under the directory's
    // name on the local side.
    struct stat st {};
    EXPECT_NE(stat(dir.file(mode + "/got/orders-sub.dat").c_str(), &st), 0) << "a directory was fetched";
    // Without MLSD the directory is only known as one when the server will not send it.
    EXPECT_EQ(run.notices.size(), mlsd ? 0u : 1u) << ::testing::PrintToString(run.notices);
    // NLST as this server writes it: the names, with or without their directory.
    std::vector<std::string> names;
    for (const ListedName& entry : ReadNlstListing(ReadTextFile(dir.file(mode + "/names.txt")))) {
      // pure-ftpd lists the directory itself and its parent too; ProFTPD in its own order.
      if (entry.name != "orders-sub.dat" && entry.name != "." && entry.name != "..") names.push_back(entry.name);
    }
    // The servers differ in the order they list, so the names are sorted before the first one is
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), static_cast<size_t>(FILES));
    // EXPECT_EQ does not end the test, so an empty list gets this far, and front() on an empty
    // vector is undefined.
    if (!names.empty()) {
      EXPECT_EQ(names.front(), Name(0));
    }
    std::printf("[ figures  ] %s MGET of %d files, %s: %.2f s in all, %.1f ms a file\n", ServerName(GetParam()), FILES,
                mode.c_str(), seconds, seconds * 1000.0 / FILES);
    // The cast drops the fraction: 3.15 s for 200 files is 15.75 ms a file, recorded as 15. The
    // mode is in the key because a second value under the same key would replace the first.
    RecordProperty(mode + "_ms_per_file", static_cast<int>(seconds * 1000.0 / FILES));
  }
  server->Stop();
}

// Builds its scenario by hand instead of calling Run, because Run offers no way to add settings
// lines to the script.
TEST_P(InteropManyFiles, MputWithUploadTempBack) {
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), RealServerOptions{});
  ASSERT_NE(server->port(), 0) << server->error();
  MakeServedDir("up");
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("work/out").c_str(), 0755), 0);
  std::map<std::string, std::string> sent;
  for (int i = 0; i < 20; ++i) {
    // From 1 byte up to 1 + 19 * 3001 = 57020. The seeds start at 100 here and at other hundreds
    // in the later tests.
    sent[Name(i)] = RandomBytes(static_cast<size_t>(1 + i * 3001), static_cast<unsigned>(100 + i));
    dir.write("work/out/" + Name(i), sent[Name(i)]);
  }
  double seconds = 0;
  std::vector<std::string> commands = {"PASV", "MPUT \"out/orders-*.dat\" up"};
  std::vector<std::string> all = {"CONN 127.0.0.1:{port}", "USER " + server->user(), "PASS " + server->password(),
                                  "TYPE I"};
  Scenario scenario;
  scenario.port = server->port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;
  all.insert(all.end(), commands.begin(), commands.end());
  all.push_back("QUIT");
  std::string script = RealServerScript(all);
  // The settings go in just ahead of the [KAVRO] header and so belong to the section before it. If
  // the header were absent, find would give npos and insert would throw std::out_of_range.
  scenario.script = script.insert(script.find("[KAVRO]"), "UploadTemp=1\r\nVerify=1\r\n");
  scenario.workDir = "work";
  scenario.scriptName = "work/run.ini";
  scenario.commandLine = "run.ini";
  auto start = std::chrono::steady_clock::now();
  ScenarioRun run = RunScenario(dir, scenario);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
  int identical = 0;
  for (const auto& [name, bytes] : sent) identical += ReadTextFile(root.file("up/" + name)) == bytes ? 1 : 0;
  EXPECT_EQ(identical, 20);
  struct stat st {};
  // After a successful run the first file's temporary name, up/.orders-0000.dat.kavro-part, must
  // be gone from the served tree.
  EXPECT_NE(stat(root.file("up/." + Name(0) + ".kavro-part").c_str(), &st), 0);
  std::printf("[ figures  ] %s MPUT of 20 files with UploadTemp and Verify, PASV: %.1f ms a file\n",
              ServerName(GetParam()), seconds * 1000.0 / 20);
  server->Stop();
}

// Under PROT P every data connection of many is TLS, passive and active: MGET and MPUT in both
// modes, every file whole.
TEST_P(InteropManyFiles, EveryDataConnectionUnderProtP) {
  if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  RealServerOptions options;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), options);
  ASSERT_NE(server->port(), 0) << server->error();
  MakeServedDir("in");
  MakeServedDir("up");
  MakeServedDir("up2");
  // The files make a round trip: the passive MGET's results are what the passive MPUT sends to up,
  // and the active ones go to up2. Separate directories on both sides keep one mode's files from
  // hiding a failure of the other.
  std::map<std::string, std::string> served;
  for (int i = 0; i < 12; ++i) {
    served[Name(i)] = RandomBytes(static_cast<size_t>(1 + i * 4099), static_cast<unsigned>(200 + i));
    server->AddFile("in/" + Name(i), served[Name(i)]);
  }
  std::filesystem::create_directories(dir.file("tls/passive"));
  std::filesystem::create_directories(dir.file("tls/active"));
  // The order matters: AUTH TLS comes before USER and PASS so that the login is encrypted, and
  // PBSZ must precede PROT, as the FTP security extensions require.
  std::vector<std::string> commands = {"CONN localhost:{port}", "AUTH TLS", "USER " + server->user(),
                                       "PASS " + server->password(), "PBSZ 0", "PROT P", "TYPE I",
                                       "PASV", "MGET in/*.dat passive", "PORT", "MGET in/*.dat active",
                                       "PASV", "MPUT passive/*.dat up", "PORT", "MPUT active/*.dat up2", "QUIT"};
  // ProFTPD's certificate is accepted through the test CA, the other two servers' by fingerprint,
  // so the suite covers both settings.
  std::string trust = GetParam() == ServerKind::Proftpd ? "CAFile=" + SharedTestPki().caFile
                                                        : "Fingerprint=" + SharedTestPki().good.fingerprint;
  Scenario scenario;
  scenario.port = server->port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;
  std::string script = RealServerScript(commands);
  scenario.script = script.insert(script.find("[KAVRO]"), trust + "\r\n");
  scenario.workDir = "tls";
  scenario.scriptName = "tls/run.ini";
  scenario.commandLine = "run.ini";
  ScenarioRun run = RunScenario(dir, scenario);
  server->Stop();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  // Each of the 12 names is looked for in four places, two local and two served, which gives the
  // 48 expected below.
  int identical = 0;
  for (const auto& [name, bytes] : served) {
    identical += ReadTextFile(dir.file("tls/passive/" + name)) == bytes ? 1 : 0;
    identical += ReadTextFile(dir.file("tls/active/" + name)) == bytes ? 1 : 0;
    identical += ReadTextFile(root.file("up/" + name)) == bytes ? 1 : 0;
    identical += ReadTextFile(root.file("up2/" + name)) == bytes ? 1 : 0;
  }
  EXPECT_EQ(identical, 4 * 12);
}

// A directory with nothing that matches (or nothing at all): No Files Matched, and with
// EmptyOK=1 a Success, however each server lists an empty directory.
TEST_P(InteropManyFiles, NothingThereToFetch) {
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), RealServerOptions{});
  ASSERT_NE(server->port(), 0) << server->error();
  MakeServedDir("empty");
  MakeServedDir("other");
  server->AddFile("other/readme.txt", "not a match");
  // Four runs against one server: an empty directory and one holding only readme.txt, which *.dat
  // does not match, each without and with EmptyOK=1. Each has its own work directory, such as
  // none-other-ok.
  for (const std::string where : {"empty", "other"}) {
    for (bool emptyOk : {false, true}) {
      SCOPED_TRACE(where + (emptyOk ? ", EmptyOK=1" : ""));
      std::string work = "none-" + where + (emptyOk ? "-ok" : "");
      std::filesystem::create_directories(dir.file(work + "/got"));
      Scenario scenario;
      scenario.port = server->port();
      scenario.pumpLimitMs = REAL_TIME_ONLY;
      std::string script = RealServerScript({"CONN 127.0.0.1:{port}", "USER " + server->user(),
                                             "PASS " + server->password(), "TYPE I", "PASV",
                                             "MGET " + where + "/*.dat got", "QUIT"});
      if (emptyOk) script.insert(script.find("[KAVRO]"), "EmptyOK=1\r\n");
      scenario.script = script;
      scenario.workDir = work;
      scenario.scriptName = work + "/run.ini";
      scenario.commandLine = "run.ini";
      ScenarioRun run = RunScenario(dir, scenario);
      ExpectCleanEnd(run);
      // MGET is the sixth command of the list, after CONN, USER, PASS, TYPE and PASV.
      EXPECT_EQ(run.Status("CommandStatus6"), emptyOk ? "Success" : "Fail") << run.log;
      if (!emptyOk) {
        EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: No Files Matched"}) << run.log;
      }
    }
  }
  server->Stop();
}

// Over IPv6 each file's data connection is EPSV's or EPRT's.
TEST_P(InteropManyFiles, MgetOverIpv6) {
  RealServerOptions options;
  options.ipv6 = true;
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), options);
  // A server that does not start means a skip here, not a failure as in the other tests, since the
  // host may have no IPv6.
  if (server->port() == 0) GTEST_SKIP() << "no IPv6 server here: " << server->error();
  MakeServedDir("in");
  // The bytes are not kept, so the check below goes by size; the sizes 1000 to 1004 differ from
  // file to file.
  for (int i = 0; i < 5; ++i) server->AddFile("in/" + Name(i), RandomBytes(1000 + i, static_cast<unsigned>(300 + i)));
  for (const std::string mode : {"PASV", "PORT"}) {
    SCOPED_TRACE(mode);
    std::filesystem::create_directories(dir.file("v6" + mode + "/got"));
    Scenario scenario;
    scenario.port = server->port();
    scenario.pumpLimitMs = REAL_TIME_ONLY;
    // The brackets set the colons of the address apart from the one before the port.
    scenario.script = RealServerScript({"CONN [::1]:{port}", "USER " + server->user(), "PASS " + server->password(),
                                        "TYPE I", mode, "MGET in/*.dat got", "QUIT"});
    scenario.workDir = "v6" + mode;
    scenario.scriptName = "v6" + mode + "/run.ini";
    scenario.commandLine = "run.ini";
    ScenarioRun run = RunScenario(dir, scenario);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ReadTextFile(dir.file("v6" + mode + "/got/" + Name(i))).size(), static_cast<size_t>(1000 + i));
    }
  }
  server->Stop();
}

INSTANTIATE_TEST_SUITE_P(Each, InteropManyFiles,
                         ::testing::Values(ServerKind::Vsftpd, ServerKind::Proftpd, ServerKind::PureFtpd),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           // The returned text ends the test's name, as in
                           // Each/InteropManyFiles.MgetOverIpv6/Vsftpd. GoogleTest requires these
                           // suffixes to be unique and made of letters, digits and underscores.
                           return info.param == ServerKind::Vsftpd    ? "Vsftpd"
                                  : info.param == ServerKind::Proftpd ? "Proftpd"
                                                                      : "PureFtpd";
                         });

// pyftpdlib connects to the PORT listener as soon as it has the PORT line, before the transfer
// command: each file's connection is there before its RETR or STOR, and waits for its reply.
TEST(InteropManyFilesPyftpd, EarlyDataConnections) {
  std::string why = PyFtpd::Unavailable();
  if (!why.empty()) GTEST_SKIP() << "pyftpdlib cannot run here: " << why;
  TempDir root, dir;
  std::filesystem::create_directories(root.file("in"));
  std::filesystem::create_directories(root.file("up"));
  std::map<std::string, std::string> served;
  for (int i = 0; i < 10; ++i) {
    served[Name(i)] = RandomBytes(static_cast<size_t>(1 + i * 5003), static_cast<unsigned>(400 + i));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the server starts.
    std::ofstream(root.file("in/" + Name(i)), std::ios::binary) << served[Name(i)];
  }
  PyFtpd server(root.path());
  ASSERT_NE(server.port(), 0) << server.error();
  std::filesystem::create_directories(dir.file("got"));
  Scenario scenario;
  scenario.port = server.port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;
  // MPUT sends what MGET has just put in got, so the upload depends on the download before it.
  scenario.script = RealServerScript({"CONN 127.0.0.1:{port}", "USER " + std::string(PyFtpd::kUser),
                                      "PASS " + std::string(PyFtpd::kPassword), "TYPE I", "PORT", "MGET in/*.dat got",
                                      "PORT", "MPUT got/*.dat up", "QUIT"});
  // The lambda holds `server` by reference, which works because the server is declared before the
  // scenario and outlives the run.
  scenario.afterRun = [&] { server.Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
  int identical = 0;
  for (const auto& [name, bytes] : served) {
    identical += ReadTextFile(dir.file("got/" + name)) == bytes ? 1 : 0;
    identical += ReadTextFile(root.file("up/" + name)) == bytes ? 1 : 0;
  }
  // Ten names, each compared once in got and once in up.
  EXPECT_EQ(identical, 20);
}

}  // namespace
