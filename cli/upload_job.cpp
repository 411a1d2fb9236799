/*
 * Runs one upload job from start to finish. It builds a Telnet component for the job's host and
 * port and wraps it in a ReportingLink, which forwards every link call and reports the connect,
 * the start command and the close. That link, a TerminalView and the echo buffer then go to
 * RunTransfer. In verbose mode the component's negotiation and disconnect callbacks also log
 * through the report. The transfer's outcome, or the exception it throws, becomes the
 * UploadResult.
 */
#include "cli/upload_job.h"

#include <chrono>
#include <exception>

#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"

namespace {

// The transfer's connection, telling the report what happens to it.
class ReportingLink : public UploadLink {
 public:
  // Owns a TelnetUploadLink over the same component and forwards each call to it. `closing` is
  // shared with the disconnect callback, so a close begun here is not logged as the board's.
  ReportingLink(TTelnet& telnet, UploadReport& report, bool verbose, std::atomic<bool>& closing)
      : telnet_(telnet), inner_(telnet), report_(report), verbose_(verbose), closing_(closing) {}

  bool startSent = false;

  bool IsConnected() override { return inner_.IsConnected(); }
  // Connecting() is reported before the attempt, so the report sees it even when OpenConnection
  // throws. "connected" is logged only if it returns.
  void OpenConnection(int timeoutMs) override {
    report_.Connecting();
    Log("connecting to " + telnet_.Host() + ":" + std::to_string(telnet_.Port()));
    inner_.OpenConnection(timeoutMs);
    Log("connected");
  }
  // startSent is set only after the inner write returns, and only for exactly the start command. A
  // write that throws leaves it false.
  void WriteText(const Bytes& text) override {
    inner_.WriteText(text);
    if (text == kStartCommand) {
      startSent = true;
      Log("sent the start command PRG\\r");
    }
  }
  void SendChar(char c) override { inner_.SendChar(c); }
  void CatchUpWithReader(int limitMs) override { inner_.CatchUpWithReader(limitMs); }
  // The flag is set before closing, so a disconnect event raised by this close finds it true and
  // stays silent.
  void CloseConnection() override {
    closing_.store(true);
    inner_.CloseConnection();
    Log("closed the connection");
  }

 private:
  void Log(const std::string& line) {
    if (verbose_) report_.Log(line);
  }
  TTelnet& telnet_;
  TelnetUploadLink inner_;
  UploadReport& report_;
  const bool verbose_;
  std::atomic<bool>& closing_;
};

std::string OptionName(std::uint8_t option) {
  switch (option) {
    case telnetbytes::OPT_ECHO: return "ECHO";
    case telnetbytes::OPT_TERMINAL_TYPE: return "TERMINAL-TYPE";
    case telnetbytes::OPT_END_OF_RECORD: return "END-OF-RECORD";
    default: return "option " + std::to_string(option);
  }
}

std::string CommandName(std::uint8_t command) {
  switch (command) {
    case telnetbytes::WILL: return "WILL";
    case telnetbytes::WONT: return "WONT";
    case telnetbytes::DO: return "DO";
    case telnetbytes::DONT: return "DONT";
    default: return "SB";
  }
}

// "board: DO TERMINAL-TYPE, answered WILL TERMINAL-TYPE"; a terminal-type request shows
// the type sent.
std::string NegotiationText(std::uint8_t command, std::uint8_t option, const Bytes& reply) {
  // A subnegotiation reply is shown by its middle, with four leading and two trailing bytes
  // dropped. A 10-byte reply yields a 4-byte type, and a reply of 6 bytes or fewer yields an empty
  // type.
  if (command == telnetbytes::SB) {
    const std::string type = reply.size() > 6 ? reply.substr(4, reply.size() - 6) : "";
    return "board: SB " + OptionName(option) + " SEND, answered IS " + type;
  }
  // Otherwise the answering command is the reply's second byte. A reply shorter than two bytes
  // gives 0, which CommandName shows as SB.
  const std::uint8_t answer = reply.size() >= 2 ? static_cast<std::uint8_t>(reply[1]) : 0;
  return "board: " + CommandName(command) + " " + OptionName(option) + ", answered " +
         CommandName(answer) + " " + OptionName(option);
}

}  // namespace

UploadResult RunUploadJob(const UploadJob& job, UploadReport& report,
                          const std::atomic<int>& stopRequests, ViewLoop& loop) {
  EchoState echo;

  // Outlives the component: the reader thread may read it until the component is gone.
  std::atomic<bool> closing{false};
  TTelnet telnet;
  telnet.SetHost(job.host);
  telnet.SetPort(job.port);
  ReportingLink link(telnet, report, job.verbose, closing);
  // Every received buffer is appended to the echo state that is passed to RunTransfer.
  telnet.OnDataAvailable = [&echo](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  if (job.verbose) {
    telnet.SetOnNegotiation(
        [&report](TTelnet&, std::uint8_t command, std::uint8_t option, const Bytes& reply) {
          report.Log(NegotiationText(command, option, reply));  // on the reader thread
        });
    // Only a disconnect that CloseConnection did not start is logged.
    telnet.OnDisconnected = [&report, &closing] {
      if (!closing.load()) report.Log("the board closed the connection");
    };
  }

  TerminalView view(loop, report, stopRequests);
  // The board closed the connection (end of stream), or reset it: a reset may end the
  // reader with an error before it has seen the end, and leave the socket open.
  view.connectionLost = [&telnet] { return !telnet.IsConnected() || telnet.ReadThreadEnded(); };

  UploadResult result;
  try {
    switch (RunTransfer(view, link, echo, job.payload, job.capacity,
                        std::chrono::milliseconds(job.echoTimeoutMs))) {
      case TransferOutcome::Succeeded:
        result.end = UploadEnd::Succeeded;
        // On success the result's text is the view's last message, or empty if it has none.
        result.message = view.Messages().empty() ? std::string() : view.Messages().back();
        break;
      case TransferOutcome::Failed:
        result.end = UploadEnd::EchoFailed;
        result.message = kTransferFailedMessage;
        break;
      // An orderly stop reported by the transfer itself, so stoppedAtOnce stays false.
      case TransferOutcome::Stopped: result.end = UploadEnd::Interrupted; break;
    }
  } catch (const EUploadInterrupted&) {
    result.end = UploadEnd::Interrupted;
    // Stopped while waiting for a byte's echo, so that byte may still have reached the board.
    result.stoppedAtOnce = true;
  } catch (const std::exception& e) {
    // Any other exception ends as ConnectionFailed, carrying its what() text.
    result.end = UploadEnd::ConnectionFailed;
    result.message = e.what();
  }
  // The transfer's own clean-up ends the report, except when the connect failed.
  report.Ended();
  // Both counts are read whichever way the transfer ended, so a failed or stopped upload still
  // tells how far it got.
  result.confirmed = view.Confirmed();
  result.startSent = link.startSent;
  return result;
}
