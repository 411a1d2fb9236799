#pragma once
// What the POSIX and the Winsock implementations of TTcpClient share: the test seams, the
// resolution and check of the connect target, and the raising of socket errors. Internal to
// platform/tcp.
#include <cstdint>
#include <string>

#include "platform/tcp/tcp_client.h"

namespace tcpshared {

// Looks a host name up with the system's resolver: 0 and the IPv4 address in network order,
// or a Windows Sockets error number. Each implementation file has its own.
int SystemResolve(const std::string& host, std::uint32_t& addressOut);

// Resolves `host` (a dotted IPv4 address directly, any other text through the resolver seam
// or SystemResolve), asks the address guard, and checks the port. Returns 0 and the address
// in network order, or the Windows Sockets error number to fail the connect with.
int ConnectTarget(const std::string& host, int port, std::uint32_t& addressOut);

[[noreturn]] void RaiseSocketError(int wsaCode);

// A send error after which the socket is closed on this side.
bool ClosesTheSocket(int wsaCode);

}  // namespace tcpshared
