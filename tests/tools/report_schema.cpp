// The report's schema check: tests/tools/validate_json.py under Debian's python3, bounded.
#include "tests/tools/report_schema.h"

#include <unistd.h>

#include "tests/tools/server_process.h"

namespace ftptest {

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
constexpr int CHECK_LIMIT_MS = 30000;

// Runs the validator; its exit status, and what it printed into *output.
int Validate(const std::string& path, std::string* output) {
  char scratch[] = "/tmp/kavro-schema-XXXXXX";
  int fd = mkstemp(scratch);
  if (fd < 0) return -1;
  close(fd);
  int status = RunToEnd({PYTHON, KAVRO_SOURCE_DIR "/tests/tools/validate_json.py",
                         KAVRO_SOURCE_DIR "/doc/report.schema.json", path},
                        {}, scratch, CHECK_LIMIT_MS);
  *output = ReadTextFile(scratch);
  unlink(scratch);
  return status;
}

}  // namespace

std::string ReportValidatorUnavailable() {
  if (access(PYTHON, X_OK) != 0) return "no /usr/bin/python3 (apt-get install python3-jsonschema)";
  int status = RunToEnd({PYTHON, "-c", "import jsonschema"}, {}, "/dev/null", CHECK_LIMIT_MS);
  if (status != 0) return "python3-jsonschema is not installed for /usr/bin/python3 (apt-get install python3-jsonschema)";
  return "";
}

std::string ReportSchemaErrors(const std::string& path) {
  std::string output;
  int status = Validate(path, &output);
  if (status == 0) return "";
  if (status == -1) return "the validator did not run to its end";
  return output.empty() ? "the validator failed (exit " + std::to_string(status) + ")" : output;
}

}  // namespace ftptest
