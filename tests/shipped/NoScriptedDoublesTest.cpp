// No installed program carries a scripted test double: the doubles live in
// the *_testing libraries, which only tests and benchmarks link. Each program
// the build installs is read with `nm -C`; a demangled symbol naming a
// "Scripted" type is a double that reached a shipped program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/helperclient/ScriptedHelperTool.hpp"

namespace {

struct Program {
  std::string name;
  std::string path;
};

// Test names and messages show the program by its name.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

std::vector<Program> shippedPrograms() {
  std::vector<Program> programs;
  std::ifstream list(QUELLON_SHIPPED_PROGRAMS_FILE);
  std::string line;
  while (std::getline(list, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    programs.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return programs;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct SymbolScan {
  bool ran = false;         // nm ran and exited with status 0
  std::size_t symbols = 0;  // lines nm printed
  std::vector<std::string> scripted;
};

// The demangled symbols of `path` whose names contain "Scripted".
SymbolScan scanSymbols(const std::string& path) {
  SymbolScan scan;
  const std::string command = "nm -C " + shellQuoted(path) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return scan;
  std::string line;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) {
    line += buffer.data();
    if (line.empty() || line.back() != '\n') continue;
    ++scan.symbols;
    if (line.find("Scripted") != std::string::npos) {
      line.pop_back();
      scan.scripted.push_back(line);
    }
    line.clear();
  }
  scan.ran = pclose(pipe.release()) == 0;
  return scan;
}

// The first lines, enough to see which doubles they are.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) text += "  " + lines[i] + "\n";
  if (lines.size() > 20) text += "  ... " + std::to_string(lines.size() - 20) + " more\n";
  return text;
}

class ShippedProgram : public testing::TestWithParam<Program> {};

TEST_P(ShippedProgram, CarriesNoScriptedDouble) {
  const Program& program = GetParam();
  ASSERT_EQ(access(program.path.c_str(), R_OK), 0) << program.path << " is not built";
  const SymbolScan scan = scanSymbols(program.path);
  ASSERT_TRUE(scan.ran) << "nm could not read " << program.path;
  // A stripped program would pass without being looked at.
  ASSERT_GT(scan.symbols, 0u) << program.path << " has no symbol table to check";
  EXPECT_TRUE(scan.scripted.empty()) << program.name << " contains scripted test doubles:\n"
                                     << joined(scan.scripted);
}

std::string programTestName(const testing::TestParamInfo<Program>& info) {
  std::string name;
  for (char c : info.param.name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Installed, ShippedProgram, testing::ValuesIn(shippedPrograms()),
                         programTestName);

TEST(ShippedPrograms, TheListHoldsTheHelperAndTheTools) {
  std::vector<std::string> names;
  for (const auto& program : shippedPrograms()) names.push_back(program.name);
  for (const char* expected : {"Vantrel-Helper", "diskutil", "hdiutil", "newfs_ntfs"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end())
        << expected << " is missing from " << QUELLON_SHIPPED_PROGRAMS_FILE;
  }
}

// The scan finds a double where there is one: this test program links the
// scripted helper and uses it.
TEST(ShippedPrograms, TheScanFindsTheDoubleInThisTestProgram) {
  auto helper = app::helperclient::ScriptedHelperTool::create();
  ASSERT_NE(helper, nullptr);
  const SymbolScan scan = scanSymbols(std::filesystem::read_symlink("/proc/self/exe").string());
  ASSERT_TRUE(scan.ran);
  bool found = false;
  for (const auto& line : scan.scripted) {
    if (line.find("app::helperclient::ScriptedHelperTool") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << joined(scan.scripted);
}

}  // namespace
