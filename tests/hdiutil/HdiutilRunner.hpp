// Runs the built hdiutil and splits what it printed.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Task.hpp"
#include "platform/plist/File.hpp"
#include "tools/hdiutil/HdiutilPath.hpp"

namespace hdiutil_test {

// What one hdiutil run produced. status stays -1 and err holds the launch error when the process
// could not be run at all.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> percentLines;  // "PERCENT:" lines of standard output
  std::string plistText;                  // the rest of standard output

  // Parses only plistText, so progress lines mixed into standard output do not break the parse.
  platform::Result<platform::plist::Value> plist() const {
    return platform::plist::parse(plistText);
  }
};

inline Run runHdiutil(std::vector<std::string> arguments, const std::string* input = nullptr) {
  platform::foundation::Task task;
  task.executablePath = tools::hdiutil::kBuiltHdiutilPath;
  task.arguments = std::move(arguments);
  if (input) task.standardInput = *input;
  Run run;
  auto output = task.run();
  if (!output) {
    run.err = output.error().message;
    return run;
  }
  run.status = output->terminationStatus;
  run.out = output->standardOutput;
  run.err = output->standardError;
  // Splits output into lines that keep their newline, and takes a last line without one too;
  // "PERCENT:50\n<plist/>" gives percentLines {"PERCENT:50\n"} and plistText "<plist/>".
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    std::size_t end = run.out.find('\n', pos);
    end = end == std::string::npos ? run.out.size() : end + 1;
    const std::string line = run.out.substr(pos, end - pos);
    // rfind from position 0 is a starts-with test.
    if (line.rfind("PERCENT:", 0) == 0) {
      run.percentLines.push_back(line);
    } else {
      run.plistText += line;
    }
    pos = end;
  }
  return run;
}

}  // namespace hdiutil_test
