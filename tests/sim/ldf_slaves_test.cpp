// The LDF slave set as pure logic: answers packed from signal values, the checksum kind from the
// model, master frames decoded after their checks, power-on reset.
#include "sim/ldf_slaves.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "sim/lin_frame.h"
#include "tests/lin/ldf/ldf_reader_support.h"

namespace {

// Builds the LDF header with the given protocol version, language 2.1 and 10.417 kbps, then
// appends body. On a parse failure it prints the recorded diagnostics and returns null.
std::unique_ptr<CLINDescriptionFile> Load(const std::string& protocol, const std::string& body) {
  ldf_test::RecordingRoot root;
  auto model = ldf_test::ParseText(root.get(), "LIN_description_file; LIN_protocol_version = \"" + protocol +
                                                   "\"; LIN_language_version = \"2.1\"; LIN_speed = 10.417 kbps;" +
                                                   body);
  EXPECT_NE(model, nullptr) << ::testing::PrintToString(root.Take());
  return model;
}

// S1 has 2.1 attributes and S2 has 1.3 attributes. S3 has no attributes, so it falls back to the
// LDF's protocol version. Mx is the master and owns Fm.
constexpr const char* kBody =
    "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1, S2, S3; }"
    "Signals { Ma: 4, 5, Mx, S1; Mb: 10, 0x2aa, Mx, S1; Ra: 3, 6, S1, Mx; Rb: 12, 0xabc, S1, Mx; Rc: 8, 7, S2, Mx;"
    "  Rd: 8, 9, S3, Mx; }"
    "Frames { Fm: 0x10, Mx, 3 { Ma, 0; Mb, 4; } Fs: 0x11, S1, 3 { Ra, 1; Rb, 8; } Ft: 0x12, S2, 1 { Rc, 0; }"
    "  Fu: 0x13, S3, 1 { Rd, 0; } }"
    "Node_attributes {"
    "  S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 1, 1; }"
    "  S2 { LIN_protocol = \"1.3\"; configured_NAD = 2; }"
    "}";

// An empty vector means the slave did not take the header, for example a frame another node owns.
std::vector<uint8_t> Answer(sim::LdfSlave* slave, uint8_t frame_id) {
  sim::LinResponse response;
  if (!slave->OnHeader(sim::ProtectedId(frame_id), 0, &response)) return {};
  return response.bytes;
}

TEST(LdfSlaves, AnswersPackSignalsLeastSignificantBitFirst) {
  auto model = Load("2.1", kBody);
  ASSERT_NE(model, nullptr);
  sim::LdfSlaveSet set(*model);
  ASSERT_EQ(set.slaves().size(), 3u);
  // Only slaves get entries in the set; the master Mx is left out.
  EXPECT_EQ(set.Find("Mx"), nullptr);
  sim::LdfSlave* s1 = set.Find("S1");
  ASSERT_NE(s1, nullptr);
  // The LDF speed of 10.417 kbps becomes 10417 bit/s.
  EXPECT_EQ(s1->BitRate(), 10417u);
  // Ra = 6 at bits 1..3, unused bits 1; Rb = 0xabc at bits 8..19.
  std::vector<uint8_t> data = {0xFD, 0xBC, 0xFA};
  std::vector<uint8_t> expected = data;
  expected.push_back(sim::FrameChecksum(sim::ChecksumModel::kEnhanced, sim::ProtectedId(0x11), data));
  EXPECT_EQ(Answer(s1, 0x11), expected);
  EXPECT_TRUE(Answer(s1, 0x12).empty());  // S2's frame
  ASSERT_TRUE(s1->SetSignal("Rb", 0x123));
  // Rb = 0x123 gives 0x23 in byte 1 and 0x1 in byte 2's low nibble, with its unused high nibble
  // still 0xF.
  EXPECT_EQ(Answer(s1, 0x11)[1], 0x23);
  EXPECT_EQ(Answer(s1, 0x11)[2], 0xF1);
  EXPECT_FALSE(s1->SetSignal("Nope", 1));
}

TEST(LdfSlaves, ChecksumKindComesFromTheNodesProtocol) {
  struct Case {
    const char* ldf_protocol;
    const char* node;
    uint8_t frame_id;
    sim::ChecksumModel model;
  };
  // Diagnostic ids 0x3C and 0x3D take the classic checksum even for a 2.1 node, as LIN diagnostics
  // do. Ordinary frames follow the node's attributes, or the LDF version when the node has none.
  const Case cases[] = {
      {"2.1", "S1", 0x11, sim::ChecksumModel::kEnhanced},  // attributes 2.1
      {"2.1", "S2", 0x12, sim::ChecksumModel::kClassic},   // attributes 1.3
      {"2.1", "S3", 0x13, sim::ChecksumModel::kEnhanced},  // no attributes: the LDF's 2.1
      {"1.3", "S3", 0x13, sim::ChecksumModel::kClassic},   // no attributes: the LDF's 1.3
      {"2.1", "S1", 0x3C, sim::ChecksumModel::kClassic},
      {"2.1", "S1", 0x3D, sim::ChecksumModel::kClassic},
  };
  for (const Case& c : cases) {
    auto model = Load(c.ldf_protocol, kBody);
    ASSERT_NE(model, nullptr);
    sim::LdfSlaveSet set(*model);
    sim::LdfSlave* slave = set.Find(c.node);
    EXPECT_EQ(slave->ChecksumOf(c.frame_id), c.model) << c.ldf_protocol << " " << c.node << " " << int(c.frame_id);
    // Only the LDF's own frames get an answer to check; the diagnostic ids are checked only
    // through ChecksumOf.
    if (c.frame_id < 0x3C) {
      const std::vector<uint8_t> answer = Answer(slave, c.frame_id);
      ASSERT_GE(answer.size(), 2u);
      EXPECT_EQ(answer.back(),
                sim::FrameChecksum(c.model, sim::ProtectedId(c.frame_id), {answer.data(), answer.size() - 1}));
    }
  }
}

TEST(LdfSlaves, MasterFramesAreDecodedOnlyWhenTheyCheck) {
  auto model = Load("2.1", kBody);
  ASSERT_NE(model, nullptr);
  sim::LdfSlaveSet set(*model);
  sim::LdfSlave* s1 = set.Find("S1");
  const uint8_t pid = sim::ProtectedId(0x10);
  // Ma = 0xA at bits 0..3, Mb = 0x155 at bits 4..13.
  std::vector<uint8_t> frame = {0x5A, 0xD5, 0xFF};
  frame.push_back(sim::FrameChecksum(sim::ChecksumModel::kEnhanced, pid, frame));
  std::vector<uint8_t> bad = frame;
  bad.back() = static_cast<uint8_t>(bad.back() ^ 1);
  // Three frames that must all be rejected: one with a flipped checksum bit, one with a classic
  // checksum where S1 expects enhanced, and one missing its checksum byte.
  s1->OnFrame(pid, bad, 1);
  std::vector<uint8_t> classic = {0x5A, 0xD5, 0xFF};
  classic.push_back(sim::FrameChecksum(sim::ChecksumModel::kClassic, pid, classic));
  s1->OnFrame(pid, classic, 2);
  s1->OnFrame(pid, std::vector<uint8_t>(frame.begin(), frame.end() - 1), 3);
  uint32_t value = 0;
  ASSERT_TRUE(s1->GetSignal("Ma", &value));
  EXPECT_EQ(value, 5u);  // still the initial value
  EXPECT_EQ(s1->bad_frames(), 3);
  s1->OnFrame(pid, frame, 4);
  ASSERT_TRUE(s1->GetSignal("Ma", &value));
  EXPECT_EQ(value, 0xAu);
  ASSERT_TRUE(s1->GetSignal("Mb", &value));
  EXPECT_EQ(value, 0x155u);
  // The scripted slave records each of the four frames it heard, the rejected ones included.
  EXPECT_EQ(s1->scripted().HeardFrames().size(), 4u);

  // Power-on puts every value back.
  ASSERT_TRUE(s1->SetSignal("Ra", 1));
  // Power-on restores every initial value, both the master signal Ma = 5 and S1's own Ra = 6, so
  // byte 0 of the answer is 0xFD again.
  s1->OnPowerOn(5);
  ASSERT_TRUE(s1->GetSignal("Ma", &value));
  EXPECT_EQ(value, 5u);
  ASSERT_TRUE(s1->GetSignal("Ra", &value));
  EXPECT_EQ(value, 6u);
  EXPECT_EQ(Answer(s1, 0x11)[0], 0xFD);
}

TEST(LdfSlaves, FaultsOfTheScriptedSlaveApply) {
  auto model = Load("2.1", kBody);
  ASSERT_NE(model, nullptr);
  sim::LdfSlaveSet set(*model);
  sim::LdfSlave* s1 = set.Find("S1");
  const std::vector<uint8_t> good = Answer(s1, 0x11);
  s1->scripted().SetBadChecksum(true);
  // A bad checksum is the bitwise inverse of the good one; the short response and silence faults
  // cut the answer to 2 bytes and to nothing.
  EXPECT_EQ(Answer(s1, 0x11).back(), static_cast<uint8_t>(~good.back()));
  s1->scripted().SetBadChecksum(false);
  s1->scripted().SetShortResponse(2);
  EXPECT_EQ(Answer(s1, 0x11).size(), 2u);
  s1->scripted().SetShortResponse(std::nullopt);
  s1->scripted().SetSilent(true);
  EXPECT_TRUE(Answer(s1, 0x11).empty());
}

}  // namespace
