/*
 * Checks that parseSize turns size text into whole sectors of bytes or refuses it, and that
 * Progress emits PERCENT lines and never moves its value backwards or past 100.
 */
#include "tools/hdiutil/Size.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/hdiutil/Progress.hpp"

namespace tools::hdiutil {
namespace {

TEST(Size, ParsesUnitsAndRoundsUpToSectors) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> bytes;
  };
  // Sizes round up to 512-byte sectors: 1000 gives 1024. Units are powers of 1024, so 1.5g is 1.5
  // × 2^30 = 3 × 2^29. 15e is 15 × 2^60, still below 2^64, while 16e reaches 2^64 and is refused.
  // Zero, signs, spaces and stray characters are refused too.
  const Case cases[] = {
      {"1024", 1024},
      {"1000", 1024},  // whole sectors
      {"1", 512},
      {"10b", 5120},  // b counts sectors
      {"4k", 4096},
      {"4K", 4096},
      {"10m", 10ULL << 20},
      {"1.5g", 3ULL << 29},
      {"2t", 2ULL << 40},
      {"1e", 1ULL << 60},
      {"15e", 15ULL << 60},
      {"16e", std::nullopt},  // past 2^64
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"m", std::nullopt},
      {"0", std::nullopt},
      {"0m", std::nullopt},
      {"-5m", std::nullopt},
      {" 5m", std::nullopt},
      {"5 m", std::nullopt},
      {"5x", std::nullopt},
      {"1.2.3m", std::nullopt},
  };
  for (const Case& c : cases) {
    auto bytes = parseSize(c.text);
    ASSERT_EQ(bytes.ok(), c.bytes.has_value()) << "\"" << c.text << "\"";
    if (c.bytes) {
      EXPECT_EQ(*bytes, *c.bytes) << c.text;
    }
  }
}

TEST(Progress, LinesAreWhatThePercentReaderParses) {
  EXPECT_EQ(Progress::line(37.5), "PERCENT:37.500000\n");
  // report keeps the largest value seen, capped at 100: 20 after 50 leaves 50, and 250 gives 100.
  Progress progress(false);
  progress.report(50);
  progress.report(20);  // never backwards
  EXPECT_EQ(progress.last(), 50);
  progress.report(250);
  EXPECT_EQ(progress.last(), 100);
}

}  // namespace
}  // namespace tools::hdiutil
