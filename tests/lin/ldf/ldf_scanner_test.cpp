// The LDF scanner as a token table: codes, token texts and line numbers, including the edge cases
// of the longest-match rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lin/ldf/ldf_reader.h"

namespace {

// Token codes the scanner returns: punctuation and literals run from 258, keywords from 269 in the
// order of KeywordCodes, so Nodes at index 12 is 269 + 12 = 281, LIN_protocol_version at index 8
// is 277 and LIN_protocol at index 16 is 285.
constexpr int kSemi = 258, kEq = 259, kComma = 260, kColon = 261, kOpen = 262, kClose = 263;
constexpr int kReal = 264, kInteger = 265, kString = 266, kIdentifier = 267, kVersion = 268;
constexpr int kKbps = 269, kMs = 270, kNodes = 281, kLINProtocolVersion = 277, kLINProtocol = 285;

// A scanned token; equality covers the line as well, so a miscounted line number fails a case just
// like a wrong code or text.
struct Token {
  int code;
  std::string text;
  int line;
  bool operator==(const Token& other) const {
    return code == other.code && text == other.text && line == other.line;
  }
};

std::ostream& operator<<(std::ostream& out, const Token& token) {
  return out << token.code << " '" << token.text << "' line " << token.line;
}

// Writes the text to a temporary file and restarts the scanner on it before the first token,
// because the scanner keeps its input, text and line between calls. It then collects code, text
// and line after each call, since the text and line describe only the latest token.
std::vector<Token> Scan(const std::string& text) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  RestartLDFScanner(file);
  std::vector<Token> tokens;
  // Code 0 marks the end of input, or a failed scan as in NamesAndNumbersHaveALengthLimit.
  for (int code = ScanLDFToken(); code != 0; code = ScanLDFToken()) {
    tokens.push_back({code, GetLDFScannerText(), GetLDFScannerLine()});
  }
  // Once the input is exhausted the scanner's text is empty.
  EXPECT_EQ(GetLDFScannerText(), "");
  std::fclose(file);
  return tokens;
}

