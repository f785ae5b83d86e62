// The GDB session against the real image on the simulated board, without a socket: each packet
// in, the replies out. Registers and memory as GDB reads them, breakpoints and watchpoints with
// their stop replies, Ctrl-C, the monitor commands, a load through the flash packets, faults,
// detach and kill.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "debuginfo/symbolizer.h"
#include "gdb/gdb-session.h"
#include "gdb/rsp-framing.h"
#include "thumb-program.h"

namespace velmo::sim::gdb {
namespace {

// Stands in for the socket: each reply is copied into a string of its own, so it outlives the view
// passed to send. Nothing here clears the list; the helpers that want one packet's replies empty
// it first.
class Recorder final : public PacketSink {
 public:
  void send(std::string_view data) override { packets.emplace_back(data); }
  std::vector<std::string> packets;
};

// An address as packets write it, most significant digit first, without 0x. Register values go the
// other way, as little-endian bytes: 0x12345678 is 12345678 here and 78563412 from le32_hex. The
// buffer holds eight digits and the terminating zero.
std::string hex8(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// Binary data as GDB escapes it in X and vFlashWrite packets ('#', '$', '}' and '*' as '}' and
// the byte XOR 0x20), written out here rather than taken from the server's own encoder.
std::string gdb_escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out += '}';
      // Example: '#' is 0x23 and goes out as '}' and 0x03; '}' itself, 0x7D, becomes '}' and 0x5D.
      out += static_cast<char>(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

// O packets decoded and joined.
std::string console_text(const std::vector<std::string>& packets) {
  std::string out;
  for (const std::string& p : packets) {
    // OK also begins with O and is no console text, and a lone O carries nothing. Stop replies
    // begin with T and drop out here too, so a whole run's replies can be passed in.
    if (p.size() > 1 && p[0] == 'O' && p != "OK") {
      const auto bytes = from_hex(std::string_view(p).substr(1));
      if (bytes) out.append(bytes->begin(), bytes->end());
    }
  }
  return out;
}

// A new board, session and log for each test, already attached, so no state carries over. Tests
// drive the session only through packets and slices and check the outcome on sim_ directly.
class GdbSession : public testing::Test {
 protected:
  GdbSession()
      : sim_(VELMO_FIRMWARE_ELF, {}),
        symbols_(Symbolizer::open(VELMO_FIRMWARE_ELF)),
        session_(sim_, symbols_.get(), [this](const std::string& line) { log_ += line + "\n"; }) {
    session_.attach(sink_);
  }

  // The replies to one packet that does not run the board.
  std::vector<std::string> ask_all(const std::string& packet) {
    // Emptied first, so that what is returned belongs to this packet alone.
    sink_.packets.clear();
    session_.on_packet(packet);
    return sink_.packets;
  }
  std::string ask(const std::string& packet) {
    const auto replies = ask_all(packet);
    return replies.empty() ? "<none>" : replies.back();
  }
  // A packet that runs the board, then slices until the stop reply (every reply on the way).
  std::vector<std::string> run(const std::string& packet, bool interrupt_after_a_while = false) {
    sink_.packets.clear();
    session_.on_packet(packet);
    // on_packet only starts the run; the board moves in run_slice, and the session leaves Running
    // when it stops. A packet that has finished by the time on_packet returns gets no slice at
    // all.
    for (int slice = 0; session_.mode() == Session::Mode::Running; ++slice) {
      // Ctrl-C arrives between two slices, after 20 slices of 2 ms have been run.
      if (interrupt_after_a_while && slice == 20) session_.on_interrupt();
      // The session says how long the host should wait before the next slice; with nothing to wait
      // for, the loop goes straight on.
      if (const auto wait = session_.pacing_wait(); wait.count() > 0) {
        std::this_thread::sleep_for(wait);
      }
      session_.run_slice(2 * kTicksPerMs);
      if (slice > 100000) ADD_FAILURE() << "no stop reply";
    }
    return sink_.packets;
  }
  // Register numbers in packets are hexadecimal, so f is register 15. The reply is little-endian:
  // 0x00000120 comes as 20010000.
  std::uint32_t pc() { return *parse_le32_hex(ask("pf")); }

  // The order of these members matters: they are built from top to bottom, and session_ is given
  // sim_, the symbol table and a callback that writes to log_. It comes last so that all of them
  // exist before it and are destroyed after it.
  Simulator sim_;
  std::unique_ptr<Symbolizer> symbols_;
  // What the session reports on the server's side, one line per call. It is separate from the O
  // packets, which go to GDB's console through sink_.
  std::string log_;
  Recorder sink_;
  Session session_;
};

TEST_F(GdbSession, AnswersTheQueriesGdbMakesOnConnecting) {
  // The features are looked for one by one, so their order and further ones in the reply don't
  // matter. PacketSize is hexadecimal: 4000 is 16384 bytes.
  const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
  for (const char* feature : {"PacketSize=4000", "qXfer:features:read+", "qXfer:memory-map:read+",
                              "QStartNoAckMode+", "swbreak+", "hwbreak+"}) {
    EXPECT_NE(supported.find(feature), std::string::npos) << feature;
  }
  EXPECT_EQ(ask("?"), "T05thread:1;");
  EXPECT_EQ(ask("qAttached"), "1");
  EXPECT_EQ(ask("qC"), "QC1");
  // The thread list comes in batches: m1 is the first and l ends it. The board is one thread with
  // the number 1, so selecting or asking after thread 2 is an error, while 0 (any) and -1 (all)
  // are accepted.
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("Hc-1"), "OK");
  EXPECT_EQ(ask("Hg2"), "E01");
  EXPECT_EQ(ask("T1"), "OK");
  EXPECT_EQ(ask("T2"), "E01");
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S;t");
  // GDB probes for packets by sending them and takes an empty reply as "not supported". Unknown,
  // garbled and empty packets must therefore get the empty reply, not an error.
  EXPECT_EQ(ask("vMustReplyEmpty"), "");
  EXPECT_EQ(ask("qNoSuchThing"), "");
  EXPECT_EQ(ask("\x01garbage"), "");
  EXPECT_EQ(ask(""), "");
  EXPECT_FALSE(session_.no_ack());
  EXPECT_EQ(ask("QStartNoAckMode"), "OK");
  EXPECT_TRUE(session_.no_ack());
}

TEST_F(GdbSession, TheTargetDescriptionAndMemoryMapComeWholeInPieces) {
  for (const std::string object : {"features:read:target.xml", "memory-map:read:"}) {
    std::string document;
    for (std::size_t offset = 0;;) {
      char args[32];
      // Offset and length are hexadecimal in the packet: the 100 here is decimal and is sent as
      // 64, so the document comes in pieces of at most 100 bytes.
      std::snprintf(args, sizeof args, ":%zx,%x", offset, 100);
      const std::string reply = ask("qXfer:" + object + args);
      ASSERT_FALSE(reply.empty());
      // The first character tells whether more follows (m) or this is the last piece (l). It is
      // not part of the document, so the offset grows by one less than the reply's size.
      ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
      document += reply.substr(1);
      offset += reply.size() - 1;
      if (reply[0] == 'l') break;
    }
    if (object[0] == 'f') {
      EXPECT_NE(document.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
      const char* order[] = {"\"r0\"", "\"r12\"", "\"sp\"", "\"lr\"", "\"pc\"", "\"xpsr\""};
      std::size_t at = 0;
      for (const char* reg : order) {
        // Each search starts where the previous register was found, so a register that stands only
        // before its predecessor fails. The order counts because GDB numbers registers by their
        // place in the description.
        const std::size_t next = document.find(reg, at);
        ASSERT_NE(next, std::string::npos) << reg << " in order";
        at = next;
      }
    } else {
      EXPECT_NE(document.find("type=\"flash\" start=\"0x0\" length=\"0x8000\""), std::string::npos);
      EXPECT_NE(document.find("<property name=\"blocksize\">0x1000</property>"), std::string::npos);
      EXPECT_NE(document.find("type=\"ram\" start=\"0x10000000\" length=\"0x2000\""),
                std::string::npos);
    }
  }
  // An unknown document, an offset past its end and a missing length are all errors.
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,100"), "E00");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:0"), "E00");
}

TEST_F(GdbSession, RegistersReadAndWriteInGdbsOrder) {
  const std::string all = ask("g");
  // r0 to r12, sp, lr, pc and xpsr, each as eight hex digits: 136 characters. Register n starts at
  // n * 8, so pc is at 120.
  ASSERT_EQ(all.size(), 17u * 8);
  const std::uint32_t reset_pc = sim_.read_register(CoreReg::Pc);
  EXPECT_EQ(all.substr(15 * 8, 8), le32_hex(reset_pc));
  EXPECT_EQ(all.substr(13 * 8, 8), le32_hex(sim_.read_register(CoreReg::Sp)));
  // xPSR is register 25 (hexadecimal 19) for p and P, though it is the 17th value in the g reply.
  // The numbers 16 and 26, p10 and p1a below, name no register.
  EXPECT_EQ(ask("p19"), le32_hex(sim_.read_register(CoreReg::Xpsr)));
  EXPECT_EQ(ask("pf"), le32_hex(reset_pc));
  EXPECT_EQ(ask("P4=78563412"), "OK");
  EXPECT_EQ(sim_.read_register(CoreReg::R4), 0x12345678u);
  EXPECT_EQ(ask("p4"), "78563412");
  for (const char* bad : {"p10", "p1a", "pzz", "p", "P4=123", "P4", "P99=00000000", "G00"}) {
    EXPECT_EQ(ask(bad), "E01") << bad;
  }
  std::string changed = all;
  // The first eight digits are r0, in little-endian order: efbeadde is 0xDEADBEEF. The other
  // registers are sent back as read, so the second g must match the whole string.
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(ask("G" + changed), "OK");
  EXPECT_EQ(sim_.read_register(CoreReg::R0), 0xDEADBEEFu);
  EXPECT_EQ(ask("g"), changed);
}

TEST_F(GdbSession, MemoryReadsAndWritesStayInsideTheBoard) {
  std::uint8_t vectors[8];
  ASSERT_TRUE(sim_.read_memory(0, vectors));
  EXPECT_EQ(ask("m0,8"), to_hex(vectors));
  // SRAM ends at 0x10002000, so of the eight bytes asked for only four are there: eight hex
  // digits.
  EXPECT_EQ(ask("m10001ffc,8").size(), 8u) << "a read is cut at the end of SRAM";
  EXPECT_EQ(ask("m4004800c,4").size(), 8u) << "peripheral registers are read";
  // Refused are an address in no region, a length of 0, a range that wraps past 0xFFFFFFFF, a
  // length above 0x4000, an address wider than 32 bits, a plain write to flash, data shorter than
  // its length, and malformed packets.
  for (const char* bad : {"m20000000,4", "m0,0", "mffffffff,2", "m0,4001", "m0", "mx,4",
                          "m100000000,4", "M0,4:00000000", "M10000000,2:00", "M10000000,1:zz",
                          "X10000000,2:a", "M", "X", "Mffffffff,2:0000"}) {
    EXPECT_EQ(ask(bad), "E01") << bad;
  }
  EXPECT_EQ(ask("M10001000,4:01020304"), "OK");
  EXPECT_EQ(ask("m10001000,4"), "01020304");
  // X carries binary data, '#', '$', '}' and '*' escaped as '}' and the byte XOR 0x20.
  EXPECT_EQ(ask(std::string("X10001000,4:}\x03}\x04}\x5d}\x0a")), "OK");
  // The length in X counts decoded bytes: eight characters were sent for these four, 0x03 giving
  // 0x23 and so on.
  EXPECT_EQ(ask("m10001000,4"), "23247d2a");
  // GDB sends an X of length 0 to find out whether the packet is supported, so it must succeed,
  // unlike a read of length 0.
  EXPECT_EQ(ask("X10001000,0:"), "OK");
}

TEST_F(GdbSession, ABreakpointAtMainStopsThereAndContinueGoesOnFromIt) {
  (void)ask("qSupported:swbreak+;hwbreak+");
  const std::uint32_t main_at = sim_.address_of("main");
  // The last field is the breakpoint's kind; 2 stands for a 16-bit Thumb instruction.
  EXPECT_EQ(ask("Z0," + hex8(main_at) + ",2"), "OK");
  EXPECT_EQ(ask("Z0," + hex8(main_at) + ",2"), "OK") << "inserting twice is harmless";
  auto replies = run("c");
  ASSERT_FALSE(replies.empty());
  // The reason swbreak is named because qSupported announced it above. The flash load test sends
  // no qSupported and gets a plain T05 at the same place.
  EXPECT_EQ(replies.back(), "T05swbreak:;thread:1;");
  EXPECT_EQ(pc(), main_at);
  EXPECT_EQ(ask("?"), "T05swbreak:;thread:1;");
  // Stepping leaves main's first instruction; the breakpoint is not hit again by the step.
  replies = run("vCont;s:1");
  EXPECT_EQ(replies.back(), "T05thread:1;");
  EXPECT_NE(pc(), main_at);
  EXPECT_EQ(ask("z0," + hex8(main_at) + ",2"), "OK");
  // A hardware breakpoint at the idle loop's return path: main returns to entry.
  EXPECT_EQ(ask("Z1," + hex8(sim_.address_of("systick_interrupt")) + ",2"), "OK");
  replies = run("vCont;c");
  EXPECT_EQ(replies.back(), "T05hwbreak:;thread:1;");
  EXPECT_EQ(pc(), sim_.address_of("systick_interrupt"));
  EXPECT_EQ(ask("Z0,100,5"), "E01") << "no such breakpoint kind";
}

TEST_F(GdbSession, AWriteWatchpointOnTheConsoleBufferNamesTheWatchedAddress) {
  const std::uint32_t mbuf = sim_.address_of("mbuf");
  EXPECT_EQ(ask("Z2," + hex8(mbuf + 1) + ",1"), "OK");
  // The start-up code's clearing of .bss writes the cell first, then the console's clearing.
  for (const std::uint8_t value : {'\0', ' '}) {
    const auto replies = run("c");
    EXPECT_EQ(replies.back(), "T05watch:" + hex8(mbuf + 1) + ";thread:1;");
    EXPECT_EQ(sim_.memory(mbuf + 1, 1)[0], value);
  }
  EXPECT_EQ(ask("z2," + hex8(mbuf + 1) + ",1"), "OK");
  // Read and access watchpoints name themselves; outside every region a watchpoint is refused.
  EXPECT_EQ(ask("Z3," + hex8(mbuf) + ",10"), "OK");
  // The ten characters of T05rwatch: and the first six address digits. The last two digits are
  // left open, since the first read may fall on any of the 0x10 watched bytes.
  EXPECT_EQ(run("c").back().substr(0, 16), "T05rwatch:" + hex8(mbuf).substr(0, 6));
  EXPECT_EQ(ask("z3," + hex8(mbuf) + ",10"), "OK");
  // An address in no region and a length of 0 are errors; Z5 is a type the protocol doesn't have,
  // so it gets the empty reply for "not supported".
  EXPECT_EQ(ask("Z4,20000000,4"), "E01");
  EXPECT_EQ(ask("Z2,10000000,0"), "E01");
  EXPECT_EQ(ask("Z5,10000000,4"), "");
}

// A write watchpoint on one byte of SRAM and a store that covers it from below: the stop reply
// names the watched byte, which GDB looks up among its watchpoints, not the store's first byte.
struct CoveringStore {
  const char* name;
  std::uint16_t store;   // a 16-bit store of r2 (and on) to [r1], r1 = 0x10000100; 0: STRD r2, r3
  std::uint32_t offset;  // of the watched byte from r1
};
// Found by GoogleTest through the argument's namespace, so a failing case is shown by its name and
// not as raw bytes.
void PrintTo(const CoveringStore& c, std::ostream* os) { *os << c.name; }

// Not built on GdbSession: each case runs a small program of its own, so the test body makes the
// simulator and session itself.
class GdbWatchReply : public testing::TestWithParam<CoveringStore> {};

TEST_P(GdbWatchReply, NamesTheWatchedByte) {
  const CoveringStore& c = GetParam();
  constexpr std::uint32_t kBase = 0x10000100;
  test::ThumbProgram p;
  p.mov32(1, kBase);
  p.mov32(2, 0x11223344);
  p.mov32(3, 0x55667788);
  // STRD is a 32-bit instruction and doesn't fit the 16-bit field, so 0 selects it.
  if (c.store == 0) {
    p.strd(2, 3, 1);
  } else {
    p.raw(c.store);
  }
  // The address of the next instruction, where pc must stand after the stop. The branch to itself
  // placed there keeps the program in place through the later step.
  const std::uint32_t after_store = p.here();
  p.branch_to_self();
  Simulator sim(p.image(), {});
  Session session(sim, nullptr, [](const std::string&) {});
  Recorder sink;
  session.attach(sink);
  // Example: WordFromThreeBelow stores at 0x10000100 to 0x10000103 and watches 0x10000103; the
  // reply must name that address, not 0x10000100.
  const std::uint32_t watched = kBase + c.offset;
  session.on_packet("Z2," + hex8(watched) + ",1");
  ASSERT_EQ(sink.packets.back(), "OK");
  session.on_packet("c");
  // Bounded, so a watchpoint that is missed ends as a failure: the last packet is then still the
  // OK from Z2.
  for (int slice = 0; session.mode() == Session::Mode::Running && slice < 1000; ++slice) {
    session.run_slice(kTicksPerMs);
  }
  EXPECT_EQ(sink.packets.back(), "T05watch:" + hex8(watched) + ";thread:1;");
  EXPECT_EQ(sim.registers().pc, after_store) << "stopped after the store";
  // Found again going backwards, from one instruction on.
  session.on_packet("vCont;s:1");
  for (int slice = 0; session.mode() == Session::Mode::Running && slice < 1000; ++slice) {
    session.run_slice(kTicksPerMs);
  }
  // The search backwards completes within on_packet, so its stop reply is there without any slice.
  session.on_packet("bc");
  EXPECT_EQ(sink.packets.back(), "T05watch:" + hex8(watched) + ";thread:1;") << "backwards";
}

// Each watched byte lies within its store, and in all but the first case not at its start. STRD
// covers offsets 0 to 7, so 5 and 7 are in its second word; STM covers 0 to 11, so 9 is in the
// third.
INSTANTIATE_TEST_SUITE_P(
    Stores, GdbWatchReply,
    testing::Values(CoveringStore{"ByteOnIt", 0x700A, 0},              // strb r2, [r1]
                    CoveringStore{"HalfwordFromOneBelow", 0x800A, 1},  // strh r2, [r1]
                    CoveringStore{"WordFromOneBelow", 0x600A, 1},      // str r2, [r1]
                    CoveringStore{"WordFromThreeBelow", 0x600A, 3},
                    CoveringStore{"DoubleWordFromFiveBelow", 0, 5},  // strd r2, r3, [r1]
                    CoveringStore{"DoubleWordFromSevenBelow", 0, 7},
                    CoveringStore{"MultipleFromNineBelow", 0xC11C, 9}),  // stm r1!, {r2-r4}
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdbSession, CtrlCStopsARunningBoardWithSigint) {
  const auto replies = run("c", true);
  // Signal 2 is SIGINT, which tells GDB that the user's interrupt stopped the board; breakpoints
  // and steps report 5, SIGTRAP.
  EXPECT_EQ(replies.back(), "T02thread:1;");
  EXPECT_GT(sim_.now(), Ticks{0});
  // Time stands while the board is halted.
  const Ticks halted_at = sim_.now();
  (void)ask("g");
  (void)ask("m10000000,100");
  EXPECT_EQ(sim_.now(), halted_at);
}

TEST_F(GdbSession, MonitorCommandsAnswerOnTheConsole) {
  auto monitor = [this](const std::string& command) {
    // The command travels as hex digits and its output as O packets ahead of the final OK. A
    // command that is refused also ends in OK, with the reason as text; only hex that can't be
    // decoded gives E01.
    const auto replies = ask_all("qRcmd," + to_hex(command));
    EXPECT_FALSE(replies.empty());
    if (!replies.empty()) {
      EXPECT_EQ(replies.back(), "OK") << command;
    }
    return console_text(replies);
  };
  EXPECT_NE(monitor("help").find("reset [halt|run]"), std::string::npos);
  EXPECT_EQ(monitor("eeprom 0 0x2a 7"), "00: 2a 07\n");
  EXPECT_EQ(sim_.eeprom()[0], 0x2A);
  EXPECT_EQ(monitor("eeprom 1"), "01: 07\n");
  EXPECT_NE(monitor("eeprom").find("f0: ff ff"), std::string::npos);
  // A bad command changes nothing and says why.
  const struct {
    const char* command;
    std::string answer;
  } kBad[] = {
      {"eeprom 256", "eeprom: the address must be 0 to 255\n"},
      {"eeprom x", "eeprom: the address must be 0 to 255\n"},
      {"eeprom 255 1 2", "eeprom: past the last byte (255)\n"},
      {"eeprom 0 300", "eeprom: a byte is a number from 0 to 255: 300\n"},
      {"eeprom 0 -1", "eeprom: a byte is a number from 0 to 255: -1\n"},
      {"fault sideways",
       "fault: invalid EEPROM fault \"sideways\": expected absent, nack-word, nack-data, "
       "nack:B[@T], bus-error:B[@T], arb-lost:B[@T], busy:K or sda-low (B, T and K counts)\n"},
      {"fault", "usage: monitor fault NAME|none\n"},
      {"reset sideways", "usage: monitor reset [halt|run]\n"},
      {"frobnicate", "unknown monitor command: frobnicate (monitor help lists them)\n"},
  };
  for (const auto& bad : kBad) EXPECT_EQ(monitor(bad.command), bad.answer) << bad.command;
  // Bytes 0 and 255 still hold their values, though some refused commands addressed them: "eeprom
  // 255 1 2" didn't write the 1 that would have fitted.
  EXPECT_EQ(sim_.eeprom()[0], 0x2A);
  EXPECT_EQ(sim_.eeprom_fault().kind, I2cFault::Kind::None);
  EXPECT_EQ(sim_.eeprom()[255], 0xFF);
  EXPECT_EQ(monitor("eeprom 255 0x11"), "ff: 11\n") << "a write that ends on the last byte";
  EXPECT_EQ(sim_.eeprom()[255], 0x11);
  EXPECT_EQ(monitor("fault absent"), "EEPROM fault: absent\n");
  EXPECT_EQ(sim_.eeprom_fault().kind, I2cFault::Kind::Absent);
  EXPECT_EQ(monitor("fault none"), "EEPROM fault: none\n");
  EXPECT_NE(monitor("time").find("0.000000 ms simulated, 0 instructions"), std::string::npos);
  EXPECT_EQ(ask("qRcmd,zz"), "E01");

  // reset halt: back at the reset vector, the EEPROM kept; reset run: the board runs on until
  // the next packet.
  (void)run("vCont;s");
  EXPECT_NE(monitor("reset halt").find("halted at the reset vector"), std::string::npos);
  EXPECT_EQ(sim_.now(), Ticks{0});
  EXPECT_EQ(sim_.eeprom()[0], 0x2A);
  EXPECT_NE(monitor("reset run").find("running"), std::string::npos);
  // FreeRunning differs from Running in that GDB is not waiting for a stop reply. The board still
  // moves only through run_slice, and the next packet halts it.
  EXPECT_EQ(session_.mode(), Session::Mode::FreeRunning);
  session_.run_slice(2 * kTicksPerMs);
  EXPECT_GT(sim_.now(), Ticks{0});
  (void)ask("g");
  EXPECT_EQ(session_.mode(), Session::Mode::Halted);
}

// `monitor pin` drives a pin through the door: GDB reads the level back from GPIO's data
// register, and a replay after a reverse step gives the input again.
TEST_F(GdbSession, MonitorPinDrivesAPinFromOutsideTheChip) {
  auto monitor = [this](const std::string& command) {
    return console_text(ask_all("qRcmd," + to_hex(command)));
  };
  // Bit n of the value is pin P2_n; twelve pins that all read high give 0xFFF.
  const auto gpio2 = [this] { return *parse_le32_hex(ask("m50023ffc,4")); };
  ASSERT_EQ(gpio2(), 0xFFFu);
  struct Row {
    const char* command;
    const char* reply;
    std::uint32_t gpio2;
  };
  // The rows build on each other: P2_7 low clears bit 7 (0xF7F), P2_3 low also bit 3 (0xF77), and
  // letting P2_7 go sets bit 7 again (0xFF7). The refused commands must leave 0xFFF as it is.
  const Row rows[] = {
      {"pin P2_7 low", "pin P2_7: driven low\n", 0xF7F},
      {"pin p2_3 low", "pin p2_3: driven low\n", 0xF77},
      {"pin P2_7 free", "pin P2_7: let go\n", 0xFF7},
      {"pin P2_3 high", "pin P2_3: driven high\n", 0xFFF},
      {"pin P3_6 low", "pin: the chip has no pin P3_6\n", 0xFFF},
      {"pin P4_0 low", "pin: the chip has no pin P4_0\n", 0xFFF},
      {"pin P2_12 low", "pin: the chip has no pin P2_12\n", 0xFFF},
      {"pin LED low", "pin: the chip has no pin LED\n", 0xFFF},
      {"pin P2_7 sideways", "usage: monitor pin PIO high|low|free (e.g. pin P0_1 low)\n", 0xFFF},
      {"pin P2_7", "usage: monitor pin PIO high|low|free (e.g. pin P0_1 low)\n", 0xFFF},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(monitor(row.command), row.reply) << row.command;
    EXPECT_EQ(gpio2(), row.gpio2) << row.command;
  }
  // Driven low after some steps; back before it the pin reads high, forward again low.
  (void)run("vCont;s");
  (void)run("vCont;s");
  ASSERT_EQ(monitor("pin P2_5 low"), "pin P2_5: driven low\n");
  (void)run("vCont;s");
  EXPECT_EQ(gpio2(), 0xFDFu);
  (void)run("bs");
  (void)run("bs");
  // The input came after the second step and the board stood after the third. Two steps back lead
  // to the end of the first, before the input; one would only reach the moment it was given.
  EXPECT_EQ(gpio2(), 0xFFFu) << "before the input";
  (void)run("vCont;s");
  (void)run("vCont;s");
  EXPECT_EQ(gpio2(), 0xFDFu) << "the replay gave it again";
}

TEST_F(GdbSession, ALoadThroughTheFlashPacketsBootsWithTheChecksumAFlashToolStores) {
  // The image as GDB's load sends it: the ELF's bytes, vector word 7 as linked (0).
  std::vector<std::uint8_t> image = sim_.image().flash();
  // Word 7 is bytes 28 to 31. With it zeroed, the final comparison with the image holds only if
  // the load itself fills in the checksum.
  std::fill(image.begin() + 28, image.begin() + 32, 0);
  EXPECT_EQ(ask("vFlashErase:0,8000"), "OK");
  EXPECT_EQ(ask("qRcmd," + to_hex("reset")).substr(0, 1), "O");
  EXPECT_NE(log_.find("not started"), std::string::npos) << "erased flash is refused:\n" << log_;
  auto replies = run("c");
  // Signal 0b is 11, SIGSEGV: with the flash erased, the continue ends in a fault stop, and the
  // console text names the boot ROM.
  EXPECT_EQ(replies.back().substr(0, 3), "T0b");
  EXPECT_NE(console_text(replies).find("boot ROM"), std::string::npos);

  for (std::size_t at = 0; at < image.size(); at += 0x400) {
    const std::string chunk(image.begin() + static_cast<long>(at),
                            image.begin() + static_cast<long>(at + 0x400));
    ASSERT_EQ(ask("vFlashWrite:" + hex8(static_cast<std::uint32_t>(at)) + ":" + gdb_escaped(chunk)),
              "OK");
  }
  replies = ask_all("vFlashDone");
  EXPECT_EQ(replies.back(), "OK");
  EXPECT_EQ(replies.size(), 1u) << "GDB takes nothing but the OK here";
  // The note about the checksum goes to the server's log, as an O packet here would come before
  // the OK that GDB expects alone.
  EXPECT_NE(log_.find("checksum"), std::string::npos) << log_;
  EXPECT_EQ(sim_.memory(0, 0x8000), sim_.image().flash());

  (void)ask("qRcmd," + to_hex("reset halt"));
  EXPECT_FALSE(sim_.stopped_for_good());
  EXPECT_EQ(ask("Z0," + hex8(sim_.address_of("main")) + ",2"), "OK");
  EXPECT_EQ(run("c").back(), "T05thread:1;");
  EXPECT_EQ(pc(), sim_.address_of("main"));

  // In turn: a start that is not on a 0x1000 block, a length that is not whole blocks, a block
  // past the end of flash, and no length.
  for (const char* bad :
       {"vFlashErase:100,1000", "vFlashErase:0,10", "vFlashErase:8000,1000", "vFlashErase:0"}) {
    EXPECT_EQ(ask(bad), "E01") << bad;
  }
  // Two bytes from 0x7FFF: the second would land at 0x8000, just past the flash. E.memtype is the
  // protocol's answer to a flash write outside flash.
  EXPECT_EQ(ask("vFlashWrite:7fff:ab"), "E.memtype");
  EXPECT_EQ(ask("vFlashWrite:10000000:ab"), "E.memtype");
}

TEST_F(GdbSession, AFaultStopsWithSigsegvAndNamesWhereByFunction) {
  ASSERT_TRUE(symbols_) << "the ELF image has symbols";
  const std::uint32_t main_at = sim_.address_of("main");
  // Register e is LR. It gets main + 4 with bit 0 set, as a Thumb return address has it, so the
  // report can name main as the caller although pc points at no code.
  EXPECT_EQ(ask("Pe=" + le32_hex(main_at + 5)), "OK");
  EXPECT_EQ(ask("Pf=" + le32_hex(0x30000000)), "OK");
  const auto replies = run("c");
  EXPECT_EQ(replies.back(), "T0bthread:1;");
  const std::string text = console_text(replies);
  EXPECT_NE(text.find("0x30000000"), std::string::npos) << text;
  EXPECT_NE(text.find("LR"), std::string::npos) << text;
  EXPECT_NE(text.find("main"), std::string::npos) << text;
  EXPECT_NE(log_.find("main"), std::string::npos) << "the server's output names it too";
  // The board stays stopped until a reset.
  EXPECT_EQ(run("c").back(), "T0bthread:1;");
  (void)ask("qRcmd," + to_hex("reset halt"));
  EXPECT_FALSE(sim_.stopped_for_good());
}

TEST_F(GdbSession, DetachLetsTheBoardRunOnAndKillResetsIt) {
  (void)run("vCont;s");
  EXPECT_EQ(ask("D"), "OK");
  EXPECT_EQ(session_.end(), Session::End::Detached);
  EXPECT_EQ(session_.mode(), Session::Mode::FreeRunning);
  session_.leave();
  const Ticks before = sim_.now();
  session_.run_slice(2 * kTicksPerMs);
  EXPECT_GT(sim_.now(), before);

  Recorder next;
  session_.attach(next);
  // Attaching halts a board that was running freely and clears the end of the previous connection.
  EXPECT_EQ(session_.mode(), Session::Mode::Halted);
  EXPECT_EQ(session_.end(), Session::End::None);
  sink_.packets.clear();
  session_.on_packet("k");
  EXPECT_TRUE(next.packets.empty()) << "k has no reply";
  EXPECT_EQ(session_.end(), Session::End::Killed);
  // Simulated time is back at 0, which shows that the kill reset the board.
  EXPECT_EQ(sim_.now(), Ticks{0});
}

TEST(GdbSessionProtection, CodeReadProtectionClosesTheDebugPort) {
  // The image with the CRP1 pattern in its protection word.
  std::vector<std::uint8_t> flash = Image::load(VELMO_FIRMWARE_ELF).flash();
  // The word 0x12345678 in little-endian byte order.
  const std::uint8_t crp1[4] = {0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(crp1), std::end(crp1), flash.begin() + kCrpWordAddress);
  Simulator sim(Image::from_bytes(flash), {});
  std::string log;
  Session session(sim, nullptr, [&log](const std::string& line) { log += line + "\n"; });
  Recorder sink;
  session.attach(sink);
  EXPECT_FALSE(session.debug_port_open());
  session.on_packet("m0,4");
  // A read that would otherwise succeed gets exactly one reply, the error text, and the session
  // ends as Locked.
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0], "E.velmo-sim: code read protection CRP1 disables the debug port");
  EXPECT_EQ(session.end(), Session::End::Locked);
}

}  // namespace
}  // namespace velmo::sim::gdb
