// upload-bench --fleet: how the time to program many boards grows with their number.
//
// For each fleet size (1, 10 and 100 boards by default) it starts one board-sim with that many
// boards (2 ms before each echo, each board with its own image file), then uploads the same
// payload (2 KiB by default) to all of them at once: every upload on its own worker thread,
// with its own Telnet component, transfer and windowless view, as brelvin-upload does for a
// fleet. The component's reader thread delivers to the worker that opened the connection, so
// a board costs two threads. Each size runs again with bare blocking clients (a thread each)
// in place of the tool, as the protocol's own cost. It prints, per size and client, the wall
// time (from the start signal to the last upload's end), the slowest single upload, the CPU
// time per echo, the process's peak memory and the most threads it had; then the ratio of
// the largest fleet's wall time to the smallest's. It only prints; nothing here passes or
// fails on a figure.
#include "bench/fleet.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/bytes.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"
#include "testkit/board_sim_process.h"
#include "testkit/headless_view.h"
#include "testkit/text_payload.h"
#include "upload/transfer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct FleetOptions {
  std::vector<std::size_t> sizes{1, 10, 100};
  std::size_t bytes = 2048;
  int delayMs = 2;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time (user + system) of this whole process, every thread included; or of its children
// that have ended and been waited for (board-sim).
double CpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  auto sec = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// The most memory this process has held so far (resident set), in MiB.
double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The "Threads:" line of /proc/self/status; 0 when it cannot be read.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// Watches the thread count while it lives and keeps the largest.
class ThreadCountWatch {
 public:
  ThreadCountWatch()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          do {
            most_ = std::max(most_, ThreadCount());
          } while (!stop_.wait_for(lock, std::chrono::milliseconds(5), [this] { return done_; }));
        }) {}
  ~ThreadCountWatch() { Most(); }
  // Stops watching (once) and returns the largest count seen, this watcher's own included.
  int Most() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool done_ = false;
  int most_ = 0;
  std::thread thread_;
};

// Holds every worker until all are ready, then lets them go together.
class StartSignal {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return go_; });
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      go_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool go_ = false;
};

struct BoardRun {
  bool ok = false;
  double seconds = 0;
  std::string note;
};

// One board's upload on the calling (worker) thread: its own component, transfer and view.
BoardRun UploadOnThisThread(int port, const Bytes& payload) {
  EchoState echo;
  HeadlessTransferView view;
  TTelnet telnet;
  telnet.SetHost("127.0.0.1");
  telnet.SetPort(port);
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  TelnetUploadLink link(telnet);
  BoardRun run;
  const auto t0 = Clock::now();
  try {
    run.ok = RunTransfer(view, link, echo, payload, static_cast<std::int64_t>(payload.size())) ==
             TransferOutcome::Succeeded;
  } catch (const std::exception& e) {
    run.note = e.what();
  }
  run.seconds = Seconds(Clock::now() - t0);
  if (!run.ok && run.note.empty() && !view.messages.empty()) run.note = view.messages.back();
  return run;
}

struct FleetFigures {
  std::size_t boards = 0;
  std::size_t succeeded = 0;
  std::size_t exactImages = 0;
  double wallSeconds = 0;
  double slowestSeconds = 0;
  double cpuSeconds = 0;
  double simCpuSeconds = 0;
  double peakMiB = 0;
  int threads = 0;
  std::string firstFailure;
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same exchange by a bare blocking client on the calling thread: no component, no
// reader thread, no transfer; what the protocol itself costs.
BoardRun BareUploadOnThisThread(int port, const Bytes& payload) {
  const RunFigures figures = UploadWithRawSocket(port, payload, false);
  return BoardRun{figures.ok, figures.wallSeconds, figures.note};
}

// `bare`: each board is served by the bare client instead of the tool.
FleetFigures RunOneFleet(const std::string& boardSim, std::size_t boards,
                         const FleetOptions& options, const Bytes& payload, bool bare) {
  namespace fs = std::filesystem;
  const fs::path images =
      fs::temp_directory_path() / ("upload-bench-fleet-" + std::to_string(std::random_device{}()));
  fs::create_directories(images);
  FleetFigures figures;
  figures.boards = boards;
  const double simCpu0 = CpuSeconds(RUSAGE_CHILDREN);
  {
    BoardSimProcess sim(
        {"--boards", std::to_string(boards), "--delay-ms", std::to_string(options.delayMs),
         "--eeprom-kb", std::to_string((payload.size() + 1023) / 1024), "--image-dir",
         images.string(), "--max-connections", "1"},
        {.program = boardSim, .stopSignal = SIGTERM});
    if (!sim.Started()) throw std::runtime_error(sim.StartError());
    const std::vector<int> ports = sim.Ports(boards);
    if (ports.size() != boards) {
      throw std::runtime_error("board-sim did not start: " + sim.ListeningLine());
    }

    std::vector<BoardRun> runs(boards);
    StartSignal start;
    std::atomic<std::size_t> ready{0};
    ThreadCountWatch watch;
    std::vector<std::thread> workers;
    workers.reserve(boards);
    for (std::size_t i = 0; i < boards; ++i) {
      workers.emplace_back([&, i] {
        ++ready;
        start.Wait();
        runs[i] = bare ? BareUploadOnThisThread(ports[i], payload)
                       : UploadOnThisThread(ports[i], payload);
      });
    }
    while (ready.load() < boards) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    start.Give();
    for (auto& w : workers) w.join();
    figures.wallSeconds = Seconds(Clock::now() - t0);
    figures.cpuSeconds = CpuSeconds() - cpu0;
    figures.threads = watch.Most() - 1;  // without the watcher itself
    figures.peakMiB = PeakMemoryMiB();
    for (const auto& run : runs) {
      figures.succeeded += run.ok ? 1 : 0;
      figures.slowestSeconds = std::max(figures.slowestSeconds, run.seconds);
      if (!run.ok && figures.firstFailure.empty()) figures.firstFailure = run.note;
    }
    // Every board has served its one connection, so board-sim ends by itself once it has
    // written the images.
    sim.WaitExit();
  }
  figures.simCpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - simCpu0;
  for (std::size_t i = 0; i < boards; ++i) {
    const auto image = images / ("board-" + std::to_string(i + 1) + ".bin");
    figures.exactImages += ReadFile(image) == payload ? 1 : 0;
  }
  std::error_code ignored;
  fs::remove_all(images, ignored);
  return figures;
}

bool ParseSizes(const std::string& text, std::vector<std::size_t>& sizes) {
  sizes.clear();
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const unsigned long n = std::strtoul(text.substr(from, comma - from).c_str(), nullptr, 10);
    if (n == 0 || n > 4096) return false;
    sizes.push_back(n);
    from = comma + 1;
  }
  return !sizes.empty();
}

}  // namespace