TEST(LDFScanner, TokenTable) {
  struct Case {
    const char* text;
    std::vector<Token> tokens;
  };
  // Longest-match edge cases: only a lowercase "0x" starts a hex integer, so "0X1F" is "0" then
  // "X1F". A sign does not join hex, and "0x" with no digits gives "0". A lone sign, a leading dot
  // and a single letter are dropped. An exponent needs a dot, and a version takes one trailing
  // letter, so "2.1AB" loses the B. A string is reported on the line where it ends. A byte that is
  // not ASCII splits a name.
  const std::vector<Case> cases = {
      {"", {}},
      {";=,:{}", {{kSemi, ";", 1}, {kEq, "=", 1}, {kComma, ",", 1}, {kColon, ":", 1}, {kOpen, "{", 1},
                  {kClose, "}", 1}}},
      {"0x1F", {{kInteger, "0x1F", 1}}},
      {"0X1F", {{kInteger, "0", 1}, {kIdentifier, "X1F", 1}}},
      {"-0x10", {{kInteger, "-0", 1}, {kIdentifier, "x10", 1}}},
      {"0x", {{kInteger, "0", 1}}},
      {"-5 - 5 +5", {{kInteger, "-5", 1}, {kInteger, "5", 1}, {kInteger, "5", 1}}},
      {"1.5 -1.5 1.5e3 1.e5 1. 2.5E-02",
       {{kReal, "1.5", 1}, {kReal, "-1.5", 1}, {kReal, "1.5e3", 1}, {kReal, "1.e5", 1}, {kReal, "1.", 1},
        {kReal, "2.5E-02", 1}}},
      {".5", {{kInteger, "5", 1}}},
      {"1e3", {{kInteger, "1", 1}, {kIdentifier, "e3", 1}}},
      {"2.1A", {{kVersion, "2.1A", 1}}},
      {"2.1AB", {{kVersion, "2.1A", 1}}},
      {"1.5e", {{kVersion, "1.5e", 1}}},
      {"A A1 _a", {{kIdentifier, "A1", 1}, {kIdentifier, "_a", 1}}},
      {"LIN_protocol_version LIN_protocol nodes Nodes Nodes1 msx ms kbps",
       {{kLINProtocolVersion, "LIN_protocol_version", 1}, {kLINProtocol, "LIN_protocol", 1},
        {kIdentifier, "nodes", 1}, {kNodes, "Nodes", 1}, {kIdentifier, "Nodes1", 1}, {kIdentifier, "msx", 1},
        {kMs, "ms", 1}, {kKbps, "kbps", 1}}},
      {"10ms", {{kInteger, "10", 1}, {kMs, "ms", 1}}},
      {"\"a\\\"b\"", {{kString, "\"a\\\"b\"", 1}}},
      {"\"a\nb\" x1", {{kString, "\"a\nb\"", 2}, {kIdentifier, "x1", 2}}},
      {"\"abc", {{kIdentifier, "abc", 1}}},
      {"/* a /* b */ c */ X1", {{kIdentifier, "X1", 1}}},
      {"/* one\ntwo\nthree */ X1", {{kIdentifier, "X1", 3}}},
      {"/* open\n", {}},
      {"A1 // B2\nC3", {{kIdentifier, "A1", 1}, {kIdentifier, "C3", 2}}},
      {"A1 // B2", {{kIdentifier, "A1", 1}, {kIdentifier, "B2", 1}}},
      {"ab\xE9" "cd", {{kIdentifier, "ab", 1}, {kIdentifier, "cd", 1}}},
      {"x1\r\n\f\ty2\n\nz3", {{kIdentifier, "x1", 1}, {kIdentifier, "y2", 2}, {kIdentifier, "z3", 4}}},
  };
  // Each case scans from a fresh restart, and a failure names its input text.
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << "'" << c.text << "'";
  // The NUL byte needs the explicit length 5, or the string would end at it. The scanner treats it
  // as a separator, like the byte in the non-ASCII case.
  EXPECT_EQ(Scan(std::string("ab\0cd", 5)),
            (std::vector<Token>{{kIdentifier, "ab", 1}, {kIdentifier, "cd", 1}}));
}

// Every keyword has its code, consecutive from 269 in this order.
TEST(LDFScanner, KeywordCodes) {
  // The keywords in code order; they are scanned from one space-separated line, so every expected
  // line is 1.
  const char* const keywords[] = {
      "kbps", "ms", "delay", "NO_WAIT", "WAIT_OFF", "WAIT_ON", "TRANS_DEFAULT", "LIN_description_file",
      "LIN_protocol_version", "LIN_language_version", "LIN_speed", "Channel_name", "Nodes", "Master", "Slaves",
      "Node_attributes", "LIN_protocol", "configured_NAD", "initial_NAD", "product_id", "response_error",
      "fault_state_signals", "P2_min", "ST_min", "N_As_timeout", "N_Cr_timeout", "configurable_frames", "composite",
      "configuration", "Signals", "Diagnostic_signals", "Signal_groups", "Frames", "Sporadic_frames",
      "Event_triggered_frames", "Diagnostic_frames", "Schedule_tables", "AssignNAD", "ConditionalChangeNAD",
      "DataDump", "SaveConfiguration", "AssignFrameIdRange", "AssignFrameId", "FreeFormat", "UnassignFrameId",
      "PowerPulse", "Signal_encoding_types", "logical_value", "physical_value", "bcd_value", "ascii_value",
      "Signal_representation"};
  // Counting from 269, the 52 keywords end the counter at 321, which also checks that no keyword
  // was left out of the list.
  int code = kKbps;
  std::string text;
  std::vector<Token> expected;
  for (const char* keyword : keywords) {
    text += std::string(keyword) + " ";
    expected.push_back({code++, keyword, 1});
  }
  EXPECT_EQ(code, 321);
  EXPECT_EQ(Scan(text), expected);
}

