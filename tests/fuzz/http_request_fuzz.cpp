// The live HTTP request handler's judgement of a request on random Host, Origin, query and Cookie
// values: on the loopback a Host is taken exactly when a model of the allowed forms takes it
// (localhost in any case, [::1], or a four-part decimal address in 127.0.0.0/8 with no leading
// zeros, each with no port or the server's), an Origin exactly when it is "http://" and such a
// Host; beyond the loopback a request carries the token exactly when a query field or a cookie
// holds it whole.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz-check.h"
#include "live/request-guard.h"

namespace {

using velmo::sim::live::RequestGuard;

constexpr int kPort = 8080;
const std::string kToken = "00112233445566778899aabbccddeeff";

bool decimal_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  if (part.size() > 1 && part[0] == '0') return false;
  return std::stoi(std::string(part)) <= 255;
}

bool model_loopback_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || lower == "[::1]") return true;
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (count == 4) return false;
      parts[count++] = name.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 4) return false;
  for (const auto& p : parts) {
    if (!decimal_octet(p)) return false;
  }
  return parts[0] == "127";
}

bool model_host(std::string_view host) {
  // The longest allowed name form first: the rest must be nothing or ":8080".
  const std::size_t colon =
      host.starts_with('[') ? host.find(']') + 1 : std::min(host.find(':'), host.size());
  if (host.starts_with('[') && colon == 0) return false;  // no ']'
  const std::string_view name = host.substr(0, colon);
  const std::string_view rest = host.substr(colon);
  if (!rest.empty()) {
    // ":" then a decimal port equal to ours; leading zeros name the same port.
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return false;
    int port = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    if (port != kPort) return false;
  }
  return model_loopback_name(name);
}

bool has_field(std::string_view text, char separator, bool trim) {
  const std::string wanted = "velmo_token=" + kToken;
  std::size_t start = 0;
  // The first field named velmo_token decides.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (trim && item.starts_with(' ')) item.remove_prefix(1);
    if (item.starts_with("velmo_token=")) return item == wanted;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The input: Host, Origin, query and cookie, split at NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view field[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    field[i] = start <= input.size() ? input.substr(start, end - start) : std::string_view{};
    start = end + 1;
  }
  const RequestGuard loopback("127.0.0.1", kPort, {}, "");
  VELMO_FUZZ_CHECK(loopback.host_allowed(field[0]) == model_host(field[0]));
  const bool http = field[1].starts_with("http://");
  VELMO_FUZZ_CHECK(loopback.origin_allowed(field[1]) == (http && model_host(field[1].substr(7))));
  VELMO_FUZZ_CHECK(loopback.token_carried(field[2], field[3]));

  const RequestGuard beyond("0.0.0.0", kPort, {"bench.lan"}, kToken);
  VELMO_FUZZ_CHECK(beyond.token_carried(field[2], field[3]) ==
                   (has_field(field[2], '&', true) || has_field(field[3], ';', true)));
  if (model_host(field[0])) VELMO_FUZZ_CHECK(beyond.host_allowed(field[0]));
  return 0;
}
