// Console lines in their two forms, and the serialised diagnostic texts.
#include <gtest/gtest.h>

#include <thread>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "tests/disks/DiskTestSupport.hpp"

namespace console = app::console;
using namespace app::disks;

// Checks that the console's debug form wraps text in double quotes and escapes quotes,
// backslashes, control characters and an embedded NUL while leaving non-ASCII characters as they
// are. It also checks that both line kinds reach the capture sink as whole lines, and that the
// diagnostic log and the disk-info set hold up under concurrent appends and duplicate inserts.
TEST(ConsoleTest, DebugFormQuotesAndEscapes) {
  struct Case {
    std::string text;
    std::string debug;
  };
  for (const auto& c : {
           Case{"plain", "\"plain\""},
           Case{"", "\"\""},
           Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
           Case{"it's", "\"it\\'s\""},
           Case{"a\\b", "\"a\\\\b\""},
           Case{"line\nnext\tcol\r", "\"line\\nnext\\tcol\\r\""},
           Case{std::string("nul\0end", 7), "\"nul\\0end\""},
           Case{"\x1b[0m", "\"\\u{1b}[0m\""},
           Case{"[\u2795]disk", "\"[\u2795]disk\""},
       }) {
    EXPECT_EQ(console::debugForm(c.text), c.debug);
  }
}

TEST(ConsoleTest, LinesGoToTheSinkWhole) {
  disks_test::LineCapture lines;
  console::plainLine("plain text");
  console::debugLine("debug text");
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"plain text", "\"debug text\""}));
}

TEST(DiagnosticsTest, ConcurrentAppendsAreAllKept) {
  auto before = diagnostics::diagnosticLog().size();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) diagnostics::appendToDiagnosticLog("0123456789");
    });
  }
  // A reader in the middle never sees a torn append.
  for (int i = 0; i < 50; ++i) EXPECT_EQ((diagnostics::diagnosticLog().size() - before) % 10, 0u);
  for (auto& t : threads) t.join();
  // Eight threads each append 200 ten-byte strings, so the log must grow by exactly 16000 bytes.
  EXPECT_EQ(diagnostics::diagnosticLog().size() - before, 8u * 200u * 10u);
}

TEST(DiagnosticsTest, DiskInfoIsASet) {
  diagnostics::insertDiskInfo("Visuable Disk - test entry");
  diagnostics::insertDiskInfo("Visuable Disk - test entry");
  auto info = diagnostics::disksInfo();
  EXPECT_EQ(info.count("Visuable Disk - test entry"), 1u);
}
