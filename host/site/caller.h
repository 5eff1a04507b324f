// Who is asking: the address a request comes from, and whether a trusted reverse proxy stands
// between, vouching for the person's address, for TLS and (when the site lets it) for who
// they are. What a request says of itself is believed only from a proxy's own address: from
// anywhere else X-Forwarded-For, X-Forwarded-Proto and the user header are ignored. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace site {

struct ProxyTrust {
  std::vector<std::string> addresses;  // numeric, IPv4 or IPv6 (--trusted-proxy)
  // The header that names the person (--user-header, such as X-Remote-User); "" when the
  // proxy only carries TLS and the person logs in with a password.
  std::string user_header;
};

struct Caller {
  std::string address;  // numeric, an IPv4-mapped IPv6 address as IPv4
  bool via_proxy = false;
  bool secure = false;             // the proxy took the request over TLS
  std::string proxy_user;          // the person the proxy named, a valid user name
  bool proxy_named_badly = false;  // the proxy's header held something that is no user name
};

// The numeric form of an address as a socket gives it, "" when it is none.
std::string numeric_address(std::string_view address);

// peer is the connection's own address; the rest are the request's headers ("" when absent).
Caller caller_of(std::string_view peer, const ProxyTrust& trust, std::string_view forwarded_for,
                 std::string_view forwarded_proto, std::string_view user_header_value);

}  // namespace site
