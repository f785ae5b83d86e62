// Reverse execution with Debian's gdb-multiarch in batch mode against velmo-sim --gdb: stepi and
// reverse-stepi give back every register and the instruction count (1, 3 and 1000 steps, across
// an IT block and across a SysTick exception's entry and return); reverse-continue stops at the
// last breakpoint hit before the board's position, and N hits back; with no hit it reports the
// start of the history; reverse-finish lands in the caller; a write watchpoint on the console's
// character buffer stops at the instruction that wrote the count's digit; and a continue after
// all this ends where the first run did.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/test-dir.h"
#include "core/image.h"
#include "gdb-process.h"

namespace velmo::sim::test {
namespace {

using namespace std::chrono_literals;

// The first `b .` after `from` in flash: the idle loop the start-up code falls into after main.
std::uint32_t idle_loop(const Image& image, std::uint32_t from) {
  for (std::uint32_t a = from & ~1u; a + 1 < image.flash().size(); a += 2) {
    if (image.flash()[a] == 0xFE && image.flash()[a + 1] == 0xE7) return a;
  }
  return 0;
}

// The checks, in GDB's Python: each prints "CHECK name ok" or "CHECK name FAIL ...".
constexpr const char* kChecks = R"(python
import re
NAMES = ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr"]
def regs():
    out = {}
    for line in gdb.execute("info registers", to_string=True).splitlines():
        p = line.split()
        if len(p) >= 2 and p[0] in NAMES:
            out[p[0]] = p[1]
    return out
def when():
    text = gdb.execute("monitor when", to_string=True)
    return re.search(r"at instruction (\d+), ([0-9.]+) ms", text).groups()
def check(name, ok, detail=""):
    print("CHECK %s %s %s" % (name, "ok" if ok else "FAIL", detail))
def there_and_back(name, n):
    r, w = regs(), when()
    gdb.execute("stepi %d" % n, to_string=True)
    moved = when()
    gdb.execute("reverse-stepi %d" % n, to_string=True)
    check(name, regs() == r and when() == w and int(moved[0]) > int(w[0]),
          "%s %s -> %s -> %s %s" % (w, r, moved, when(), regs()))
def first_it(start, end):
    for a in range(start, end, 2):
        text = gdb.execute("x/i 0x%x" % a, to_string=True)
        if re.search(r"\sit[te]*\s", text):
            return a
    return None
def r0():
    return int(gdb.parse_and_eval("$r0"))
end
)";

TEST(GdbReverse, StepsSearchesFinishAndWatchpointsGoBackwards) {
  const Image image = Image::load(VELMO_FIRMWARE_ELF);
  const std::uint32_t main_address = image.symbols().at("main").address & ~1u;
  const std::uint32_t idle = idle_loop(image, image.symbols().at("entry").address);
  ASSERT_NE(idle, 0u);
  // "Reboot Count: " is 14 cells: the count's digit goes into row 0's cell 14.
  const std::uint32_t digit_cell = image.symbols().at("mbuf").address + 14;
  const std::string script =
      std::string(kChecks) + "break *" + hex(main_address) + "\n" +
      "continue\n"
      "python there_and_back('stepi1', 1)\n"
      "python there_and_back('stepi3', 3)\n"
      "python there_and_back('stepi1000', 1000)\n"
      // An IT block ahead in main.
      "python\n"
      "a = first_it(" +
      std::to_string(main_address) + ", " + std::to_string(main_address + 0x200) +
      ")\n"
      "check('it_found', a is not None)\n"
      "gdb.execute('tbreak *0x%x' % a)\n"
      "gdb.execute('continue')\n"
      "there_and_back('it_block', 4)\n"
      "end\n"
      // Into the SysTick handler and out: 1000 steps from just before an entry.
      "tbreak systick_interrupt\n"
      "continue\n"
      "reverse-stepi 200\n"
      "python check('before_entry', 'systick_interrupt' not in gdb.execute('info symbol $pc', "
      "to_string=True))\n"
      "python there_and_back('exception', 1000)\n"
      // On to the idle loop: the whole text is on the panel.
      "delete\n"
      "tbreak *" +
      hex(idle) + "\n" +
      "continue\n"
      "python end_first = when()\n"
      "break lcd_putc\n"
      "reverse-continue\n"
      "python check('last_hit', r0() == 10, str(r0()))\n"
      "reverse-continue\n"
      "python check('hit_before', r0() == ord('0'), str(r0()))\n"
      "reverse-continue 2\n"
      "python check('two_hits_back', r0() == ord(':'), str(r0()))\n"
      "reverse-finish\n"
      "python check('finish_in_caller', gdb.selected_frame().name() != 'lcd_putc(unsigned char)' "
      "and 'lcd_putc' not in str(gdb.selected_frame().function()), "
      "str(gdb.selected_frame().function()))\n"
      "delete\n"
      "tbreak *" +
      hex(idle) + "\n" +
      "continue\n"
      "python check('back_at_the_end', when() == end_first, str(when()) + ' ' + str(end_first))\n"
      "watch *(unsigned char *)" +
      hex(digit_cell) + "\n" +
      "reverse-continue\n"
      "python check('digit_writer', 'lcd_normal_putc' in gdb.execute('info symbol $pc', "
      "to_string=True), gdb.execute('info symbol $pc', to_string=True))\n"
      "delete\n"
      "break error_set\n"
      "reverse-continue\n"
      "python check('history_start', when()[0] == '0', str(when()))\n"
      "delete\n"
      "tbreak *" +
      hex(idle) + "\n" +
      "continue\n"
      "python check('same_end_again', when() == end_first, str(when()) + ' ' + str(end_first))\n"
      "monitor history\n"
      "detach\n";

  const TestDir& dir = current_test_dir();
  ServerProcess server({VELMO_FIRMWARE_ELF, "--gdb", "0", "--gdb-once"}, dir / "server.log");
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.output();
  {
    std::ofstream file(dir / "commands.gdb");
    file << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
         << script;
  }
  std::string output;
  const int status = run_program({VELMO_GDB_MULTIARCH, "-batch", "-nx", "-x",
                                  (dir / "commands.gdb").string(), VELMO_FIRMWARE_ELF},
                                 dir / "gdb.log", output, 180s);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(server.wait_exit(20s), 0);
  for (const char* name :
       {"stepi1", "stepi3", "stepi1000", "it_found", "it_block", "before_entry", "exception",
        "last_hit", "hit_before", "two_hits_back", "finish_in_caller", "back_at_the_end",
        "digit_writer", "history_start", "same_end_again"}) {
    EXPECT_TRUE(std::regex_search(output, std::regex(std::string("CHECK ") + name + " ok")))
        << name << " in:\n"
        << output;
  }
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_NE(output.find("No more reverse-execution history"), std::string::npos) << output;
  EXPECT_NE(output.find("history: instructions 0 to"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmo::sim::test
