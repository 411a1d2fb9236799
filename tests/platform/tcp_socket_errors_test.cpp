// The socket error table: system error -> Windows Sockets number -> text -> message.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cerrno>
#include <string>

#include "platform/tcp/tcp_client.h"

namespace {

// The system's number: errno on POSIX, Winsock's own on Windows (where nothing is mapped).
#ifdef _WIN32
#define SYSTEM_ERROR(posix, windows) windows
#else
#define SYSTEM_ERROR(posix, windows) posix
#endif

struct ErrorCase {
  int systemError;
  int wsaCode;
  const char* text;
};

// The errors that occur on the road of a connect and of a write, with their texts.
const ErrorCase kCases[] = {
    {SYSTEM_ERROR(ECONNREFUSED, WSAECONNREFUSED), 10061, "Connection refused."},
    {SYSTEM_ERROR(EHOSTUNREACH, WSAEHOSTUNREACH), 10065, "No route to host."},
    {SYSTEM_ERROR(ENETUNREACH, WSAENETUNREACH), 10051, "Network is unreachable."},
    {SYSTEM_ERROR(ETIMEDOUT, WSAETIMEDOUT), 10060, "Connection timed out."},
    {SYSTEM_ERROR(ENETDOWN, WSAENETDOWN), 10050, "Network is down."},
    {SYSTEM_ERROR(EADDRNOTAVAIL, WSAEADDRNOTAVAIL), 10049, "Cannot assign requested address."},
    {SYSTEM_ERROR(ECONNRESET, WSAECONNRESET), 10054, "Connection reset by peer."},
    {SYSTEM_ERROR(ECONNABORTED, WSAECONNABORTED), 10053, "Software caused connection abort."},
    {SYSTEM_ERROR(EPIPE, WSAESHUTDOWN), 10058, "Cannot send or receive after socket is closed."},
    {SYSTEM_ERROR(ENOTCONN, WSAENOTCONN), 10057, "Socket is not connected."},
    {SYSTEM_ERROR(EADDRINUSE, WSAEADDRINUSE), 10048, "Address already in use."},
    {SYSTEM_ERROR(ENOBUFS, WSAENOBUFS), 10055, "No buffer space available."},
};

class SocketErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SocketErrorTable, MapsToTheWindowsNumberAndText) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(WsaFromSystemError(c.systemError), c.wsaCode);
  EXPECT_EQ(SocketErrorText(c.wsaCode), c.text);
  EXPECT_EQ(SocketErrorMessage(c.wsaCode),
            "Socket Error # " + std::to_string(c.wsaCode) + "\r\n" + c.text);
}

INSTANTIATE_TEST_SUITE_P(Errors, SocketErrorTable, ::testing::ValuesIn(kCases));

TEST(SocketErrorText, HostNotFoundHasItsText) {
  EXPECT_EQ(SocketErrorMessage(wsa::kHostNotFound), "Socket Error # 11001\r\nHost not found.");
}

TEST(SocketErrorText, RefusedMessageIsExact) {
  EXPECT_EQ(SocketErrorMessage(10061), "Socket Error # 10061\r\nConnection refused.");
}

TEST(SocketErrorText, NumberWithoutTextEndsWithTheLineBreak) {
  for (int code : {0, 10099, 12345, -1}) {
    EXPECT_EQ(SocketErrorText(code), "") << code;
    EXPECT_EQ(SocketErrorMessage(code), "Socket Error # " + std::to_string(code) + "\r\n") << code;
  }
}

TEST(SocketErrorText, UnlistedSystemErrorKeepsItsNumberVisible) {
#ifdef _WIN32
  GTEST_SKIP() << "errno mapping: on Windows the system's numbers are Winsock's already";
#endif
  // An error outside the table still yields a distinct number in the Windows range.
  const int code = WsaFromSystemError(EMFILE);
  EXPECT_GE(code, 10000);
  EXPECT_NE(code, WsaFromSystemError(ECONNREFUSED));
}

TEST(SocketError, CarriesItsNumberAndMessage) {
  const ETcpSocketError e(10054, SocketErrorMessage(10054));
  EXPECT_EQ(e.Code(), 10054);
  EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  const ETcpException& base = e;  // every TCP error is an ETcpException
  EXPECT_STREQ(base.what(), e.what());
}

}  // namespace
