/*
 * Uploads one payload to many boards at once and reports each board's progress and result. Run
 * starts up to run_.jobs worker threads. Each worker takes the next board index from an atomic
 * counter, runs RunUploadJob for it, and passes its progress through a BoardReport into the board
 * table guarded by mutex_. The main thread waits on finished_ and, on a terminal, redraws one line
 * per running board, keeping log and result lines above them. Once every board is done, the
 * workers are joined and Summary picks the exit status, while the free functions parse board
 * addresses and host files.
 */
#include "cli/fleet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/upload_job.h"
#include "platform/text/message_text.h"
#include "platform/text/strtoint.h"

namespace {

using std::chrono::steady_clock;

// ANSI escapes that erase from the cursor to the end of the line and to the end of the screen;
// Draw uses them to overwrite its previous rows.
const char* const kClearToEnd = "\x1b[K";
const char* const kClearBelow = "\x1b[J";

// An all-blank text gives an empty string; otherwise the text between the first and last character
// that is not a space, tab or CR, so '  a b ' gives 'a b'.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A message of the window on one line: its line breaks become spaces.
std::string OneLine(const std::string& message) {
  std::string line;
  // A run of line feeds gives one space, and leading ones give none: Error, two line feeds, retry
  // becomes 'Error retry'; Trimmed then drops any trailing space.
  for (const char c : WithLineFeeds(message)) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return Trimmed(line);
}

std::string ResultText(const UploadResult& r, std::int64_t n) {
  // Reads like '120 of 500 bytes'; it is appended only when r.startSent is set, since before that
  // nothing can have been confirmed.
  const std::string counts = std::to_string(r.confirmed) + " of " + std::to_string(n) + " bytes";
  switch (r.end) {
    case UploadEnd::Succeeded: return OneLine(r.message);
    case UploadEnd::EchoFailed:
    case UploadEnd::ConnectionFailed: {
      const std::string text =
          OneLine(r.end == UploadEnd::EchoFailed ? r.message : ErrorBoxText(r.message));
      return r.startSent ? text + " (" + counts + " confirmed)" : text;
    }
    case UploadEnd::Interrupted:
      if (!r.startSent) return "interrupted: nothing was sent";
      if (r.stoppedAtOnce) {
        return "interrupted at once: " + counts + " confirmed, and perhaps the byte in flight";
      }
      return "interrupted: " + counts + " reached the board";
  }
  return "";
}

int ExitStatusOf(UploadEnd end) {
  switch (end) {
    case UploadEnd::Succeeded: return kExitSucceeded;
    case UploadEnd::EchoFailed: return kExitEchoFailed;
    case UploadEnd::ConnectionFailed: return kExitConnection;
    case UploadEnd::Interrupted: return kExitInterrupted;
  }
  return kExitConnection;
}

// Waiting until a worker takes the board, Connecting and Sending from its BoardReport, Done from
// Finish; Draw shows only Connecting and Sending.
enum class Phase { Waiting, Connecting, Sending, Done };

struct BoardState {
  std::string name;
  Phase phase = Phase::Waiting;
  std::int64_t confirmed = 0;
  std::int64_t total = 0;
  // Stamped on the first Update into Sending, so the progress line's elapsed time counts from
  // sending, not from connecting.
  steady_clock::time_point started{};
  UploadResult result;
};

class Fleet {
 public:
  // Redrawing needs cursor escapes, so display_ requires standard error on a terminal and quiet
  // unset; columns_ falls back to 80 when the width is 0 or less.
  Fleet(const FleetRun& run, CommandEnvironment& env)
      : run_(run),
        env_(env),
        display_(env.errIsTerminal && !run.quiet),
        columns_(env.columns > 0 ? env.columns : 80) {
    for (const BoardAddress& b : run.boards) {
      boards_.push_back(BoardState{b.Name(), Phase::Waiting, 0, 0, {}, {}});
      nameWidth_ = std::max(nameWidth_, b.Name().size());
    }
  }

  int Run();

  // What one board's upload reports, from its worker (Log also from its reader thread).
  void Update(std::size_t i, Phase phase, std::int64_t confirmed, std::int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    BoardState& b = boards_[i];
    // Only the change into Sending stamps started; later Progress calls keep it.
    if (phase == Phase::Sending && b.phase != Phase::Sending) b.started = env_.now();
    b.phase = phase;
    b.confirmed = confirmed;
    b.total = total;
  }
  void Log(std::size_t i, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    Show(boards_[i].name + ": " + line);
  }

 private:
  void Work();
  void Finish(std::size_t i, const UploadResult& result);
  void Show(const std::string& line);  // a line kept above the display; mutex_ held
  void Draw();                         // mutex_ held
  std::string RunningLine(const BoardState& b, steady_clock::time_point now) const;
  int Summary();

