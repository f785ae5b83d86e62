/*
 * Serves the live page, its data and its WebSocket to browsers. civetweb listens on a loopback
 * port, and a FrontDoor takes the public address in front of it. Requests and WebSocket handshakes
 * pass refusal() first; after that, workers reach the board only through LiveRunner, waiting for
 * an answer with call() or queueing a page's message with command(). Each open page has a Client,
 * whose mailbox the board's thread fills and whose sender thread empties it. mutex_ guards the
 * table of clients and the count of handshakes under way.
 */
#include "live/live-server.h"

#include <civetweb.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "live/web-assets.h"
#include "live/ws-message.h"

namespace velmo::sim::live {
namespace {

// How long a worker waits for the board to begin a task. A task that has begun by then is still
// waited for, so a reply can take longer than this.
constexpr std::chrono::milliseconds kBoardAnswer{5000};

std::string json_error(const std::string& message) {
  return nlohmann::json{{"type", "error"}, {"message", message}}.dump();
}

// `extra_headers` is pasted in as it is, so each header in it must end with its own \r\n. A status
// not listed below goes out as "Service Unavailable"; a new one needs its own case.
void send(mg_connection* conn, int status, std::string_view type, std::string_view body,
          std::string_view extra_headers = "") {
  const char* reason = status == 200   ? "OK"
                       : status == 400 ? "Bad Request"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                       : status == 411 ? "Length Required"
                       : status == 413 ? "Payload Too Large"
                                       : "Service Unavailable";
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: %.*s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n%.*s"
            "Connection: close\r\n\r\n",
            status, reason, static_cast<int>(type.size()), type.data(), body.size(),
            static_cast<int>(extra_headers.size()), extra_headers.data());
  // Written by length and not through the format, so that a binary body with zero bytes arrives
  // whole.
  mg_write(conn, body.data(), body.size());
}

// The whole value must be a decimal number that fits 64 bits: "12" gives 12, while "12x", "-1", an
// empty value and a missing name give nullopt.
std::optional<std::uint64_t> query_number(const char* query, const char* name) {
  if (query == nullptr) return std::nullopt;
  char value[32];
  const int n = mg_get_var(query, std::strlen(query), name, value, sizeof value);
  if (n <= 0) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value, value + n, number);
  if (error != std::errc{} || end != value + n) return std::nullopt;
  return number;
}

// A file name from a page, kept to letters, digits, '.', '-' and '_' (no folders, no dot files).
std::string safe_name(const char* query) {
  // Room for 64 characters and the closing zero; a longer name does not fit, and the upload is
  // then called "image".
  char value[65] = {};
  if (query == nullptr || mg_get_var(query, std::strlen(query), "name", value, sizeof value) <= 0) {
    return "image";
  }
  std::string name;
  for (const char* c = value; *c != 0; ++c) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' || *c == '_';
    // Replaced and not dropped, so "../a b.bin" becomes ".._a_b.bin" here and "_a_b.bin" once the
    // leading dots are gone.
    name += ok ? *c : '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name.empty() ? "image" : name;
}