const char* FleetUsage() {
  return "       upload-bench --fleet [--board-sim PATH] [--boards LIST] [--bytes N]\n"
         "                    [--delay-ms N]\n"
         "  --fleet           many boards at once, each upload on its own thread\n"
         "    --boards LIST   fleet sizes, e.g. 1,10,100 (the default)\n"
         "    --bytes N       payload per board (default 2048)\n"
         "    --delay-ms N    each board's pause before each echo (default 2)";
}

int RunFleet(int argc, char** argv, std::string boardSim) {
  FleetOptions options;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--board-sim" && hasValue) {
      boardSim = argv[++i];
    } else if (arg == "--boards" && hasValue) {
      if (!ParseSizes(argv[++i], options.sizes)) {
        std::puts(FleetUsage());
        return 2;
      }
    } else if (arg == "--bytes" && hasValue) {
      options.bytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--delay-ms" && hasValue) {
      options.delayMs = std::atoi(argv[++i]);
    } else {
      std::puts(FleetUsage());
      return arg == "--help" ? 0 : 2;
    }
  }
  const Bytes payload = TextPayload(options.bytes);
  std::printf(
      "fleet: %zu bytes per board, board-sim --delay-ms %d; each upload on its own worker "
      "thread (plus its reader thread)\n",
      payload.size(), options.delayMs);
  // Each fleet size twice: the tool, then bare blocking clients (one per board, each on its
  // own thread) over the same boards, for what the protocol itself costs.
  std::vector<FleetFigures> all;
  std::vector<FleetFigures> bare;
  const auto print = [&payload](const char* who, const FleetFigures& f) {
    const double bytes = static_cast<double>(f.boards * payload.size());
    std::printf(
        "fleet %zu board%s, %s: %.3f s wall (slowest upload %.3f s), %zu/%zu succeeded, "
        "%zu/%zu images exact; CPU %.3f s = %.2f us per echo (board-sim %.3f s); peak memory "
        "%.1f MiB; threads %d\n",
        f.boards, f.boards == 1 ? "" : "s", who, f.wallSeconds, f.slowestSeconds, f.succeeded,
        f.boards, f.exactImages, f.boards, f.cpuSeconds, 1e6 * f.cpuSeconds / bytes,
        f.simCpuSeconds, f.peakMiB, f.threads);
    if (f.succeeded != f.boards) std::printf("  first failure: %s\n", f.firstFailure.c_str());
  };
  try {
    for (std::size_t boards : options.sizes) {
      all.push_back(RunOneFleet(boardSim, boards, options, payload, false));
      print("the tool", all.back());
      bare.push_back(RunOneFleet(boardSim, boards, options, payload, true));
      print("bare clients", bare.back());
      std::printf("  tool/bare: wall %.2f, CPU per echo %.2f\n",
                  all.back().wallSeconds / bare.back().wallSeconds,
                  all.back().cpuSeconds / std::max(bare.back().cpuSeconds, 1e-9));
    }
  } catch (const std::exception& e) {
    std::printf("upload-bench: %s\n", e.what());
    return 1;
  }
  if (all.size() >= 2) {
    const double ratio = all.back().wallSeconds / all.front().wallSeconds;
    std::printf(
        "fleet ratio %zu/%zu: %.2f for the tool (target: at most 1.20, %s), %.2f for bare "
        "clients\n",
        all.back().boards, all.front().boards, ratio, ratio <= 1.2 ? "met" : "NOT met",
        bare.back().wallSeconds / bare.front().wallSeconds);
  }
  for (const auto& f : all) {
    if (f.succeeded != f.boards || f.exactImages != f.boards) return 1;
  }
  for (const auto& f : bare) {
    if (f.succeeded != f.boards || f.exactImages != f.boards) return 1;
  }
  return 0;
}
