#include "engine/run_status.h"

#include <gtest/gtest.h>

#include <string>

namespace vek::engine {
namespace {

std::string AsText(const RunStatusBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

TEST(RunStatusTest, WireLayout) {
  t_run_status status;
  status.session_name = "Daily";
  status.updated = 0x01020304;
  status.scanned = 5;
  status.new_files = 6;
  status.retry_entries = 7;
  status.deleted = 8;
  status.size_kb = 0xFFFFFFFF;
  status.rate_kb_per_second = 10;
  status.state = RunState::kRetryPass;
  status.process_id = 4321;
  status.folder = "C:\\Data";
  const RunStatusBytes bytes = EncodeRunStatus(status);
  ASSERT_EQ(bytes.size(), 241u);
  static const struct {
    size_t offset;
    std::uint8_t value;
  } kBytes[] = {
      {0, 'D'}, {4, 'y'}, {5, 0},                           // name and its NUL
      {52, 0x04}, {53, 0x03}, {54, 0x02}, {55, 0x01},      // updated, little-endian
      {56, 5}, {60, 6}, {64, 7}, {68, 8},
      {72, 0xFF}, {75, 0xFF}, {76, 10}, {80, 4},
      {81, 0}, {82, 0}, {83, 0},
      {84, 4321 & 0xFF}, {85, 4321 >> 8}, {86, 0}, {87, 0},
      {88, 'C'}, {94, 'a'}, {95, 0}, {240, 0},
  };
  for (const auto& b : kBytes) EXPECT_EQ(bytes[b.offset], b.value) << "offset " << b.offset;
  EXPECT_EQ(DecodeRunStatus(AsText(bytes)), status);
  EXPECT_FALSE(DecodeRunStatus(AsText(bytes).substr(1)).has_value());
}

TEST(RunStatusTest, LongTextsAreCutAndKeepTheirNul) {
  static const struct {
    std::string name;
    std::string expected_name;
  } kCases[] = {
      {std::string(51, 'n'), std::string(51, 'n')},
      {std::string(80, 'n'), std::string(51, 'n')},
      // A two-byte character across the limit is left out whole.
      {std::string(50, 'n') + "\xC3\xA9", std::string(50, 'n')},
      {std::string(49, 'n') + "\xC3\xA9", std::string(49, 'n') + "\xC3\xA9"},
  };
  for (const auto& c : kCases) {
    t_run_status status;
    status.session_name = c.name;
    status.folder = std::string(200, 'f');
    const RunStatusBytes bytes = EncodeRunStatus(status);
    EXPECT_EQ(bytes[51], 0);
    EXPECT_EQ(bytes[88 + 150], 0);
    const t_run_status back = *DecodeRunStatus(AsText(bytes));
    EXPECT_EQ(back.session_name, c.expected_name);
    EXPECT_EQ(back.folder, std::string(150, 'f'));
  }
}

}  // namespace
}  // namespace vek::engine
