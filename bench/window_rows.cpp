// upload-bench's rows for the real window.
#include "bench/window_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/form_dialogs.h"
#include "app/mainform.h"
#include "app/spin_edit.h"
#include "bench/bench_support.h"
#include "platform/thread/loop_thread.h"
#include "testkit/text_payload.h"
#include "upload/payload.h"

namespace {

// What the dialog seam saw during one press: the moment the page was chosen (the upload's
// start) and the boxes, recorded instead of shown.
struct PressRecord {
  QStringList files;
  std::optional<BenchClock::time_point> chosenAt;
  double cpuAtChoice = 0;
  std::vector<QString> messages;
  std::vector<QString> errors;
};

class BenchDialogs : public FormDialogs {
 public:
  explicit BenchDialogs(std::shared_ptr<PressRecord> record) : record_(std::move(record)) {}
  void ShowMessage(const QString& text) override { record_->messages.push_back(text); }
  void ShowError(const QString& text) override { record_->errors.push_back(text); }
  std::optional<QStringList> GetOpenFileNames(const TOpenDialog&) override {
    record_->cpuAtChoice = ProcessCpuSeconds();
    record_->chosenAt = BenchClock::now();
    return record_->files;
  }

 private:
  std::shared_ptr<PressRecord> record_;
};

// Runs the event loop until the window is on the screen and its first paints are done.
void WaitUntilShown(TfrmMain& window) {
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
  tick.start(20);
  const auto deadline = BenchClock::now() + std::chrono::seconds(5);
  while (BenchClock::now() < deadline &&
         !(window.windowHandle() && window.windowHandle()->isExposed())) {
    loop.exec();
  }
  const auto settled = BenchClock::now() + std::chrono::milliseconds(200);
  while (BenchClock::now() < settled) loop.exec();
}

// One press of the button of a fresh window pointed at the board, timed from the moment the
// page is chosen until the handler returns (after the result message).
RunFigures UploadWithWindow(int port, const QString& page, const QString& folder,
                            const QString& capacityKb) {
  auto record = std::make_shared<PressRecord>();
  record->files = QStringList{page};
  RunFigures figures;
  // The reader thread's calls run in Qt's event loop while the window is up.
  InstallMainThreadWakeHook();
  {
    TfrmMain window(std::make_unique<BenchDialogs>(record), folder);
    // Loopback before anything can press the button.
    window.edtServer->setText(QStringLiteral("127.0.0.1"));
    window.spnedtPort->SetValue(port);
    window.ComboBoxTE->setEditText(capacityKb);
    window.show();
    WaitUntilShown(window);
    window.Envoyer->click();
    const auto end = BenchClock::now();
    const double cpuEnd = ProcessCpuSeconds();
    if (record->chosenAt) {
      figures.wallSeconds = Seconds(end - *record->chosenAt);
      figures.cpuSeconds = cpuEnd - record->cpuAtChoice;
    }
    figures.ok = record->errors.empty() && record->messages.size() == 1 &&
                 record->messages[0].startsWith(QString::fromUtf8("Transmission réussie"));
    if (!record->errors.empty()) figures.note = record->errors.back().toStdString();
    if (!record->messages.empty()) figures.note = record->messages.back().toStdString();
  }
  // The window's wake-up hook posts to Qt's event loop; the windowless runs wait without it.
  threadqueue::SetWakeHook(nullptr);
  return figures;
}

void PrintFigures(const char* who, const RunFigures& f, double n) {
  std::printf(
      "  %-11s %7.3f s wall, %8.1f us per byte; CPU %7.3f s, %6.1f us per byte, %5.1f%% of a "
      "core\n",
      who, f.wallSeconds, 1e6 * f.wallSeconds / n, f.cpuSeconds, 1e6 * f.cpuSeconds / n,
      100.0 * f.cpuSeconds / f.wallSeconds);
}

const char* Met(bool met) { return met ? "met" : "NOT met"; }

struct Row {
  int delayMs;
  std::size_t bytes;
};

// One board, three clients in turn: the windowless transfer, the window, the bare client.
bool PrintRow(const Row& row, const WindowRowsOptions& options, const QTemporaryDir& folder) {
  // A page of text whose payload (its bytes, a 0x00, the end marker) is `row.bytes` long.
  const QString page = folder.filePath(QStringLiteral("page-%1.html").arg(row.bytes));
  {
    QFile file(page);
    if (!file.open(QIODevice::WriteOnly)) {
      std::printf("cannot write %s\n", page.toLocal8Bit().constData());
      return false;
    }
    const Bytes text = TextPayload(row.bytes - 1);  // text bytes and a 0x1A, which ends the file
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  const Bytes payload = BuildPayload({QFile::encodeName(page).toStdString()});
  const double n = static_cast<double>(payload.size());
  const std::string kb = std::to_string((payload.size() + 1023) / 1024);

  BoardSim board(options.boardSim, {"--delay-ms", std::to_string(row.delayMs), "--eeprom-kb", kb});
  if (options.windowOnly) {
    const RunFigures window =
        UploadWithWindow(board.port(), page, folder.path(), QString::fromStdString(kb));
    std::printf("board with %d ms before each echo, %zu bytes: %s\n", row.delayMs, payload.size(),
                window.ok ? "" : window.note.c_str());
    PrintFigures("window", window, n);
    return window.ok;
  }
  const RunFigures tool = UploadWithTool(board.port(), payload);
  const std::string toolLine = board.ReadLine();
  const RunFigures window =
      UploadWithWindow(board.port(), page, folder.path(), QString::fromStdString(kb));
  const std::string windowLine = board.ReadLine();
  const RunFigures raw = UploadWithRawSocket(board.port(), payload, options.rawNoDelay);
  const std::string rawLine = board.ReadLine();

  std::printf("board with %s, %zu bytes:\n",
              row.delayMs == 0 ? "no delay"
                               : (std::to_string(row.delayMs) + " ms before each echo").c_str(),
              payload.size());
  if (!tool.ok || !window.ok || !raw.ok) {
    std::printf("  upload failed: windowless %s (%s) [%s]; window %s (%s) [%s]; bare %s [%s]\n",
                tool.ok ? "ok" : "FAILED", tool.note.c_str(), toolLine.c_str(),
                window.ok ? "ok" : "FAILED", window.note.c_str(), windowLine.c_str(),
                raw.ok ? "ok" : "FAILED", rawLine.c_str());
    return false;
  }
  PrintFigures("windowless", tool, n);
  PrintFigures("window", window, n);
  PrintFigures(options.rawNoDelay ? "bare (NODELAY)" : "bare client", raw, n);
  std::printf("  ratio tool/raw: %.2f\n", raw.wallSeconds / tool.wallSeconds);
  std::printf("  ratio window/raw: %.2f\n", raw.wallSeconds / window.wallSeconds);
  const double cpuFactor = window.cpuSeconds / tool.cpuSeconds;
  std::printf("  window CPU per byte: %.2f x the windowless transfer's\n", cpuFactor);
  const double windowShare = 100.0 * window.cpuSeconds / window.wallSeconds;
  if (row.delayMs == 0) {
    const double ratio = raw.wallSeconds / window.wallSeconds;
    std::printf("  target: ratio window/raw at least 0.80 (%s); window CPU at most 1.5 x (%s)\n",
                Met(ratio >= 0.8), Met(cpuFactor <= 1.5));
  } else if (row.delayMs == 2) {
    const double slower = 100.0 * (window.wallSeconds / raw.wallSeconds - 1.0);
    std::printf(
        "  target: window wall per byte within 5%% of the bare client's (%+.1f%%: %s); "
        "at most 3%% of a core (%.1f%%: %s)\n",
        slower, Met(slower <= 5.0), windowShare, Met(windowShare <= 3.0));
  }
  return true;
}

}  // namespace

bool PrintWindowRows(int& argc, char** argv, const WindowRowsOptions& options) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::printf(
        "window rows: no display; run upload-bench under xvfb-run -a to measure the window\n");
    return true;
  }
  QApplication app(argc, argv);
  InitAppResources();
  QTemporaryDir folder;  // the pages and the window's settings file
  if (!folder.isValid()) {
    std::printf("window rows: no temporary folder\n");
    return false;
  }
  std::printf(
      "\nwindow rows: the real window on Qt's \"%s\" platform, a generated page chosen through "
      "the dialog seam, the button pressed; timed from the choice to the end of the handler "
      "(result message recorded, not shown)\n",
      QGuiApplication::platformName().toUtf8().constData());
  const Row rows[] = {{0, options.fastBytes}, {1, options.slowBytes}, {2, options.slowBytes}};
  bool ok = true;
  for (const Row& row : rows) ok = PrintRow(row, options, folder) && ok;
  return ok;
}