// A token longer than the scanner's buffer makes it grow.
TEST(LDFScanner, LongTokens) {
  // A 40001-character name and a 70002-character string, both longer than the scanner's starting
  // buffer; q1 checks that scanning continues normally after them.
  const std::string name = "x" + std::string(40000, 'y');
  const std::string string = "\"" + std::string(70000, 'z') + "\"";
  EXPECT_EQ(Scan(name + " " + string + " q1"),
            (std::vector<Token>{{kIdentifier, name, 1}, {kString, string, 1}, {kIdentifier, "q1", 1}}));
}

// Comment, string and white-space bodies longer than a refill of the input are matched in pieces;
// the tokens, their texts and their lines stay as with short bodies.
TEST(LDFScanner, LongBodiesAcrossRefills) {
  std::string comment_lines;
  std::string string_lines;
  for (int i = 0; i < 3000; ++i) {
    comment_lines += "a * of / comment /*\n";
    string_lines += "text \\\" and \\\\ \n";
  }
  const std::string string = "\"" + string_lines + "\"";
  const std::string text = "/*" + comment_lines + "*/X1 " + string + " Y2 //" + std::string(50000, 'c') + "\n" +
                           std::string(50000, ' ') + "\n\t" + "Z3";
  EXPECT_EQ(Scan(text), (std::vector<Token>{{kIdentifier, "X1", 3001},
                                            {kString, string, 6001},
                                            {kIdentifier, "Y2", 6001},
                                            {kIdentifier, "Z3", 6003}}));
}

// A quote without its closing one, or a "//" without a line end behind it, opens nothing: the text
// behind it is scanned as tokens, from the opener's line, however long it is.
TEST(LDFScanner, OpenersWithoutTheirEndAreScannedAsText) {
  // The 30000-space pad puts the opener's missing end far past any single refill of the input.
  const std::string pad(30000, ' ');
  const struct {
    std::string text;
    std::vector<Token> tokens;
  } cases[] = {
      {"\"" + pad + "\n\nA1", {{kIdentifier, "A1", 3}}},
      {"\"" + pad + "Q1 // R2", {{kIdentifier, "Q1", 1}, {kIdentifier, "R2", 1}}},
      {"//" + pad + "\"Q1 //* x */ R2", {{kIdentifier, "Q1", 1}, {kIdentifier, "R2", 1}}},
      {"\"" + pad + "Q1 // c\nR2 \\\"S3 \\\"T4", {{kIdentifier, "Q1", 1}, {kIdentifier, "R2", 2},
                                                 {kIdentifier, "S3", 2}, {kIdentifier, "T4", 2}}},
      {"\"\\\"\\\"" + pad + "A1 \\", {{kIdentifier, "A1", 1}}},
  };
  // Only the first 40 characters of the input are printed, since every text here is over 30000
  // characters long.
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << "'" << c.text.substr(0, 40) << "'";
}

// Names and numbers of up to 65536 characters are tokens; a longer one ends the scan as a failure,
// at once however long it is.
TEST(LDFScanner, NamesAndNumbersHaveALengthLimit) {
  // The name is exactly 65536 characters and the number exactly 65536 digits, so both sit right at
  // the limit.
  const std::string name = "x" + std::string(65535, 'y');
  const std::string number(65536, '7');
  EXPECT_EQ(Scan(name + " " + number), (std::vector<Token>{{kIdentifier, name, 1}, {kInteger, number, 1}}));
  EXPECT_FALSE(LDFScannerFailed());
  // Each input is one character or more past the limit: 65537 characters, or 65538 for "1." plus
  // the number, up to 1048576 letters. Only A1 before it is returned, B2 behind it is never
  // reached, and the failure flag stays set after the scan.
  for (const std::string& over : {name + "z", number + "7", "1." + number, std::string(1 << 20, 'w')}) {
    EXPECT_EQ(Scan("A1 " + over + " B2"), (std::vector<Token>{{kIdentifier, "A1", 1}}));
    EXPECT_TRUE(LDFScannerFailed());
  }
}

}  // namespace
