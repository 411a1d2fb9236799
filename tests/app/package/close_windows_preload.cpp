// Loaded with LD_PRELOAD into a Qt program (the packaged window, in CI): once the program's
// event loop has run for a while, asks every visible top-level window to close, as a click on
// its close box would. The program then saves what it saves at a close and ends, so a check
// can look at the files it wrote without driving a display.
//
//   BRELVIN_CLOSE_AFTER_MS   how long to wait first (default 1000)
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace {

void CloseWindowsLater() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before the window's threads start.
  const char* text = std::getenv("BRELVIN_CLOSE_AFTER_MS");
  const int ms = text ? std::atoi(text) : 1000;
  QTimer::singleShot(ms, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(CloseWindowsLater)
