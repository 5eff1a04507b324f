/*
 * Makes the two access tokens, splits a request target into path and token, and settles the role,
 * Host and Origin questions for the server. make_tokens draws both tokens through random_hex; a
 * request's token then goes from token_of to role_of, which compares it with each of them in
 * same_secret. The checks keep no state between calls.
 */
#include "access.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace web {

namespace {

bool random_hex(std::string& out, std::string& error) {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked for, so the loop asks for the rest
  // until all 16 are in.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("getrandom: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.clear();
  for (unsigned char b : bytes) {
    // High digit first: byte 0xA7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

bool same_secret(std::string_view given, std::string_view want) {
  // Every byte of want is looked at, whatever given holds; only the lengths may differ early.
  unsigned char diff = given.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < want.size(); ++i)
    diff |= static_cast<unsigned char>(want[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

}  // namespace

bool make_tokens(Tokens& out, std::string& error) {
  // Filled aside, so out keeps what it had when either token fails.
  Tokens t;
  if (!random_hex(t.control, error) || !random_hex(t.watch, error)) return false;
  out = std::move(t);
  return true;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view token_of(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  // For "/?x=1&t=ab" the first round drops "x=1&" and the second returns "ab". The first t= wins,
  // and nothing is percent-decoded.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.substr(0, 2) == "t=") return part.substr(2);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

Role role_of(std::string_view token, const Tokens& tokens) {
  // Both comparisons run before the answer is picked. An empty token gets no role, even against an
  // empty entry in tokens.
  const bool control = same_secret(token, tokens.control);
  const bool watch = same_secret(token, tokens.watch);
  if (token.empty()) return Role::none;
  return control ? Role::control : watch ? Role::watch : Role::none;
}

bool host_allowed(std::string_view host, bool loopback, int port) {
  if (!loopback) return !host.empty();
  const std::string p = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == std::string(name) + p) return true;
  return false;
}

bool origin_allowed(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  // The sizes must add up exactly, so an origin that merely begins with the right host is refused.
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
        origin.substr(scheme.size()) == host)
      return true;
  return false;
}

}  // namespace web
