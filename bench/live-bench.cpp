// velmo-live-bench: how the live board keeps its pace with pages attached. The board runs at
// real time and as fast as it goes with 0 and 20 WebSocket clients on the loopback (civetweb's
// own client), and the table gives board seconds per wall second and updates per second that
// each page received.
//
//   velmo-live-bench IMAGE [--seconds S]
//
// "max, absent EEPROM" keeps the core busy in the firmware's polling and blinking loops, which
// gives the board's own top speed; "max, idle board" is mostly the idle loop skipped from tick to
// tick.

#include <civetweb.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "live/live-runner.h"
#include "live/live-server.h"

namespace {

using namespace velmo::sim;
using namespace velmo::sim::live;

class CountingPage {
 public:
  explicit CountingPage(int port) {
    char error[256] = {};
    // A page of the server's own origin, as a browser sends it.
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    conn_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, "/ws",
                                        origin.c_str(), &CountingPage::on_data, nullptr, this);
  }
  ~CountingPage() {
    if (conn_ != nullptr) mg_close_connection(conn_);
  }
  CountingPage(const CountingPage&) = delete;
  CountingPage& operator=(const CountingPage&) = delete;
  bool connected() const { return conn_ != nullptr; }
  std::uint64_t updates() const { return updates_; }
  Ticks time() const { return time_; }
  void send(const std::string& text) {
    mg_websocket_client_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  }

 private:
  static int on_data(mg_connection*, int bits, char* data, size_t size, void* self) {
    auto* page = static_cast<CountingPage*>(self);
    if ((bits & 0x0F) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
    const auto j = nlohmann::json::parse(std::string_view(data, size), nullptr, false);
    if (j.is_object() && j.value("type", "") == "update") {
      page->time_ = j.value("time", Ticks{0});
      ++page->updates_;
    }
    return 1;
  }
  mg_connection* conn_ = nullptr;
  std::atomic<std::uint64_t> updates_{0};
  std::atomic<Ticks> time_{0};
};

struct Row {
  double board_per_wall;
  double updates_per_page;
};

Row measure(const std::string& image, int pages, const std::string& speed, bool absent,
            double seconds) {
  LiveRunner runner(std::make_unique<LiveBoard>(Image::load(image), SimulatorOptions{}));
  LiveServer server(runner, ServerOptions{.address = "127.0.0.1",
                                          .port = 0,
                                          .max_clients = 64,
                                          .allow_hosts = {},
                                          .token = {},
                                          .log = {}});
  runner.start();
  // One page always, to read the board's time; the rest only take updates.
  std::vector<std::unique_ptr<CountingPage>> all;
  for (int i = 0; i < std::max(1, pages); ++i) {
    all.push_back(std::make_unique<CountingPage>(server.port()));
  }
  all[0]->send(R"({"type":"speed","factor":)" + speed + "}");
  if (absent) {
    // The blinking loop: the board busy all the time, nothing to fast-forward.
    all[0]->send(R"({"type":"fault","fault":"absent"})");
    all[0]->send(R"({"type":"reset"})");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Ticks board0 = all[0]->time();
  std::uint64_t updates0 = 0;
  for (auto& p : all) updates0 += p->updates();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::uint64_t updates = 0;
  for (auto& p : all) updates += p->updates();
  const Row row{static_cast<double>(all[0]->time() - board0) / kTicksPerSecond / wall,
                static_cast<double>(updates - updates0) / wall / static_cast<double>(all.size())};
  all.clear();
  return row;
}

int run(int argc, char** argv) {
  CLI::App app{"velmo-live-bench: the live board's pace with pages attached"};
  std::string image;
  double seconds = 5;
  app.add_option("image", image, "firmware image")->required();
  app.add_option("--seconds", seconds, "wall time per case")->check(CLI::Range(0.5, 600.0));
  CLI11_PARSE(app, argc, argv);
  try {
    std::printf("%-22s %6s %20s %18s\n", "speed", "pages", "board s per wall s",
                "updates/s a page");
    struct Case {
      std::string speed;
      bool absent;
      const char* name;
    };
    const Case cases[] = {{"1", false, "x 1 (real time)"},
                          {"1", true, "x 1, absent EEPROM"},
                          {"\"max\"", false, "max, idle board"},
                          {"\"max\"", true, "max, absent EEPROM"}};
    for (const Case& c : cases) {
      const std::string& speed = c.speed;
      const char* name = c.name;
      for (int pages : {1, 20}) {
        const Row row = measure(image, pages, speed, c.absent, seconds);
        std::printf("%-22s %6d %20.2f %18.1f\n", name, pages, row.board_per_wall,
                    row.updates_per_page);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmo-live-bench: %s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmo-live-bench: %s\n", e.what());
    return 2;
  }
}
