#include "e2e/support/segmenting_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/test_server.h"

namespace e2etest {
namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

bool SendAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

int ConnectToBoard(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Cuts the board's stream into data runs and whole Telnet commands; keeps its place across
// reads, so a command split over two reads still leaves as one segment.
class Splitter {
 public:
  // Calls emit(segment, isCommand) for every finished piece of `chunk`.
  template <class Emit>
  void Take(const std::string& chunk, Emit emit) {
    for (const char c : chunk) {
      const auto b = static_cast<unsigned char>(c);
      switch (state_) {
        case State::Data:
          if (b == kIac) {
            if (!piece_.empty()) emit(piece_, false);
            piece_.assign(1, c);
            state_ = State::Command;
          } else {
            piece_ += c;
          }
          continue;
        case State::Command:
          piece_ += c;
          if (b >= kWill && b <= kDont) {
            state_ = State::Option;
          } else if (b == kSb) {
            state_ = State::Sub;
          } else {
            Finish(emit, b != kIac);  // IAC IAC is a data byte 255
          }
          continue;
        case State::Option:
          piece_ += c;
          Finish(emit, true);
          continue;
        case State::Sub:
          piece_ += c;
          if (b == kIac) state_ = State::SubIac;
          continue;
        case State::SubIac:
          piece_ += c;
          if (b == kSe) {
            Finish(emit, true);
          } else {
            state_ = State::Sub;
          }
          continue;
      }
    }
    if (state_ == State::Data && !piece_.empty()) {
      emit(piece_, false);
      piece_.clear();
    }
  }

 private:
  enum class State { Data, Command, Option, Sub, SubIac };
  template <class Emit>
  void Finish(Emit& emit, bool isCommand) {
    emit(piece_, isCommand);
    piece_.clear();
    state_ = State::Data;
  }
  State state_ = State::Data;
  std::string piece_;
};

}  // namespace

SegmentingProxy::SegmentingProxy(int boardPort, int gapMs)
    : boardPort_(boardPort), gapMs_(gapMs), listenFd_(testnet::ListenOnLoopback(4, port_)) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("SegmentingProxy: no pipe");
  thread_ = std::thread([this] { Run(); });
}

SegmentingProxy::~SegmentingProxy() {
  const char b = 1;
  [[maybe_unused]] auto w = ::write(stopPipe_[1], &b, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void SegmentingProxy::Run() {
  for (;;) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Serve(client);
    ::close(client);
  }
}

void SegmentingProxy::Serve(int client) {
  const int board = ConnectToBoard(boardPort_);
  if (board < 0) return;
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(board, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Splitter splitter;
  char buffer[4096];
  bool open = true;
  while (open) {
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {client, POLLIN, 0}, {board, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      open = n > 0 && SendAll(board, std::string(buffer, static_cast<std::size_t>(n)));
    }
    if (open && fds[2].revents != 0) {
      const ssize_t n = ::recv(board, buffer, sizeof buffer, 0);
      open = n > 0;
      if (open) {
        splitter.Take(std::string(buffer, static_cast<std::size_t>(n)),
                      [&](const std::string& piece, bool isCommand) {
                        open = open && SendAll(client, piece);
                        if (!isCommand) return;
                        ++commandSegments_;
                        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
                      });
      }
    }
  }
  ::close(board);
}

}  // namespace e2etest
