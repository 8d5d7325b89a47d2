/*
 * Encodes and decodes the Discord IPC frames. Each frame has an 8-byte header of two little-endian
 * 32-bit words, opcode then payload length, followed by the payload bytes.
 */
#include "discord/frame.hpp"

namespace corvane::discord {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::string encode_frame_bytes(std::uint32_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(8 + payload.size());
  put_u32(out, opcode);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

std::string encode_frame(std::uint32_t opcode, const Json& payload) {
  return encode_frame_bytes(opcode, dump_compact(payload));
}

Result<Frame> read_frame(ByteSource& in) {
  unsigned char header[8];
  if (auto s = in.read_exact(reinterpret_cast<char*>(header), sizeof header); !s) return std::move(s).take_error();
  Frame f;
  f.opcode = get_u32(header);
  std::uint32_t len = get_u32(header + 4);
  // The length is checked before the body is allocated, so a bad header cannot demand a huge
  // buffer.
  if (len > kMaxPayload) return err("frame too large");
  std::string body(len, '\0');
  if (len > 0)
    if (auto s = in.read_exact(body.data(), len); !s) return std::move(s).take_error();
  auto parsed = parse_json(body);
  // Invalid JSON does not fail the read, and the raw bytes are kept for echoing in a PONG.
  f.payload = parsed ? std::move(*parsed) : Json(nullptr);
  f.bytes = std::move(body);
  return f;
}

}  // namespace corvane::discord