  // Held by reference, so run and env must outlive the Fleet, as they do in RunFleet, where it is
  // a temporary.
  const FleetRun& run_;
  CommandEnvironment& env_;
  const bool display_;  // the redrawn lines on a terminal
  const int columns_;
  std::size_t nameWidth_ = 0;
  // Each fetch_add hands an index to exactly one worker; indexes past the last board end that
  // worker's loop.
  std::atomic<std::size_t> next_{0};

  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<BoardState> boards_;
  // Counts boards in Done; Run waits until it equals the board count.
  std::size_t done_ = 0;
  std::vector<std::string> pending_;  // lines to write above the display at the next draw
  int drawn_ = 0;                     // lines of the display on the screen
};

// Forwards one upload's callbacks into Fleet::Update and Fleet::Log under the board's index i_.
class BoardReport : public UploadReport {
 public:
  BoardReport(Fleet& fleet, std::size_t i) : fleet_(fleet), i_(i) {}
  void Connecting() override { fleet_.Update(i_, Phase::Connecting, 0, 0); }
  void Sending(std::int64_t total) override { fleet_.Update(i_, Phase::Sending, 0, total); }
  void Progress(std::int64_t confirmed, std::int64_t total) override {
    fleet_.Update(i_, Phase::Sending, confirmed, total);
  }
  void Log(const std::string& line) override { fleet_.Log(i_, line); }

 private:
  Fleet& fleet_;
  const std::size_t i_;
};

void Fleet::Work() {
  // Boards are not tied to workers: whichever worker is free claims the next index, so fewer
  // workers than boards still cover them all.
  for (std::size_t i = next_.fetch_add(1); i < boards_.size(); i = next_.fetch_add(1)) {
    UploadResult result;
    // A stop request seen before a board starts marks it Interrupted without connecting; boards
    // already running get env_.stopRequests through RunUploadJob.
    if (env_.stopRequests.load() > 0) {
      result.end = UploadEnd::Interrupted;  // not begun: nothing was sent
    } else {
      UploadJob job;
      job.host = run_.boards[i].host;
      job.port = run_.boards[i].port;
      job.payload = run_.payload;
      job.capacity = run_.capacity;
      job.echoTimeoutMs = run_.echoTimeoutMs;
      job.verbose = run_.verbose;
      BoardReport report(*this, i);
      ThreadQueueLoop loop;  // this thread's own deliveries
      result = RunUploadJob(job, report, env_.stopRequests, loop);
    }
    // Finish runs for each claimed index, uploaded or skipped, so done_ can reach the board count
    // and end Run's wait.
    Finish(i, result);
  }
}

void Fleet::Finish(std::size_t i, const UploadResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardState& b = boards_[i];
  b.phase = Phase::Done;
  b.result = result;
  ++done_;
  if (!run_.quiet) {
    const auto n = static_cast<std::int64_t>(run_.payload.size());
    Show(b.name + ": " + ResultText(result, n));
  }
  // Wakes Run at once, so the result line is drawn without waiting out the redraw interval.
  finished_.notify_all();
}

void Fleet::Show(const std::string& line) {
  // On the display, a line written now would be overwritten by the next draw's cursor-up, so it is
  // queued for Draw to print above the running lines.
  if (display_) {
    pending_.push_back(line);
  } else {
    env_.out.Err(line + "\n");
  }
}

std::string Fleet::RunningLine(const BoardState& b, steady_clock::time_point now) const {
  // nameWidth_ is the longest name, so the subtraction cannot underflow and the progress columns
  // line up.
  std::string line = b.name + std::string(nameWidth_ - b.name.size(), ' ') + "  ";
  if (b.phase == Phase::Connecting) return line + "connecting";
  // Leaves space for the name, the trailing '  sending' and one spare column: 80 columns with a
  // 16-character name plus two spaces leave 80 - 18 - 10 = 52.
  const int room = columns_ - static_cast<int>(line.size()) - 10;
  line += TerminalProgressReport::Line(b.confirmed, b.total, now - b.started, room) + "  sending";
  // A line narrower than the terminal takes exactly one row, so Draw's cursor-up by drawn_ lands
  // on the display's first row.
  if (static_cast<int>(line.size()) > columns_ - 1) line.resize(std::max(columns_ - 1, 0));
  return line;
}

// Writes the lines kept since the last draw, then one line per running board, in place of
// the previous draw: the cursor goes back up to the display's first line.
void Fleet::Draw() {
  std::string text;
  // Moves up over the previous draw's rows and back to column 0, so this draw overwrites them.
  if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
  text += "\r";
  // Pending lines are not counted in drawn_, so they stay above the display and are never moved
  // over again.
  for (const std::string& line : pending_) text += line + kClearToEnd + "\n";
  pending_.clear();
  const auto now = env_.now();
  drawn_ = 0;
  for (const BoardState& b : boards_) {
    if (b.phase != Phase::Connecting && b.phase != Phase::Sending) continue;
    text += RunningLine(b, now) + kClearToEnd + "\n";
    ++drawn_;
  }
  // Clears rows left from a longer previous draw: with 3 boards running before and 1 now, the 2
  // lower rows are erased.
  env_.out.Err(text + kClearBelow);
}

int Fleet::Run() {
  // At least one worker and at most one per board: jobs 0 gives 1, and jobs 8 with 3 boards gives
  // 3.
  const auto wanted =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(run_.jobs, 1)), boards_.size());
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < wanted; ++w) {
    try {
      workers.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      // Fewer workers only make the run slower; with none it cannot run at all.
      env_.out.Err("brelvin-upload: cannot start more than " + std::to_string(workers.size()) +
                   " uploads at once: " + e.what() + "\n");
      if (workers.empty()) return kExitConnection;
      break;
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes on each Finish or after kRedrawInterval; the draw after the last finish prints the
    // last result line and, with nothing running, clears the display.
    while (done_ < boards_.size()) {
      finished_.wait_for(lock, TerminalProgressReport::kRedrawInterval);
      if (display_) Draw();
    }
  }
  for (std::thread& w : workers) w.join();
  return Summary();
}

