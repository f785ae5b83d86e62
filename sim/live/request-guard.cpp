#include "live/request-guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <random>

namespace velmo::sim::live {
namespace {

// A Host or Origin authority split into its name and port (RFC 3986 §3.2.2, §3.2.3); an IPv6
// name keeps its brackets. `port` is -1 when none is given, -2 when what follows is no port.
struct Authority {
  std::string_view name;
  int port = -1;
};

Authority split_authority(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {text, -2};
    a.name = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    a.name = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
  }
  if (rest.empty()) return a;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return {a.name, -2};
  rest.remove_prefix(1);
  // Unsigned, so that a sign ("-8080") is no port at all.
  unsigned port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error != std::errc{} || end != rest.data() + rest.size() || port > 65535) {
    return {a.name, -2};
  }
  a.port = static_cast<int>(port);
  return a;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Compares without stopping at the first difference, so that the time taken tells nothing of
// how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The value of `name` in a query ("a=1&velmo_token=…") or a Cookie header ("a=1; velmo_token=…").
std::string_view field(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    std::string_view item = text.substr(0, end);
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

bool is_loopback(std::string_view address) {
  if (same_name(address, "localhost") || address == "::1" || address == "[::1]") return true;
  // inet_pton takes only the four-part decimal form, so "127.1", "0x7f.0.0.1" and names that
  // begin with a loopback address are not loopback addresses here.
  in_addr a{};
  const std::string text(address);
  return inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string make_token() {
  std::random_device random;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[random() & 0xF];
  return token;
}

RequestGuard::RequestGuard(std::string bound, int port, std::vector<std::string> allowed,
                           std::string token)
    : bound_(std::move(bound)),
      port_(port),
      allowed_(std::move(allowed)),
      token_(std::move(token)),
      loopback_(is_loopback(bound_)) {}

bool RequestGuard::name_allowed(std::string_view name) const {
  if (is_loopback(name)) return true;
  if (loopback_) return false;
  const bool unspecified = bound_ == "0.0.0.0" || bound_ == "::";
  if (!unspecified && (same_name(name, bound_) || same_name(name, "[" + bound_ + "]"))) {
    return true;
  }
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [&](const std::string& a) { return same_name(name, a); });
}

bool RequestGuard::host_allowed(std::string_view host) const {
  const Authority a = split_authority(host);
  if (a.port == -2 || (a.port >= 0 && a.port != port_)) return false;
  return name_allowed(a.name);
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  return host_allowed(origin.substr(kScheme.size()));
}

bool RequestGuard::token_carried(std::string_view query, std::string_view cookie) const {
  if (loopback_) return true;
  return same_secret(field(query, kTokenName, '&'), token_) ||
         same_secret(field(cookie, kTokenName, ';'), token_);
}

std::string RequestGuard::token_cookie() const {
  if (loopback_) return {};
  return "Set-Cookie: " + std::string(kTokenName) + "=" + token_ +
         "; Path=/; HttpOnly; SameSite=Strict\r\n";
}

}  // namespace velmo::sim::live
