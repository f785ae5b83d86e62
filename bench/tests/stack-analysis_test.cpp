// The stack analyser over small hand-written call graphs in GCC's .ci/.su form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "call-graph.h"
#include "stack-analysis.h"

namespace velmo::bench {
namespace {

// A unit's files in a fresh directory of the test's own.
class Units : public ::testing::Test {
 protected:
  // The directory name joins suite and test name, so two tests of this suite never share files.
  // Clearing it first drops whatever an aborted run left behind; a directory that does not exist
  // is no error for remove_all.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("velmo-bench-") + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // `body` holds node and edge lines; `su` the stack-usage lines (may be empty).
  void unit(const std::string& name, const std::string& body, const std::string& su = "") {
    const auto ci = dir_ / (name + ".ci");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before add_unit gets its path.
    std::ofstream(ci) << "graph: { title: \"" << name << "\"\n" << body << "}\n";
    const auto su_path = dir_ / (name + ".su");
    // With an empty `su` no .su file is created and add_unit gets a path to nothing; the byte
    // figures in the node labels then count.
    if (!su.empty()) std::ofstream(su_path) << su;
    graph_.add_unit(ci, su_path);
  }

  // The doubled backslash puts the two characters \n into the file, not a line break, so a node
  // stays on one line with name, location and frame size as the parts of its label.
  static std::string node(const std::string& title, const std::string& name, const std::string& loc,
                          int bytes, const char* qualifier = "static") {
    return "node: { title: \"" + title + "\" label: \"" + name + "\\n" + loc + "\\n" +
           std::to_string(bytes) + " bytes (" + qualifier + ")\" }\n";
  }
  // A function this unit calls but does not define: an ellipse without a byte figure. Its frame
  // has to come from another unit's node of the same title.
  static std::string decl(const std::string& title, const std::string& name) {
    return "node: { title: \"" + title + "\" label: \"" + name + "\\nx.h:1:1\" shape : ellipse }\n";
  }
  // `loc` is the place of the call, not of either function; the message for an unresolved indirect
  // call quotes it.
  static std::string edge(const std::string& from, const std::string& to, const std::string& loc) {
    return "edge: { sourcename: \"" + from + "\" targetname: \"" + to + "\" label: \"" + loc +
           "\" }\n";
  }

  StackReport analyse() { return analyse_stack(graph_, firmware_indirect_targets()); }

