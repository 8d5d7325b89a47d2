/*
 * Checks the framing used on the Discord IPC socket. encode_frame writes an eight-byte header,
 * opcode then payload length, each little-endian, followed by compact JSON. read_frame reads a
 * frame back from a ByteSource. Bytes serves a fixed string and records how far it was read, so a
 * test can see what a refused frame consumed.
 */
#include <gtest/gtest.h>

#include "discord/frame.hpp"

namespace corvane::discord {
namespace {

struct Bytes : ByteSource {
  std::string data;
  std::size_t pos = 0;
  explicit Bytes(std::string d) : data(std::move(d)) {}
  // Fails without consuming anything when fewer than n bytes remain, which read_frame reports as a
  // closed connection; otherwise copies n bytes and advances pos.
  Status read_exact(char* out, std::size_t n) override {
    if (data.size() - pos < n) return err("connection closed");
    data.copy(out, n, pos);
    pos += n;
    return {};
  }
};

// Each value goes out low byte first, so header(1, 3) is bytes 1,0,0,0 then 3,0,0,0.
std::string header(std::uint32_t op, std::uint32_t len) {
  std::string h;
  for (std::uint32_t v : {op, len})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return h;
}

TEST(Frame, EncodesLittleEndianHeaderAndCompactPayload) {
  std::string f = encode_frame(1, Json{{"a", 1}, {"b", "é"}});
  std::string body = R"({"a":1,"b":"é"})";
  EXPECT_EQ(f, header(1, static_cast<std::uint32_t>(body.size())) + body);
  Bytes in(f);
  auto back = read_frame(in);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->opcode, 1u);
  EXPECT_EQ(back->payload, (Json{{"a", 1}, {"b", "é"}}));
}

// Bad JSON, an empty body or nesting that is too deep still give a frame with a null payload; only
// short reads and lengths past kMaxPayload are errors.
TEST(Frame, ReaderCases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // none: a frame
    Json payload;
  } cases[] = {
      {"not json is null", header(1, 3) + "{x}", std::nullopt, nullptr},
      {"empty payload is null", header(2, 0), std::nullopt, nullptr},
      {"too deep is null", header(1, 400) + std::string(200, '[') + std::string(200, ']'), std::nullopt, nullptr},
      {"short header", std::string("\x01\x00\x00", 3), "connection closed", nullptr},
      {"short payload", header(1, 10) + "{}", "connection closed", nullptr},
      {"at the limit", header(1, kMaxPayload) + std::string(kMaxPayload, ' '), std::nullopt, nullptr},
      {"too large", header(1, kMaxPayload + 1) + "{}", "frame too large", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in(c.bytes);
    auto f = read_frame(in);
    if (c.error) {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error(), *c.error);
    } else {
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_EQ(f->payload, c.payload);
    }
  }
  // The announced payload of a refused frame is left unread.
  Bytes big(header(1, 0xFFFFFFFF) + "rest");
  ASSERT_FALSE(read_frame(big).ok());
  // pos stops at 8, just the header: the length check comes before any payload read.
  EXPECT_EQ(big.pos, 8u);
}

}  // namespace
}  // namespace corvane::discord
