// A stand-in hdiutil for unit tests: a shell script in a temporary folder
// that records each call's arguments and standard input and answers each
// verb with what the test scripted (standard output, standard error, exit
// status, or shell code of its own for output that arrives in pieces).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace diskimage_test {

class ScriptedHdiutil {
 public:
  ScriptedHdiutil() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "diskimage-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directory(dir_ / "answers");
    std::filesystem::create_directory(dir_ / "calls");
    write(toolPath(),
          "#!/bin/sh\n"
          "dir=\"$(dirname \"$0\")\"\n"
          "n=$(ls \"$dir/calls\" | wc -l)\n"
          "n=$((n / 2))\n"
          "cat > \"$dir/calls/$n.stdin\"\n"
          "printf '%s\\n' \"$@\" > \"$dir/calls/$n.args\"\n"
          "a=\"$dir/answers/$1\"\n"
          "if [ -f \"$a.sh\" ]; then . \"$a.sh\"; fi\n"
          "if [ -f \"$a.out\" ]; then cat \"$a.out\"; fi\n"
          "if [ -f \"$a.err\" ]; then cat \"$a.err\" >&2; fi\n"
          "if [ -f \"$a.status\" ]; then exit \"$(cat \"$a.status\")\"; fi\n"
          "exit 0\n");
    std::filesystem::permissions(toolPath(), std::filesystem::perms::owner_all);
  }
  ~ScriptedHdiutil() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScriptedHdiutil(const ScriptedHdiutil&) = delete;
  ScriptedHdiutil& operator=(const ScriptedHdiutil&) = delete;

  std::filesystem::path toolPath() const { return dir_ / "hdiutil"; }
  const std::filesystem::path& dir() const { return dir_; }

  // What the verb prints on standard output and standard error, and its status.
  void answer(const std::string& verb, const std::string& out, const std::string& err = "",
              int status = 0) {
    write(dir_ / "answers" / (verb + ".out"), out);
    write(dir_ / "answers" / (verb + ".err"), err);
    write(dir_ / "answers" / (verb + ".status"), std::to_string(status));
  }
  // Shell code the verb runs before printing its scripted output.
  void script(const std::string& verb, const std::string& shell) {
    write(dir_ / "answers" / (verb + ".sh"), shell);
  }

  // The argument vectors of the calls so far, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> result;
    for (std::size_t n = 0;; ++n) {
      std::ifstream in(dir_ / "calls" / (std::to_string(n) + ".args"));
      if (!in) break;
      std::vector<std::string> arguments;
      std::string line;
      while (std::getline(in, line)) arguments.push_back(line);
      result.push_back(std::move(arguments));
    }
    return result;
  }
  // The bytes the call read from standard input.
  std::string standardInput(std::size_t call) const {
    return read(dir_ / "calls" / (std::to_string(call) + ".stdin"));
  }
  // A file in the temporary folder with this content.
  std::filesystem::path file(const std::string& name, const std::string& content) const {
    write(dir_ / name, content);
    return dir_ / name;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace diskimage_test
