/*
 * Sends UDP datagrams to one loopback port under a source address chosen for each datagram. A
 * single unbound socket serves them all: Send attaches the address as IP_PKTINFO control data,
 * which Linux uses as the source.
 */
#include "support/LoopbackSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane::test {

namespace {

// Keeps the low 24 bits and sets the first octet to 127: host 258 is 0x000102 and becomes
// 127.0.1.2.
std::uint32_t Loopback(std::uint32_t host) {
    return (127u << 24) | (host & 0x00ffffffu);
}

}  // namespace

LoopbackSender::LoopbackSender(std::uint16_t port)
    : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    m_target.sin_family = AF_INET;
    m_target.sin_port = htons(port);
    m_target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

LoopbackSender::~LoopbackSender() {
    ::close(m_socket);
}

bool LoopbackSender::Send(std::uint32_t host, std::string_view text) {
    iovec data{const_cast<char*>(text.data()), text.size()};
    // The alignment is needed because the buffer is accessed as a cmsghdr; CMSG_SPACE includes the
    // padding after the payload.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr header{};
    header.msg_name = &m_target;
    header.msg_namelen = sizeof m_target;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(Loopback(host));  // the source address
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(m_socket, &header, 0) == static_cast<ssize_t>(text.size());
}

std::string LoopbackSender::AddressText(std::uint32_t host) {
    in_addr address{};
    address.s_addr = htonl(Loopback(host));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace corvane::test
