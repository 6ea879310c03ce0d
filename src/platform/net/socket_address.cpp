// Addresses and name resolution, the same code on every system: Winsock
// offers the BSD socket structures and calls by the same names
// (sockaddr_in6, addrinfo, getaddrinfo, inet_ntop...), so only the headers
// that declare them differ.
#ifdef _WIN32
// winsock2.h first: ws2tcpip.h builds on it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#ifdef TARVO_TEST_HOOKS
#include <cstdlib>
#include <sstream>
#endif

#include "platform/net/socket.h"

namespace tarvo::platform {

static_assert(sizeof(Address::storage) >= sizeof(sockaddr_storage));

namespace {

[[noreturn]] void raise(const std::string &text) { throw InternetError(text); }

const sockaddr_in *in4(const Address &a) {
    return reinterpret_cast<const sockaddr_in *>(a.storage);
}
const sockaddr_in6 *in6(const Address &a) {
    return reinterpret_cast<const sockaddr_in6 *>(a.storage);
}

#ifdef TARVO_TEST_HOOKS
// A library built for the test suite resolves the names listed (blank
// separated) in TARVO_TEST_LOOPBACK_NAMES to 127.0.0.1, as a line of the
// hosts file would, so that the certificate tests can connect by names such
// as x.a.test on any machine, Linux or Wine, without changing the system's
// hosts file.  Only ever the loopback address: the suite sends nothing
// elsewhere.
std::string lookupName(const std::string &host) {
    const char *names = std::getenv("TARVO_TEST_LOOPBACK_NAMES");
    if (names == nullptr) return host;
    std::istringstream in(names);
    for (std::string name; in >> name;) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        bool same = name.size() == host.size();
        for (size_t i = 0; same && i < name.size(); ++i) same = lower(name[i]) == lower(host[i]);
        if (same) return "127.0.0.1";
    }
    return host;
}
#else
const std::string &lookupName(const std::string &host) { return host; }
#endif

}  // namespace

int Address::family() const { return reinterpret_cast<const sockaddr *>(storage)->sa_family; }

bool Address::v4() const { return family() == AF_INET; }

void Address::setPort(uint16_t port) {
    if (v4())
        reinterpret_cast<sockaddr_in *>(storage)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 *>(storage)->sin6_port = htons(port);
}

uint16_t Address::port() const {
    return ntohs(v4() ? in4(*this)->sin_port : in6(*this)->sin6_port);
}

bool Address::sameHost(const Address &o) const {
    if (family() != o.family()) return false;
    if (family() == AF_INET) return in4(*this)->sin_addr.s_addr == in4(o)->sin_addr.s_addr;
    if (family() == AF_INET6)
        return std::memcmp(&in6(*this)->sin6_addr, &in6(o)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

std::string Address::host() const {
    char text[INET6_ADDRSTRLEN] = {};
    const void *a = v4() ? static_cast<const void *>(&in4(*this)->sin_addr)
                         : static_cast<const void *>(&in6(*this)->sin6_addr);
    return ::inet_ntop(family(), a, text, sizeof text) ? text : "";
}

std::vector<Address> resolve(const std::string &host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(lookupName(host).c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr)
        raise("The server's name could not be resolved");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<Address> all;
    for (addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        Address a;
        std::memcpy(a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<int>(ai->ai_addrlen);
        all.push_back(a);
    }
    if (all.empty()) raise("The server's name could not be resolved");
    return all;
}

std::string addressBytes(const std::string &text) {
    unsigned char buf[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return std::string(buf, buf + 4);
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return std::string(buf, buf + 16);
    return {};
}

bool isAddressText(const std::string &text) { return !addressBytes(text).empty(); }

}  // namespace tarvo::platform
