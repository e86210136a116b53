// The warning for a script that holds a password on a PASS line while its group or others
// can read it. It still runs (refusing it would break every such script); the line says once
// per run what to do instead:
//
//   kavro: nightly.ini: warning: command 3 holds a password, and others can read nightly.ini
//   (mode 0644); make it readable by its owner alone (chmod 600), or keep the password out of
//   it ([Settings] Netrc=1 and ~/.netrc, or PasswordFile)
//
// The usual anonymous logins (USER anonymous or ftp) give a mail address, not a secret, and
// are passed over.
#pragma once

struct SessionInfo;

// Once the script is this run's alone: the line, on standard error (or once the terminal is
// given back), when there is something to warn about.
void WarnOfPasswordInScript(const SessionInfo& info);
