// brelvin-upload's one-upload function, several at once: each RunUploadJob on its own
// worker thread, with its own report and the calling thread's own delivery queue, against
// one board-sim running several boards; one of them closes in the middle of its upload.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/upload_job.h"
#include "common/temp_files.h"
#include "platform/thread/loop_thread.h"
#include "testkit/child_process.h"

namespace {

// The last progress each upload reported, and whether it ended.
struct LastProgress : UploadReport {
  std::int64_t confirmed = -1;
  std::int64_t total = -1;
  bool ended = false;
  void Progress(std::int64_t c, std::int64_t t) override {
    confirmed = c;
    total = t;
  }
  void Ended() override { ended = true; }
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UploadJobs, ThreeAtOnceEachOnItsOwnThread) {
  testnet::TempFolder images("upload_jobs_");
  ChildProcess sim({"--boards", "3", "--image-dir", images.path().string(), "--delay-ms", "1",
                    "--close-after", "60", "--fault-boards", "2", "--max-connections", "1"});
  const std::vector<int> ports = sim.Ports(3);
  ASSERT_EQ(ports.size(), 3u) << sim.ListeningLine();

  UploadJob job;
  job.host = "127.0.0.1";
  for (int i = 0; i < 299; ++i) job.payload.push_back(static_cast<char>('a' + i % 26));
  job.payload.push_back(0x1A);
  job.capacity = 8192;
  job.echoTimeoutMs = 2000;

  const std::atomic<int> noStop{0};
  std::vector<UploadResult> results(3);
  std::vector<LastProgress> reports(3);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < 3; ++i) {
    workers.emplace_back([&, i] {
      UploadJob mine = job;
      mine.port = ports[i];
      ThreadQueueLoop loop;
      results[i] = RunUploadJob(mine, reports[i], noStop, loop);
    });
  }
  for (auto& w : workers) w.join();

  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(results[i].end, UploadEnd::Succeeded) << results[i].message;
    EXPECT_EQ(results[i].message, SuccessMessage(300, 8192));
    EXPECT_EQ(results[i].confirmed, 300);
    EXPECT_EQ(reports[i].confirmed, 300);
    EXPECT_TRUE(reports[i].ended);
  }
  // Board 2 closed after its 60th echo: its upload ends as a lost connection, on its own.
  EXPECT_EQ(results[1].end, UploadEnd::ConnectionFailed) << results[1].message;
  EXPECT_EQ(results[1].confirmed, 60);
  EXPECT_TRUE(results[1].startSent);

  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(ReadFile(images.path() / "board-1.bin"), job.payload);
  EXPECT_EQ(ReadFile(images.path() / "board-2.bin"), job.payload.substr(0, 60));
  EXPECT_EQ(ReadFile(images.path() / "board-3.bin"), job.payload);
}

}  // namespace
