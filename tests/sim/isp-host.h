#pragma once
// The host side of an ISP session, for the tests: lines to the boot ROM and what it answers, and
// W/C uploads the way a flash tool makes them (45-byte UU lines, a checksum every 20 lines).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "isp/isp-engine.h"
#include "isp/uu-codec.h"

namespace velmo::sim::test {

class IspHost {
 public:
  explicit IspHost(isp::IspEngine& engine) : engine_(engine) {}

  // Bytes to the ROM; what it answered to them.
  std::string send(std::string_view bytes) {
    engine_.feed(bytes);
    return engine_.take_output();
  }
  // One line with CR LF; the answer with the echo of the line taken off when echo is on.
  std::string command(const std::string& line) {
    std::string answer = send(line + "\r\n");
    const std::string echo = line + "\r\n";
    if (answer.compare(0, echo.size(), echo) == 0) answer.erase(0, echo.size());
    return answer;
  }
  // The handshake lpc21isp makes: '?', "Synchronized", the crystal in kHz.
  void synchronize() {
    send("?");
    send("Synchronized\r\n");
    send("12000\r\n");
  }
  void unlock() { command("U 23130"); }

  // W of `bytes` at `address` with echo on; the answers of every step, joined.
  std::string write_ram(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    std::string answers =
        command("W " + std::to_string(address) + " " + std::to_string(bytes.size()));
    if (answers != "0\r\n") return answers;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::uint32_t sum = 0;
      for (int line = 0; line < 20 && at < bytes.size(); ++line) {
        const std::size_t n = std::min<std::size_t>(45, bytes.size() - at);
        const auto part = bytes.subspan(at, n);
        for (const std::uint8_t b : part) sum += b;
        answers += command(isp::uu_encode_line(part));
        at += n;
      }
      answers += command(std::to_string(sum));
    }
    return answers;
  }

  // Flash `image` (a multiple of 256 bytes per sector used) sector by sector through SRAM at
  // 0x10000300, as a flash tool does; true when every step answered 0 / OK.
  bool flash(std::span<const std::uint8_t> image) {
    bool ok = true;
    for (std::uint32_t sector = 0; sector * 4096 < image.size(); ++sector) {
      const std::string prepare = "P " + std::to_string(sector) + " " + std::to_string(sector);
      std::string erase = prepare;
      erase[0] = 'E';
      ok = ok && command(prepare) == "0\r\n";
      ok = ok && command(erase) == "0\r\n";
      const std::size_t n = std::min<std::size_t>(4096, image.size() - sector * 4096);
      std::vector<std::uint8_t> chunk(4096, 0xFF);
      std::copy_n(image.begin() + sector * 4096, n, chunk.begin());
      const std::string written = write_ram(0x10000300, chunk);
      ok = ok && written.find("RESEND") == std::string::npos && written.rfind("0\r\n", 0) == 0;
      ok = ok && command(prepare) == "0\r\n";
      ok = ok && command("C " + std::to_string(sector * 4096) + " 268436224 4096") == "0\r\n";
    }
    return ok;
  }

 private:
  isp::IspEngine& engine_;
};

}  // namespace velmo::sim::test