  std::filesystem::path dir_;
  // Collects every unit added so far; edges meet nodes of other units by title.
  CallGraph graph_;
};

TEST_F(Units, DeepestChainAcrossUnitsPlusExceptionFrameAndHandler) {
  unit("startup", node("_Z5entryv", "void entry()", "s.cpp:1:6", 16) + decl("main", "int main()") +
                      edge("_Z5entryv", "main", "s.cpp:3:3"));
  // main has two callees, so the analyser must choose: shallow adds 4 bytes, deep adds 40. Were
  // the label's 1 byte used for deep, the path through shallow would win with 16 + 8 + 4 = 28.
  unit("main",
       node("main", "int main()", "m.cpp:1:5", 8) +
           node("m.cpp:_ZN12_GLOBAL__N_15shortEv", "void {anonymous}::shallow()", "m.cpp:5:6", 4) +
           decl("_Z4deepv", "void deep()") +
           edge("main", "m.cpp:_ZN12_GLOBAL__N_15shortEv", "m:2") +
           edge("main", "_Z4deepv", "m.cpp:3:3"));
  // The .su figure wins over the label's.
  unit("deep", node("_Z4deepv", "void deep()", "d.cpp:1:6", 1),
       "d.cpp:1:6:void deep()\t40\tstatic\n");
  unit("tick", node("_Z17systick_interruptv", "void systick_interrupt()", "t.cpp:1:6", 0));

  const StackReport r = analyse();
  EXPECT_TRUE(r.bounded());
  EXPECT_EQ(r.main_flow.depth, 16u + 8u + 40u);
  EXPECT_EQ(r.main_flow.chain, (std::vector<std::string>{"entry (16)", "main (8)", "deep (40)"}));
  EXPECT_EQ(r.interrupt.depth, 0u);
  // The interrupt can strike at the deepest point of main's flow: 64 bytes there, the exception
  // frame, and 0 for the handler.
  EXPECT_EQ(r.worst, 64u + kExceptionFrame);
}

// No edge leads to null_putc, lcd_putc or default_cb; they are reached only through the two
// indirect calls. The second call lies in lib/error.cpp although its caller fail is defined in
// devices/eeprom-i2c.cpp, as happens after inlining.
TEST_F(Units, CharacterSinkAndErrorCallbackResolveToTheirOnlyTargets) {
  unit("board",
       node("_Z5entryv", "void entry()", "s.cpp:1:6", 8) +
           node("_Z7putcharh", "void putchar(uint8_t)", "board/board-opt.cpp:15:6", 0) +
           node("_Z9null_putch", "void null_putc(uint8_t)", "board/board-opt.cpp:19:6", 0) +
           node("_Z8lcd_putch", "lcd_putc", "devices/lcd-gfx.cpp:144:6", 32) +
           node("e:_ZN12_GLOBAL__N_14failEh", "fail", "devices/eeprom-i2c.cpp:36:6", 8) +
           node("e:_ZN12_GLOBAL__N_110default_cbEh.constprop.0", "default_cb.constprop",
                "lib/error.cpp:50:19", 24) +
           node("_Z17systick_interruptv", "systick_interrupt", "t.cpp:1:6", 0) +
           edge("_Z5entryv", "_Z7putcharh", "s.cpp:2:1") +
           edge("_Z5entryv", "e:_ZN12_GLOBAL__N_14failEh", "s.cpp:3:1") +
           edge("_Z7putcharh", kIndirectCall, "/src/board/board-opt.cpp:15:44") +
           edge("e:_ZN12_GLOBAL__N_14failEh", kIndirectCall, "/src/lib/error.cpp:76:5"));
  const StackReport r = analyse();
  EXPECT_TRUE(r.bounded()) << r.problems.front();
  EXPECT_EQ(r.main_flow.depth, 8u + 0u + 32u);  // through lcd_putc, deeper than fail > default_cb
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(r.resolved.size(), 2u);
  EXPECT_EQ(r.resolved[0].targets, (std::vector<std::string>{"null_putc", "lcd_putc"}));
  EXPECT_EQ(r.resolved[1].caller, "fail");
  // The node is the clone default_cb.constprop, but the target is reported without the suffix.
  EXPECT_EQ(r.resolved[1].targets, (std::vector<std::string>{"default_cb"}));
}

TEST_F(Units, WhatCannotBeBoundedIsNamed) {
  struct Case {
    const char* what;
    std::string body;
    const char* problem;
  };
  // Added to every case, so that the handler root is present and has a frame of 0.
  const std::string tick = node("_Z17systick_interruptv", "systick_interrupt", "t.cpp:1:6", 0);
  const std::string entry = node("_Z5entryv", "entry", "s.cpp:1:6", 8);
  const Case cases[] = {
      {"recursion",
       entry + node("a", "a", "a.cpp:1:1", 8) + node("b", "b", "a.cpp:2:1", 8) +
           edge("_Z5entryv", "a", "s:1") + edge("a", "b", "a:1") + edge("b", "a", "a:2"),
       "recursion: a -> b -> a"},
      {"unknown indirect call",
       entry + edge("_Z5entryv", kIndirectCall, "/src/devices/lcd-gfx.cpp:9:9"),
       "indirect call in entry at /src/devices/lcd-gfx.cpp:9:9 has no known targets"},
      {"no stack data", entry + decl("memcpy", "memcpy") + edge("_Z5entryv", "memcpy", "s:2"),
       "no stack data for memcpy"},
      {"dynamic frame", node("_Z5entryv", "entry", "s.cpp:1:6", 8, "dynamic"),
       "the frame of entry grows at run time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh graph the nodes and edges of earlier cases would stay, and their problems
    // with them.
    graph_ = CallGraph{};
    unit(std::string("u-") + c.what, c.body + tick);
    const StackReport r = analyse();
    EXPECT_FALSE(r.bounded());
    // The text must match a whole entry, at any position; further problems beside it are allowed.
    EXPECT_NE(std::find(r.problems.begin(), r.problems.end(), c.problem), r.problems.end())
        << (r.problems.empty() ? "no problem" : r.problems.front());
  }
}

// A clone suffix such as .constprop is part of the name here and is kept.
TEST(FunctionName, StripsTypeScopeAndParameters) {
  const std::pair<const char*, const char*> cases[] = {
      {"void {anonymous}::blink(void*)", "blink"},       {"mdelay.constprop", "mdelay.constprop"},
      {"void board_stdout(char_sink)", "board_stdout"},  {"int main()", "main"},
      {"uint8_t timer_expired(void*)", "timer_expired"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(function_name(label), name) << label;
}

}  // namespace
}  // namespace velmo::bench
