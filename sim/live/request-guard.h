#pragma once
// Which requests the live server answers. A browser sends the name it looked up as the Host
// header, so a name that an attacker's DNS points at the loopback (DNS rebinding) shows itself
// there: on the loopback only a Host that is exactly a loopback address or "localhost" is taken,
// never a name that merely begins like one ("127.0.0.1.nip.io"). WebSockets and uploads also need
// an Origin of that same form, which a page of any other site cannot send (RFC 6454 §7; RFC 6455
// §10.2). A server bound beyond the loopback answers the names it was given, and only requests
// that carry its token (in the query, or the cookie set from it).

#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::live {

class RequestGuard {
 public:
  static constexpr std::string_view kTokenName = "velmo_token";

  // `bound`: the address the server listens on; `allowed`: further host names (no port) a server
  // beyond the loopback answers to; `token`: what each request must carry there (ignored on the
  // loopback).
  RequestGuard(std::string bound, int port, std::vector<std::string> allowed, std::string token);

  bool loopback() const { return loopback_; }
  const std::string& token() const { return token_; }

  // The Host header's value (name and optional port) names this server.
  bool host_allowed(std::string_view host) const;
  // An Origin header's value ("http://NAME[:PORT]") is this server's own page.
  bool origin_allowed(std::string_view origin) const;
  // The request carries the token, in its query or its Cookie header; always true on the loopback.
  bool token_carried(std::string_view query, std::string_view cookie) const;
  // The header that keeps the token for the page's later requests.
  std::string token_cookie() const;

 private:
  bool name_allowed(std::string_view name) const;

  std::string bound_;
  int port_;
  std::vector<std::string> allowed_;
  std::string token_;
  bool loopback_;
};

// True for an address on the loopback: a dotted IPv4 address in 127.0.0.0/8 exactly as written
// (RFC 1122 §3.2.1.3), "::1" (bracketed or not) or "localhost".
bool is_loopback(std::string_view address);

// A fresh token of 32 hex digits from the system's random source.
std::string make_token();

}  // namespace velmo::sim::live
