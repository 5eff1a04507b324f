// Who may open the page and its live connection: the tokens, the Host and the Origin.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace web {

enum class Role { none, watch, control };

// What every answer of a server of the host carries: nothing cached, no referrer beyond the
// server's own pages, no type guessed, and a content security policy that allows the page's
// own files, connection and forms only, in no frame. The referrer goes to the pages' own
// server because under no-referrer a browser sends a form's Origin as "null", and the
// Origin is what a login form is taken by.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAnswerHeaders = {{
    {"Server", "pchost"},
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "same-origin"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; form-action 'self'; "
     "frame-ancestors 'none'"},
}};

struct Tokens {
  std::string control, watch;  // hex, 128 bits each
};

// Two fresh tokens from the kernel's random source; false when it cannot give them.
bool make_tokens(Tokens& out, std::string& error);

// The token of a request target's query ("/?t=..."), "" when there is none.
std::string_view token_of(std::string_view target);
// The path of a request target, without its query.
std::string_view path_of(std::string_view target);

// The role a token gives, compared in constant time (for a token of the right length).
Role role_of(std::string_view token, const Tokens& tokens);

// A loopback listener answers only requests that name it as a loopback host (127.0.0.1,
// localhost, [::1], on its port), so that a page of another site whose name was made to
// point here (DNS rebinding) is refused. Any host is accepted on an address asked for.
bool host_allowed(std::string_view host, bool loopback, int port);
// The live connection must come from the page itself: Origin is http:// or https:// and the
// Host the request was sent to.
bool origin_allowed(std::string_view origin, std::string_view host);

}  // namespace web
