// The program entry: the application object with its title and icon, the main window
// (which loads the settings), then the message loop until the window closes.
// "--version" prints the version and exits before any window or display is opened.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string_view>

#include "app/form_dialogs.h"
#include "app/mainform.h"
#include "version.h"

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("brelvin-web-server %s\n", kBrelvinVersion);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
  InitAppResources();
  // The reader threads' calls into this thread run in Qt's event loop.
  InstallMainThreadWakeHook();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/brelvin.ico")));
  int exitCode = 0;
  {
    TfrmMain form;
    form.show();
    exitCode = QApplication::exec();
  }
  return exitCode;
}
