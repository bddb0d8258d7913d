// Datagrams to a local port from any 127.0.0.0/8 source address, as many senders (or a
// spoofing flood) would send them: one socket, the source chosen per datagram.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::test {

class LoopbackSender {
  public:
    explicit LoopbackSender(std::uint16_t port);
    ~LoopbackSender();
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    // From 127.x.y.z where host is x.y.z as one number (1 is 127.0.0.1); false when the kernel
    // refused the datagram.
    bool Send(std::uint32_t host, std::string_view text);

    // "127.x.y.z" of host.
    static std::string AddressText(std::uint32_t host);

  private:
    int m_socket;
    sockaddr_in m_target{};
};

}  // namespace corvane::test