// `text` with every `part` taken out (nothing when `part` is empty).
std::string without(std::string text, const std::string& part) {
  // An empty part is found at position 0 every time, so the loop below would never end.
  if (part.empty()) return text;
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

// A folder of its own for one upload, gone with everything in it when the object goes.
class UploadDir {
 public:
  UploadDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmo-live-image-XXXXXX").string();
    // mkdtemp writes the final name over the X's in `pattern`, so path_ can be taken only
    // afterwards. If it fails, the constructor throws and there is no folder to remove.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
    path_ = pattern;
  }
  ~UploadDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  UploadDir(const UploadDir&) = delete;
  UploadDir& operator=(const UploadDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// One page on a WebSocket: its mailbox and the thread that sends from it.
class LiveServer::Client {
 public:
  Client(LiveServer& server, mg_connection* conn)
      : server_(server), conn_(conn), mailbox_(std::make_shared<Mailbox>()) {
    // Started in the body, when the mailbox and connection that send_loop() uses are already set.
    sender_ = std::thread([this] { send_loop(); });
  }
  ~Client() {
    // Closed before the join, because send_loop() ends only on a closed mailbox or a failed write.
    mailbox_->close();
    if (sender_.joinable()) sender_.join();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
  // The message being read: the connection's own thread only.
  MessageAssembler& message() { return message_; }

 private:
  bool write(const std::string& text) {
    return mg_websocket_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
  }
  void send_loop() {
    while (!mailbox_->closed()) {
      // The time limit makes the loop look at closed() again even when no mail comes.
      auto mail = mailbox_->take(std::chrono::milliseconds(250));
      if (!mail) continue;
      bool ok = true;
      // Notices go out before the update, and after the first failed write nothing more is tried.
      for (const std::string& notice : mail->notices) ok = ok && write(notice);
      // Turned into JSON here, on the page's own thread, so that the work does not slow the board.
      if (ok && mail->update) ok = write(to_json(*mail->update));
      if (!ok) {
        // The page has gone (or its socket failed): no more updates for it; the connection's
        // own thread removes it when it sees the close.
        server_.log("live: a page stopped taking updates; dropped");
        // Only detaches: destroying the Client from here would make this thread join itself.
        server_.runner_.detach(mailbox_);
        return;
      }
    }
  }

  LiveServer& server_;
  mg_connection* conn_;
  std::shared_ptr<Mailbox> mailbox_;
  MessageAssembler message_{kMaxMessageBytes};
  std::thread sender_;
};

// Plain functions that the C library can call. Each finds its server through the user data given
// to mg_start() and passes the call on to the matching method.
struct Handlers {
  static LiveServer& server(const mg_connection* conn) {
    return *static_cast<LiveServer*>(mg_get_user_data(mg_get_context(conn)));
  }
  static int http(mg_connection* conn, void*) { return server(conn).handle_http(conn); }
  static int connect(const mg_connection* conn, void*) { return server(conn).ws_connect(conn); }
  static void ready(mg_connection* conn, void*) { server(conn).ws_ready(conn); }
  static int data(mg_connection* conn, int bits, char* data, size_t size, void*) {
    return server(conn).ws_data(conn, bits, data, size);
  }
  static void close(const mg_connection* conn, void*) { server(conn).ws_close(conn); }
  static int log_message(const mg_connection* conn, const char* message) {
    // The library can log before its context or user data is in place, so both are checked.
    if (const mg_context* ctx = mg_get_context(conn)) {
      if (auto* s = static_cast<LiveServer*>(mg_get_user_data(ctx))) {
        s->log(std::string("live: server: ") + message);
      }
    }
    // A nonzero result tells the library that the message is dealt with, so it writes no log of
    // its own.
    return 1;
  }
};

// Builds from the inside out: the library on a free loopback port, then the door that leads to it,
// then the guard, which needs the door's real port. The destructor does not run when a constructor
// throws, so each failure path undoes the library's start itself.
LiveServer::LiveServer(LiveRunner& runner, ServerOptions options)
    : runner_(runner), options_(std::move(options)) {
  mg_init_library(0);
  // The library answers only the front door, on the loopback; the door takes the public port.
  const std::string ports = "127.0.0.1:0";
  // Each WebSocket holds a worker thread for as long as it is open: room for the pages, plus a
  // few for plain requests.
  const std::string threads = std::to_string(options_.max_clients + 8);
  const char* config[] = {"listening_ports",
                          ports.c_str(),
                          "num_threads",
                          threads.c_str(),
                          "request_timeout_ms",
                          "10000",
                          "websocket_timeout_ms",
                          "10000",
                          "enable_websocket_ping_pong",
                          "yes",
                          "enable_keep_alive",
                          "no",
                          "enable_directory_listing",
                          "no",
                          nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = &Handlers::log_message;
  // `this` becomes the context's user data, which Handlers::server() casts back.
  context_ = mg_start(&callbacks, this, config);
  if (context_ == nullptr) {
    mg_exit_library();
    throw std::runtime_error("cannot start the HTTP server on the loopback");
  }
  mg_server_port bound[4] = {};
  // Port 0 lets the system choose, so the number is read back for the door to connect to.
  const int inner = mg_get_server_ports(context_, 4, bound) > 0 ? bound[0].port : 0;
  try {
    FrontDoorLimits limits;
    // Leaves 64 relays beyond the pages for plain requests: a limit of 4 pages allows 68.
    limits.max_relays = options_.max_clients + 64;
    // The same limit as each client's MessageAssembler, so both ends agree on what is too long.
    limits.max_frame_payload = kMaxMessageBytes;
    door_ = std::make_unique<FrontDoor>(options_.address, options_.port, inner, limits,
                                        [this](const std::string& line) { log(line); });
  } catch (...) {
    mg_stop(context_);
    mg_exit_library();
    throw;
  }
  port_ = door_->port();
  std::string token = options_.token;
  // A token from the options is kept on any address. Without one, an address that is not loopback
  // gets a fresh token, and a loopback address goes without.
  if (token.empty() && !is_loopback(options_.address)) token = make_token();
  guard_.emplace(options_.address, port_, options_.allow_hosts, std::move(token));
  // Set last, since the handlers go through refusal(), which uses guard_.
  mg_set_request_handler(context_, "/", &Handlers::http, nullptr);
  mg_set_websocket_handler(context_, "/ws", &Handlers::connect, &Handlers::ready, &Handlers::data,
                           &Handlers::close, nullptr);
}

// The runner must outlive this object: the close handlers that run during the shutdown still
// detach their mailboxes from it.
LiveServer::~LiveServer() {
  // The door first, so that no new request comes in; then the workers stop, and each open
  // WebSocket's close handler runs and joins its sender.
  door_.reset();
  mg_stop(context_);
  {
    const std::lock_guard lock(mutex_);
    clients_.clear();
  }
  mg_exit_library();
}

std::string LiveServer::url() const {
  std::string host = options_.address;
  // These two mean "every interface" and are no address to open, so the link names the loopback.
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = "http://" + host + ":" + std::to_string(port_) + "/";
  if (!guard_->loopback())
    url += "?" + std::string(RequestGuard::kTokenName) + "=" + guard_->token();
  return url;
}

std::size_t LiveServer::clients() const {
  // Counts pages that are ready; those still in the handshake are in connecting_ only.
  const std::lock_guard lock(mutex_);
  return clients_.size();
}

void LiveServer::log(const std::string& line) const {
  // Called from worker threads and from the senders, so options_.log must stand calls from several
  // threads at once.
  if (options_.log) options_.log(line);
}

// Returns an empty string when the request may go on, else words that finish the caller's log
// line. The checks run in order: Host, Origin, then the token, and the first to fail gives the
// reason.
std::string LiveServer::refusal(const mg_connection* conn, bool needs_origin) const {
  const char* host = mg_get_header(conn, "Host");
  if (host == nullptr || !guard_->host_allowed(host)) return "from another host or origin";
  const char* origin = mg_get_header(conn, "Origin");
  // A missing Origin is refused only where one is needed, as a browser may leave it out of a plain
  // GET. One that is present must be allowed in either case.
  if (origin == nullptr ? needs_origin : !guard_->origin_allowed(origin)) {
    return "from another host or origin";
  }
  const char* query = mg_get_request_info(conn)->query_string;
  const char* cookie = mg_get_header(conn, "Cookie");
  // Either the query or the cookie may carry the token; a missing one is passed as empty text.
  if (!guard_->token_carried(query ? query : "", cookie ? cookie : "")) return "without the token";
  return {};
}

// Sends one reply and returns its status; a nonzero result also tells the library that the request
// has been answered.
int LiveServer::handle_http(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  const std::string method = request->request_method ? request->request_method : "";
  const std::string path = request->local_uri ? request->local_uri : "/";
  // An upload changes the board as a WebSocket's commands do, so it needs the page's Origin too.
  if (const std::string why = refusal(conn, path == "/image"); !why.empty()) {
    ++refused_;
    log("live: refused a request for " + path + " " + why);
    send(conn, 403, "text/plain", "refused: " + why + "\n");
    return 403;
  }
  // Goes before the method check because an upload is a POST, which that check turns away.
  if (path == "/image") return handle_image(conn);
  if (method != "GET" && method != "HEAD") {
    send(conn, 405, "text/plain", "GET only\n");
    return 405;
  }
  if (path == "/vcd") return handle_vcd(conn);
  if (path == "/font.bin") {
    const auto font = runner_.call<std::optional<std::array<std::uint8_t, kFontBytes>>>(
        [](LiveBoard& b) { return b.font(); }, kBoardAnswer);
    // The outer optional is empty when the board did not answer, the inner one when it has no
    // font. Both end as a 404.
    if (!font || !*font) {
      send(conn, 404, "text/plain", "the image names no font_8x16\n");
      return 404;
    }
    send(conn, 200, "application/octet-stream",
         std::string_view(reinterpret_cast<const char*>((*font)->data()), (*font)->size()));
    return 200;
  }
  const std::string wanted = path == "/" ? "/index.html" : path;
  // Only an exact match with a built-in asset is served, so no path from a request reaches the
  // file system.
  for (const WebAsset& asset : web_assets()) {
    if (asset.path == wanted) {
      // The token's cookie goes out with the asset, so that later requests from the page need not
      // repeat the token in their query.
      send(conn, 200, asset.content_type, asset.body,
           "Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:; "
           "img-src 'self' data: blob:\r\n" +
               guard_->token_cookie());
      return 200;
    }
  }
  send(conn, 404, "text/plain", "not found\n");
  return 404;
}

int LiveServer::handle_vcd(mg_connection* conn) {
  const char* query = mg_get_request_info(conn)->query_string;
  const auto boot = query_number(query, "boot");
  const auto from = query_number(query, "from");
  const auto to = query_number(query, "to");
  if (!boot || !from || !to || *to < *from) {
    send(conn, 400, "text/plain", "vcd takes boot, from and to (ticks, from <= to)\n");
    return 400;
  }
  // The boot check and the read share one task, so no reset can come between them. Ticks from an
  // earlier boot would otherwise pick out part of the present boot's log.
  const auto vcd = runner_.call<std::optional<std::string>>(
      [boot = *boot, from = *from, to = *to](LiveBoard& b) -> std::optional<std::string> {
        if (b.simulator().boots() != boot) return std::nullopt;
        return b.vcd(from, to);
      },
      kBoardAnswer);
  // Two layers again, but told apart here: no answer is a 503, a boot that is over a 404.
  if (!vcd) {
    send(conn, 503, "text/plain", "the board did not answer\n");
    return 503;
  }
  if (!*vcd) {
    send(conn, 404, "text/plain", "that boot is over: its bus log is gone\n");
    return 404;
  }
  send(conn, 200, "text/plain; charset=utf-8", **vcd,
       "Content-Disposition: attachment; filename=\"velmo-boot-" + std::to_string(*boot) +
           ".vcd\"\r\n");
  return 200;
}

// Takes an uploaded image in three steps: read the whole body, load it from a temporary file on
// this worker thread, and hand it to the board in a task. The board keeps running until the last
// step, and a failure in the first two never touches it.
int LiveServer::handle_image(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  if (std::string_view(request->request_method) != "POST") {
    send(conn, 405, "text/plain", "POST the image's bytes\n");
    return 405;
  }
  // The length is known before a byte is read, so that a body without one (chunked, or up to
  // the close) is refused for that, and a long one before it is buffered.
  if (request->content_length < 0) {
    ++refused_;
    log("live: refused an image upload without a Content-Length");
    send(conn, 411, "application/json",
         json_error("an image upload needs a Content-Length (not chunked)"));
    return 411;
  }
  if (static_cast<unsigned long long>(request->content_length) > kMaxImageBytes) {
    ++refused_;
    log("live: refused an image upload of " + std::to_string(request->content_length) +
        " bytes, over " + std::to_string(kMaxImageBytes));
    send(conn, 413, "application/json",
         json_error("an image of at most " + std::to_string(kMaxImageBytes) + " bytes"));
    return 413;
  }
  std::vector<char> body(static_cast<std::size_t>(request->content_length));
  std::size_t got = 0;
  while (got < body.size()) {
    // One read may bring less than was asked for, so the loop goes on from `got` until the body is
    // full or the connection ends or fails.
    const int n = mg_read(conn, body.data() + got, body.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != body.size()) {
    send(conn, 400, "application/json", json_error("the upload ended short"));
    return 400;
  }
  std::shared_ptr<Image> image;
  std::string folder;
  try {
    // Through a file, so that the image takes exactly the checks of the command line.
    const UploadDir dir;
    // Kept outside the try block because `dir` is gone when the handler runs. With its closing
    // slash taken out too, a message about "<folder>/rom.bin" names just "rom.bin". It stays empty
    // if the folder could not be made.
    folder = dir.path().string() + "/";
    const std::filesystem::path file = dir.path() / safe_name(request->query_string);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before Image::load() opens it.
    std::ofstream(file, std::ios::binary).write(body.data(), static_cast<std::streamsize>(got));
    // Held by shared_ptr because a std::function must be copyable, while the task moves the image
    // out.
    image = std::make_shared<Image>(Image::load(file));
  } catch (const std::exception& e) {
    // The page hears of its file by the name it gave, not of this host's temporary folder.
    const std::string message = without(e.what(), folder);
    log("live: refused an image: " + message);
    send(conn, 400, "application/json", json_error(message));
    return 400;
  }
  // Read now, since the task moves from *image and the name is still needed for the reply.
  const std::string name = std::filesystem::path(image->name()).filename().string();
  const auto done = runner_.call<std::string>(
      [image](LiveBoard& b) -> std::string {
        // Caught inside the task so that the reason comes back as text; call() would rethrow it
        // here, where nothing catches it.
        try {
          b.replace_image(std::move(*image));
        } catch (const std::exception& e) {
          return e.what();  // the old image runs on
        }
        return {};
      },
      kBoardAnswer);
  // The task was refused or withdrawn before it began, so a 503 means that the board has not taken
  // the image.
  if (!done) {
    send(conn, 503, "application/json", json_error("the board did not answer"));
    return 503;
  }
  if (!done->empty()) {
    log("live: cannot take the new image: " + *done);
    send(conn, 400, "application/json", json_error(*done));
    return 400;
  }
  log("live: new image " + name);
  send(conn, 200, "application/json", nlohmann::json{{"type", "image"}, {"name", name}}.dump());
  return 200;
}

// Returns 0 to let the handshake go on and anything else to refuse it.
int LiveServer::ws_connect(const mg_connection* conn) {
  if (const std::string why = refusal(conn, true); !why.empty()) {
    ++refused_;
    log("live: refused a WebSocket " + why);
    return 1;
  }
  const std::lock_guard lock(mutex_);
  // Handshakes under way count as well; otherwise two pages arriving together could both take the
  // last place. With a limit of 4, three open pages and one connecting refuse the next.
  if (clients_.size() + connecting_ >= options_.max_clients) {
    log("live: refused a page: " + std::to_string(options_.max_clients) + " are open");
    return 1;
  }
  ++connecting_;
  return 0;
}

void LiveServer::ws_ready(mg_connection* conn) {
  auto client = std::make_unique<Client>(*this, conn);
  const std::shared_ptr<Mailbox> mailbox = client->mailbox();
  {
    const std::lock_guard lock(mutex_);
    // The place moves from connecting_ to clients_ under one lock, so the page is never counted
    // twice or missed.
    --connecting_;
    clients_.emplace(conn, std::move(client));
  }
  // If the queue is full the page stays open but gets no updates, so it is told to reload.
  if (!runner_.attach(mailbox)) mailbox->notify(json_error("the board is busy: reload the page"));
}

// Returns 1 to keep the connection open and 0 to have the library close it.
int LiveServer::ws_data(mg_connection* conn, int bits, const char* data, std::size_t size) {
  Client* client = nullptr;
  {
    const std::lock_guard lock(mutex_);
    const auto it = clients_.find(conn);
    if (it != clients_.end()) client = it->second.get();
  }
  // The client lives until this connection's close handler, which runs on this same thread.
  if (client == nullptr) return 0;
  const FrameVerdict verdict = client->message().take(bits, std::string_view(data, size));
  if (verdict.action == FrameVerdict::Action::End) return 0;
  if (verdict.action == FrameVerdict::Action::Close) {
    ++refused_;
    log("live: closed a page that sent " + verdict.reason);
    return 0;
  }
  // The message has more frames to come; its text is parsed only once it is complete.
  if (verdict.action == FrameVerdict::Action::Wait) return 1;
  const std::shared_ptr<Mailbox> mailbox = client->mailbox();
  const ParsedCommand parsed = parse_command(client->message().text());
  if (!parsed.command) {
    ++refused_;
    log("live: refused a message: " + parsed.error);
    // A message that does not parse is answered and the page stays open, unlike a frame that the
    // assembler rejects.
    mailbox->notify(json_error("refused: " + parsed.error));
    return 1;
  }
  if (const std::string busy = runner_.command(*parsed.command); !busy.empty()) {
    mailbox->notify(json_error(busy));
  }
  return 1;
}

// Takes the client out of the table under the lock but destroys it after, because joining the
// sender may have to wait for a write and would hold up every other page.
void LiveServer::ws_close(const mg_connection* conn) {
  std::unique_ptr<Client> client;
  {
    const std::lock_guard lock(mutex_);
    const auto it = clients_.find(conn);
    if (it == clients_.end()) {
      if (connecting_ > 0) --connecting_;
      return;
    }
    client = std::move(it->second);
    clients_.erase(it);
  }
  // Detached before it is destroyed, so that the board's thread stops posting to the mailbox.
  runner_.detach(client->mailbox());
  client.reset();  // joins the sender
}

}  // namespace velmo::sim::live
