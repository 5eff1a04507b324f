#include "caller.h"

#include <arpa/inet.h>

#include <algorithm>

#include "users.h"

namespace site {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string numeric_address(std::string_view address) {
  std::string a(trim(address));
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, a.c_str(), bytes) == 1)
    return ::inet_ntop(AF_INET, bytes, out, sizeof out) != nullptr ? out : "";
  if (::inet_pton(AF_INET6, a.c_str(), bytes) != 1) return "";
  // An IPv4 peer of a dual-stack socket: told, and compared, as the IPv4 address it is.
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped, kMapped + 12, bytes))
    return ::inet_ntop(AF_INET, bytes + 12, out, sizeof out) != nullptr ? out : "";
  return ::inet_ntop(AF_INET6, bytes, out, sizeof out) != nullptr ? out : "";
}

Caller caller_of(std::string_view peer, const ProxyTrust& trust, std::string_view forwarded_for,
                 std::string_view forwarded_proto, std::string_view user_header_value) {
  Caller c;
  c.address = numeric_address(peer);
  const bool trusted =
      !c.address.empty() &&
      std::any_of(trust.addresses.begin(), trust.addresses.end(),
                  [&](const std::string& a) { return numeric_address(a) == c.address; });
  if (!trusted) return c;
  c.via_proxy = true;
  // The proxy adds the address it was reached from at the end: the entries before it are
  // what the caller sent, and anyone can send anything.
  const auto comma = forwarded_for.rfind(',');
  const std::string client = numeric_address(
      comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  if (!client.empty()) c.address = client;
  c.secure = trim(forwarded_proto) == "https";
  if (!trust.user_header.empty()) {
    const std::string_view name = trim(user_header_value);
    if (valid_user_name(name)) c.proxy_user = std::string(name);
    else if (!name.empty()) c.proxy_named_badly = true;
  }
  return c;
}

}  // namespace site