// One line per board with its result, then the count; on standard output when every board
// succeeded, else on standard error.
int Fleet::Summary() {
  const auto n = static_cast<std::int64_t>(run_.payload.size());
  std::string text;
  std::size_t succeeded = 0;
  int status = kExitSucceeded;
  for (const BoardState& b : boards_) {
    text += b.name + ": " + ResultText(b.result, n) + "\n";
    const int s = ExitStatusOf(b.result.end);
    if (s == kExitSucceeded) {
      ++succeeded;
    } else if (status == kExitSucceeded || s < status) {
      status = s;  // the failure classes in the order of the exit status table
    }
  }
  // A stop request ends the run with its own status, whatever failed before it.
  if (status != kExitSucceeded && env_.stopRequests.load() > 0) status = kExitInterrupted;
  text += std::to_string(succeeded) + " cartes programmées, " +
          std::to_string(boards_.size() - succeeded) + " en échec\n";
  // A successful summary respects quiet, but a failing one goes to standard error even when quiet
  // is set.
  if (status == kExitSucceeded) {
    if (!run_.quiet) env_.out.Out(text);
  } else {
    env_.out.Err(text);
  }
  return status;
}

}  // namespace

std::string BoardAddress::Name() const {
  // A host containing a colon is bracketed so the bracket branch of ParseBoardAddress can read it
  // back: '::1' on 23 gives '[::1]:23'.
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

BoardAddress ParseBoardAddress(const std::string& text, int defaultPort, const std::string& where) {
  BoardAddress b;
  b.port = defaultPort;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) throw EUsage(where + ": no ']' in '" + text + "'");
    b.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      throw EUsage(where + ": unexpected '" + rest + "' after ']' in '" + text + "'");
    }
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    b.host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  } else {
    b.host = text;
  }
  // This check must come before the port check, which reads text.back(): an empty text has an
  // empty host and stops here.
  if (b.host.empty()) throw EUsage(where + ": no host in '" + text + "'");
  // Brackets only enclose a host: one inside it could not be shown as HOST:PORT again.
  if (b.host.find_first_of("[]") != std::string::npos) {
    throw EUsage(where + ": a host holds no '[' or ']', not '" + text + "'");
  }
  // Checked on the whole text, so a blank inside the port is refused too.
  if (text.find_first_of(" \t") != std::string::npos) {
    throw EUsage(where + ": one board a line, not '" + text + "'");
  }
  if (std::any_of(b.host.begin(), b.host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    throw EUsage(where + ": a host holds no control character, not '" + text + "'");
  }
  // A trailing ':' with nothing after it still goes through the range check, since value starts at
  // 0, instead of taking the default port.
  if (!port.empty() || text.back() == ':') {
    std::int32_t value = 0;
    if (!TryStrToInt(port, value) || value < 1 || value > 65535) {
      throw EUsage(where + ": the port must lie between 1 and 65535, not '" + port + "'");
    }
    b.port = value;
  }
  return b;
}

std::vector<BoardAddress> ParseHostsFile(const std::string& text, int defaultPort,
                                         const std::string& fileName) {
  std::vector<BoardAddress> boards;
  // Lines end with LF, CR LF or a lone CR.
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // A CR LF pair is skipped as one break and any other break as one character; at the end of the
    // text start passes the size and the loop ends.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // A '#' starts a comment; blank lines are skipped but still counted, so error positions match
    // the file's own line numbers.
    const std::string entry = Trimmed(line.substr(0, line.find('#')));
    if (entry.empty()) continue;
    boards.push_back(
        ParseBoardAddress(entry, defaultPort, fileName + ":" + std::to_string(number)));
  }
  if (boards.empty()) throw EUsage(fileName + ": no board in the file");
  return boards;
}

std::vector<BoardAddress> ReadHostsFile(const std::string& path, int defaultPort) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that fails to open is reported here; an empty file reaches ParseHostsFile and fails
  // there for holding no board.
  if (!in && !in.eof()) throw EUsage("the board list '" + path + "' cannot be read");
  return ParseHostsFile(text, defaultPort, path);
}

int RunFleet(const FleetRun& run, CommandEnvironment& env) { return Fleet(run, env).Run(); }
