// Several uploads at once, end to end: each on its own worker thread with its own Telnet
// component, transfer and windowless view, against one board-sim running several boards.
// Each component's reader thread hands its echoes to the worker that opened the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_files.h"
#include "platform/bytes.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"
#include "testkit/board_sim_process.h"
#include "testkit/headless_view.h"
#include "upload/transfer.h"

namespace {

using namespace std::chrono_literals;

struct BoardUpload {
  bool succeeded = false;
  std::string error;  // the exception's message, if one left the transfer
  std::vector<std::string> messages;
  int deliveriesElsewhere = 0;  // deliveries that ran on another thread than the worker
};

// One upload on the calling thread, as a worker of a fleet runs it. Only for a board that
// is to fail does a second of silence make the 10 seconds pass: a working board's echo that
// a loaded machine delays must not fail its upload.
BoardUpload UploadHere(int port, const Bytes& payload, bool failing) {
  EchoState echo;
  HeadlessTransferView view;
  if (failing) view.fastForwardAfter = 1s;  // a board that went silent fails at once
  view.giveUpAfter = 20s;
  BoardUpload result;
  const auto worker = std::this_thread::get_id();
  TTelnet telnet;
  telnet.SetHost("127.0.0.1");
  telnet.SetPort(port);
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& buffer) {
    if (std::this_thread::get_id() != worker) ++result.deliveriesElsewhere;
    echo.Append(buffer);
  };
  TelnetUploadLink link(telnet);
  try {
    result.succeeded =
        RunTransfer(view, link, echo, payload, static_cast<std::int64_t>(payload.size())) ==
        TransferOutcome::Succeeded;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  result.messages = view.messages;
  return result;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FleetE2eTest, ThreeBoardsAtOnceOneClosingMidUpload) {
  mainthread::Register();
  testnet::TempFolder images("fleet_e2e_");
  BoardSimProcess sim({"--boards", "3", "--image-dir", images.path().string(), "--delay-ms", "1",
                       "--close-after", "60", "--fault-boards", "2", "--max-connections", "1"});
  const std::vector<int> ports = sim.Ports(3);
  ASSERT_EQ(ports.size(), 3u) << sim.ListeningLine();
  Bytes payload;
  for (int i = 0; i < 299; ++i) payload.push_back(static_cast<char>('A' + i % 26));
  payload.push_back(0x1A);

  std::vector<BoardUpload> results(3);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < 3; ++i) {
    workers.emplace_back([&, i] { results[i] = UploadHere(ports[i], payload, i == 1); });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(threadqueue::RunQueuedCalls(), 0) << "a delivery was queued for the test's thread";

  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(results[i].succeeded) << results[i].error;
    EXPECT_EQ(results[i].deliveriesElsewhere, 0);
  }
  // Board 2 closed after its 60th echo: its upload fails on its own, whichever way it sees
  // the end first (the next write, or the missing echo).
  EXPECT_FALSE(results[1].succeeded);
  EXPECT_TRUE(!results[1].error.empty() ||
              results[1].messages == std::vector<std::string>{kTransferFailedMessage});
  EXPECT_EQ(results[1].deliveriesElsewhere, 0);

  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(ReadFile(images.path() / "board-1.bin"), payload);
  EXPECT_EQ(ReadFile(images.path() / "board-2.bin"), payload.substr(0, 60));
  EXPECT_EQ(ReadFile(images.path() / "board-3.bin"), payload);
}

}  // namespace
