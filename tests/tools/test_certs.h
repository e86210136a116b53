// Certificates made at test time with OpenSSL: a test CA, and server certificates that a
// client must accept or refuse for one reason each. Nothing is shipped; every run makes its
// own keys in a scratch directory.
#pragma once

#include <string>

namespace ftptest {

struct TestCert {
  std::string certFile;     // PEM: the certificate
  std::string keyFile;      // PEM: its private key
  std::string fingerprint;  // "SHA256:" and 64 hex digits, as a script's Fingerprint names it
};

struct TestPki {
  std::string caFile;  // PEM of the test CA, to be trusted through CAFile
  // For localhost, 127.0.0.1 and ::1, by the test CA: accepted.
  TestCert good;
  // The same names, by a CA nobody trusts: "unknown CA".
  TestCert unknownCa;
  // For other.invalid only, by the test CA: "name does not match".
  TestCert otherName;
  // localhost, 127.0.0.1 and ::1, by the test CA, expired a day ago: "certificate has expired".
  TestCert expired;
  std::string error;  // not empty when the files could not be made
};

// Makes the set once per process, in a directory that lives as long as the process (it is
// removed at exit).
const TestPki& SharedTestPki();

}  // namespace ftptest
