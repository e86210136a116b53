// The words of many files in one command: MGET (every remote file whose name matches a
// pattern, into a local directory), MPUT (every local file that matches, into a remote
// directory), and NLST and LIST (a remote directory's listing saved into a local file).
#pragma once

#include "platform/win.h"

// The settings of these words, read at each step: [Settings] OnlyNewer=1, DeleteAfterGet=1,
// EmptyOK=1, and Verify=1 and UploadTemp=1 as for RETR and STOR.
struct ManyFilesSettings {
  bool onlyNewer = false;
  bool deleteAfterGet = false;
  bool emptyOk = false;
  bool verify = false;
  bool uploadTemp = false;
};
ManyFilesSettings ReadManyFilesSettings();

void StartMget(HWND hwnd);
void StartMput(HWND hwnd);
// The run ends: the local directory a command of many files held is let go.
void ForgetManyFiles();
void StartNlst(HWND hwnd);
void StartList(HWND hwnd);
