#pragma once
// The live board in a browser: one HTTP and WebSocket server (civetweb) that serves the page
// built into the simulator and speaks to each page over a WebSocket at /ws.
//
//   GET  /             the page, its scripts and style (web-assets.h)
//   GET  /font.bin     the image's console font (4096 bytes), for tests that read the canvas
//   GET  /vcd?boot=B&from=T&to=T   the bus log of boot B between two times (ticks) as a VCD
//   POST /image?name=N the bytes of a new image (ELF or checksummed .bin, at most kMaxImageBytes);
//                      refused with the loader's message as 400
//   WS   /ws           server to page: {"type":"update"...} (live-update.h), {"type":"error"...};
//                      page to server: the commands of command.h
//
// Each page has a sender thread of its own that takes from its mailbox, so a page that reads
// slowly only gets fewer, merged updates. Messages from a page are checked (command.h); a
// malformed one is answered with an error and logged, one over kMaxMessageBytes or not text
// closes the connection, as does a frame that breaks RFC 6455 (RSV bits set, a control frame over
// 125 bytes or in fragments, a continuation with no message begun). Fragments are joined into one
// message, which is checked as a whole. Bound to 127.0.0.1 unless told otherwise; which requests
// are answered is request-guard.h's to say, so that no other web site can drive the board through
// the visitor's browser. The public port is the front door's (front-door.h): civetweb listens on
// the loopback behind it and sees only whole request heads and frames the door has judged.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live/front-door.h"
#include "live/live-runner.h"
#include "live/request-guard.h"

struct mg_context;
struct mg_connection;

namespace velmo::sim::live {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::size_t max_clients = 64;
  // Beyond the loopback: the host names requests may name besides the bound address, and the
  // token they must carry (empty: one is made, and shown in url()).
  std::vector<std::string> allow_hosts;
  std::string token;
  std::function<void(const std::string&)> log;  // one line per event worth telling
};

class LiveServer {
 public:
  static constexpr std::size_t kMaxImageBytes = 4 * 1024 * 1024;

  // Throws std::runtime_error when the server cannot listen there.
  LiveServer(LiveRunner& runner, ServerOptions options);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  int port() const { return port_; }
  std::string url() const;
  std::size_t clients() const;
  std::uint64_t messages_refused() const { return refused_ + (door_ ? door_->refused() : 0); }

 private:
  class Client;
  friend struct Handlers;

  // Why the request is refused ("from another host or origin", "without the token"), or empty
  // when the guard lets it in: Host, Origin (required when `needs_origin`) and token.
  std::string refusal(const mg_connection* conn, bool needs_origin) const;
  int handle_http(mg_connection* conn);
  int handle_vcd(mg_connection* conn);
  int handle_image(mg_connection* conn);
  int ws_connect(const mg_connection* conn);
  void ws_ready(mg_connection* conn);
  int ws_data(mg_connection* conn, int bits, const char* data, std::size_t size);
  void ws_close(const mg_connection* conn);
  void log(const std::string& line) const;

  LiveRunner& runner_;
  ServerOptions options_;
  mg_context* context_ = nullptr;
  std::unique_ptr<FrontDoor> door_;
  int port_ = 0;
  std::optional<RequestGuard> guard_;  // made once the port is known
  mutable std::mutex mutex_;
  std::map<const mg_connection*, std::unique_ptr<Client>> clients_;
  std::size_t connecting_ = 0;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace velmo::sim::live
