// win32-window-bench: what the Win32 window costs an upload, beside a bare client, on one
// board-sim.exe on loopback (the Windows companion of upload-bench's window rows).
//
// For each row, one board with a delay before each echo, two clients in turn: the window
// (a fresh TfrmMain, shown, its button pressed with the page chosen through a stand-in for
// the file dialog; timed from the choice until the handler returns) and a bare blocking
// Winsock client doing the same exchange ("PRG\r", the 100 ms pause, one byte and its echo at
// a time). Prints wall time and CPU per byte and the targets: at 2 ms per echo the window
// within 5% of the bare client, without delay at least 0.8 of its speed.
//
//   win32-window-bench.exe [--slow-bytes N] [--bytes N] [--pass-interval-ms N]
#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/options/option_reader.h"
#include "testkit/child_process.h"
#include "testkit/text_payload.h"
#include "upload/payload.h"
#include "win32/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// GetProcessTimes reports kernel and user time for all of this process's threads in 100 ns units;
// the sum times 1e-7 gives seconds. board-sim.exe runs as a separate process and is not counted.
double ProcessCpuSeconds() {
  FILETIME created{}, ended{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto value = [](const FILETIME& t) {
    // Joins the two 32-bit halves into one 64-bit count.
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(value(kernel) + value(user)) * 1e-7;
}

// One client's upload, with wall and cpu in seconds. note holds the text of the last box the
// window showed, printed when the row fails.
struct Figures {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  std::string note;
};

// The file dialog and the boxes, recorded: the moment the page is chosen starts the clock.
struct BenchDialogs : win32ui::WindowDialogs {
  std::wstring page;
  // Stays empty when the window never asks for files; UploadWithWindow then leaves wall and cpu at
  // 0.
  std::optional<Clock::time_point> chosenAt;
  double cpuAtChoice = 0;
  // Box texts are recorded instead of shown, so the button's handler never waits for anyone to
  // close a box.
  std::vector<std::wstring> messages;
  std::vector<std::wstring> errors;

  void ShowMessage(HWND, const std::wstring& text) override { messages.push_back(text); }
  void ShowError(HWND, const std::wstring& text) override { errors.push_back(text); }
  std::optional<std::vector<std::wstring>> GetOpenFileNames(HWND,
                                                            const OpenDialogDescription&) override {
    // The CPU time is read before the clock, and the single page is returned as if a user had
    // chosen it.
    cpuAtChoice = ProcessCpuSeconds();
    chosenAt = Clock::now();
    return std::vector<std::wstring>{page};
  }
  void OpenWebPage(const std::wstring&) override {}
};

struct BenchOptions {
  // The default sizes run when no option is given.
  std::size_t slowBytes = 500;
  std::size_t bytes = 2000;
  std::optional<int> passIntervalMs;  // none: the window's own
  bool help = false;
};

// Passes 2 and 16 * 1024 * 1024 to NumberValue as the bounds for a payload size.
std::size_t ByteCount(const OptionUse& use) {
  return static_cast<std::size_t>(NumberValue(use, 2, 16 * 1024 * 1024));
}

const std::vector<Option<BenchOptions>>& Table() {
  // A static table, built once and used both to read the command line and to print the help; each
  // entry pairs a description with the lambda that stores its value.
  static const std::vector<Option<BenchOptions>> table = {
      {{"slow-bytes", 0, "N", Completion::Nothing, "",
        "payload for the board with 2 ms per echo (default 500)"},
       [](BenchOptions& o, const OptionUse& u) { o.slowBytes = ByteCount(u); }},
      {{"bytes", 0, "N", Completion::Nothing, nullptr,
        "payload for the board without delay (default 2000)"},
       [](BenchOptions& o, const OptionUse& u) { o.bytes = ByteCount(u); }},
      {{"pass-interval-ms", 0, "N", Completion::Nothing, nullptr,
        "the window's full passes of events (painting, input)\n"
        "every N ms instead of its own pace; a large N leaves\n"
        "the repaints out of the upload"},
       [](BenchOptions& o, const OptionUse& u) {
         // Up to 3600000 ms, one hour.
         o.passIntervalMs = static_cast<int>(NumberValue(u, 0, 3600000));
       }},
      {{"help", 0, nullptr, Completion::Nothing, nullptr, "print the help and exit"},
       [](BenchOptions& o, const OptionUse&) { o.help = true; }},
  };
  return table;
}

// A fresh window for each upload, with its own settings file in the bench folder and the recording
// dialogs; the wall time runs from the file choice until the send button's handler returns.
Figures UploadWithWindow(int port, const std::filesystem::path& page,
                         const std::filesystem::path& folder, const std::string& kb,
                         std::optional<int> passIntervalMs) {
  auto dialogs = std::make_unique<BenchDialogs>();
  // Kept before the move, because ownership of the dialogs passes to the window; the reference
  // stays usable while window is in scope.
  BenchDialogs& record = *dialogs;
  record.page = page.wstring();
  TfrmMain::Options options;
  options.dialogs = std::move(dialogs);
  options.settingsPath = (folder / "Parametrage.ini").string();
  options.quitOnDestroy = false;
  TfrmMain window(std::move(options));
  if (passIntervalMs) {
    window.Core().SetFullEventPassInterval(std::chrono::milliseconds(*passIntervalMs));
  }
  window.SetFieldText(ControlId::edtServer, "127.0.0.1");
  window.SetFieldText(ControlId::spnedtPort, std::to_string(port));
  // The capacity field takes the kilobytes text, the same value given to the board.
  window.SetFieldText(ControlId::ComboBoxTE, kb);
  window.Show();
  // Its first paints done.
  const auto settled = Clock::now() + std::chrono::milliseconds(200);
  // Waits up to 20 ms at a time for any message and pumps it, for 200 ms in all, so that the first
  // paints fall outside the measured span.
  while (Clock::now() < settled) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    window.PumpPending();
  }
  ::SendMessageW(window.Envoyer, BM_CLICK, 0, 0);
  const auto end = Clock::now();
  const double cpuEnd = ProcessCpuSeconds();
  Figures f;
  if (record.chosenAt) {
    f.wall = Seconds(end - *record.chosenAt);
    f.cpu = cpuEnd - record.cpuAtChoice;
  }
  // A success needs no error box and exactly one message that begins with "Transmission réussie"
  // (rfind at position 0 tests for a prefix).
  f.ok = record.errors.empty() && record.messages.size() == 1 &&
         win32ui::Utf8(record.messages[0]).rfind("Transmission réussie", 0) == 0;
  if (!record.errors.empty()) f.note = win32ui::Utf8(record.errors.back());
  // Assigned after the error, so a message wins over an error in the note.
  if (!record.messages.empty()) f.note = win32ui::Utf8(record.messages.back());
  return f;
}

// The same exchange over a blocking Winsock socket; the timing includes the connect, and the loop
// stops at the first failed send or wrong echo.
Figures UploadWithRawSocket(int port, const Bytes& payload) {
  Figures f;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // send may take only part of the data, so it loops until every byte has gone; a result of 0 or
  // less fails.
  const auto sendAll = [s](const char* data, int size) {
    while (size > 0) {
      const int n = ::send(s, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= n;
    }
    return true;
  };
  // Short-circuits, so connect runs only on a valid socket and the start command only on a
  // connected one.
  bool ok = s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            sendAll("PRG\r", 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the protocol's pause
  for (std::size_t i = 0; ok && i < payload.size(); ++i) {
    ok = sendAll(&payload[i], 1);
    char echo = 0;
    ok = ok && ::recv(s, &echo, 1, 0) == 1 && echo == payload[i];
  }
  if (s != INVALID_SOCKET) {
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
  }
  f.ok = ok;
  f.wall = Seconds(Clock::now() - t0);
  f.cpu = ProcessCpuSeconds() - cpu0;
  return f;
}

void Print(const char* who, const Figures& f, double n) {
  std::printf(
      "  %-11s %7.3f s wall, %8.1f us per byte; CPU %7.3f s, %6.1f us per byte, %5.1f%% of a "
      "core\n",
      who, f.wall, 1e6 * f.wall / n, f.cpu, 1e6 * f.cpu / n, 100.0 * f.cpu / f.wall);
}

const char* Met(bool met) { return met ? "met" : "NOT met"; }

bool Row(int delayMs, std::size_t bytes, const std::filesystem::path& folder,
         std::optional<int> passIntervalMs) {
  const std::filesystem::path page = folder / ("page-" + std::to_string(bytes) + ".html");
  {
    // The page file is written in its own block, so the stream is closed before BuildPayload reads
    // it.
    const Bytes text = TextPayload(bytes - 1);  // text and a 0x1A, which ends the file
    std::ofstream(page, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The payload is built exactly as the window builds it, so the bare client sends the same bytes.
  const Bytes payload = BuildPayload({win32ui::Utf8(page.wstring())});
  const double n = static_cast<double>(payload.size());
  // The capacity in kilobytes is rounded up, so the payload always fits: 2000 bytes give 2 (2048
  // bytes), 1024 give 1, 1025 give 2.
  const std::string kb = std::to_string((payload.size() + 1023) / 1024);
  ChildProcess board({"--delay-ms", std::to_string(delayMs), "--eeprom-kb", kb});
  const int port = board.Port();
  // A port of 0 or less means the board never reported one.
  if (port <= 0) {
    std::printf("board-sim.exe did not start: %s\n", board.ListeningLine().c_str());
    return false;
  }
  const Figures window = UploadWithWindow(port, page, folder, kb, passIntervalMs);
  // After each upload, the board's one line of report is read; it is printed only when a row
  // fails.
  const std::string windowLine = board.ReadLine().value_or("(nothing)");
  const Figures raw = UploadWithRawSocket(port, payload);
  const std::string rawLine = board.ReadLine().value_or("(nothing)");
  std::printf(
      "board with %s, %zu bytes:\n",
      delayMs == 0 ? "no delay" : (std::to_string(delayMs) + " ms before each echo").c_str(),
      payload.size());
  if (!window.ok || !raw.ok) {
    std::printf("  upload failed: window %s (%s) [%s]; bare %s [%s]\n", window.ok ? "ok" : "FAILED",
                window.note.c_str(), windowLine.c_str(), raw.ok ? "ok" : "FAILED", rawLine.c_str());
    return false;
  }
  Print("window", window, n);
  Print("bare client", raw, n);
  // The window's speed relative to the bare client: 1 means the same, and the no-delay target is
  // 0.8.
  const double ratio = raw.wall / window.wall;
  std::printf("  ratio window/raw: %.2f\n", ratio);
  if (delayMs == 0) {
    std::printf("  target: ratio window/raw at least 0.80 (%s)\n", Met(ratio >= 0.8));
  } else if (delayMs == 2) {
    // A window at 1.05 s against 1.00 s for the bare client gives +5.0%, which still meets the
    // target.
    const double slower = 100.0 * (window.wall / raw.wall - 1.0);
    std::printf("  target: window wall per byte within 5%% of the bare client's (%+.1f%%: %s)\n",
                slower, Met(slower <= 5.0));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions options;
  try {
    ReadCommandLine(Table(), ArgumentsOf(argc, argv), options, Operands::None);
  } catch (const EUsage& e) {
    std::fprintf(stderr, "win32-window-bench: %s (see --help)\n", e.what());
    // Exit 2 on a usage error, 0 after the help, otherwise 0 only when both rows uploaded.
    return 2;
  }
  if (options.help) {
    std::printf(
        "Usage: win32-window-bench.exe [OPTION]...\n"
        "Measures the Win32 window's upload beside a bare client on one board-sim.exe on\n"
        "loopback: with 2 ms per echo and without delay. It only prints figures.\n\n%s",
        OptionList(DocsOf(Table())).c_str());
    return 0;
  }
  // The control classes the window uses are registered before any window is created.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  ::InitCommonControlsEx(&controls);
  WSADATA wsa{};
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  // The process id in the folder name keeps runs that happen at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::path(temp) /
      ("win32-window-bench-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::printf(
      "win32-window-bench: the Win32 window beside a bare client, one board-sim.exe on loopback\n");
  if (options.passIntervalMs) {
    std::printf("the window's full passes every %d ms\n", *options.passIntervalMs);
  }
  bool ok = Row(2, options.slowBytes, folder, options.passIntervalMs);
  // Row runs before `&& ok`, so the second row runs even when the first has failed.
  ok = Row(0, options.bytes, folder, options.passIntervalMs) && ok;
  // Passing the error_code keeps a failed removal from throwing and changing the exit code.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ::WSACleanup();
  return ok ? 0 : 1;
}
