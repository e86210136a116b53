// The report for programs checked against its JSON Schema (doc/report.schema.json) by a
// validator of Debian's (python3-jsonschema, run by /usr/bin/python3).
#pragma once

#include <string>

namespace ftptest {

// "" when the validator can run here; otherwise why not, for a test's skip.
std::string ReportValidatorUnavailable();
// "" when the file holds a report the schema takes; otherwise what is wrong, one line each.
std::string ReportSchemaErrors(const std::string& path);

}  // namespace ftptest
