// The loader: what Windows would do before and after the program's entry function runs -
// build the command-line text, choose how windows reach a person, hand over the resources.
#include <string>

#include "app/frame.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "resources/resources.h"

namespace {

// The arguments joined with single spaces, so `kavro my script.ini` and
// `kavro "my script.ini"` both name 'my script.ini'.
std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine = CommandLineText(argc, argv);
  plat::InstallSignals();
  plat::SetPresenter(plat::ChoosePresenter());
  HINSTANCE instance = plat::CreateInstance(KavroResources());
  WinMain(instance, 0, commandLine.data(), SW_SHOWNORMAL);
  plat::GetPresenter().Shutdown();
  // The outcome of a run is in the script's [STATUS] section; the exit status is always 0.
  return 0;
}
