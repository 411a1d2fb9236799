// What both systems' plain sockets share (see sockets.h): the parsing of a numeric address.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net/sockets.h"

namespace net {

bool ParseNumericAddress(const std::string& text, int port, Address& out) {
  // Winsock must be started before inet_pton on Windows; on POSIX this does nothing.
  StartSockets();
  const std::string numeric = text == "localhost" ? "127.0.0.1" : text;
  auto* v4 = reinterpret_cast<sockaddr_in*>(out.storage.data());
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out.storage.data());
  static_assert(sizeof(sockaddr_in6) <= sizeof(Address::storage));
  // IPv4 is tried first. "::1" fails here and is parsed as IPv6 below.
  if (::inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v4;
    out.loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    out.shown = numeric;
    return true;
  }
  if (::inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v6;
    out.loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    // IPv6 addresses are shown in brackets, the form used when a port follows.
    out.shown = "[" + numeric + "]";
    return true;
  }
  return false;
}

}  // namespace net
