// The frame format of the Discord client's local IPC: an 8-byte little-endian
// header (opcode, payload length) followed by a JSON payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane::discord {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
// Sent by Discord: it is shutting the link down.
inline constexpr std::uint32_t kOpClose = 2;
// A PING is answered with a PONG carrying the same payload bytes.
inline constexpr std::uint32_t kOpPing = 3;
inline constexpr std::uint32_t kOpPong = 4;
// Anything larger is refused before its payload is read.
inline constexpr std::uint32_t kMaxPayload = 1'048'576;

struct Frame {
  std::uint32_t opcode = 0;
  Json payload;       // null when the payload is not valid JSON
  std::string bytes;  // the payload as it came
};

// A source of bytes: reads exactly `n` bytes or fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Status read_exact(char* out, std::size_t n) = 0;
};

// Header and compact payload in one buffer.
std::string encode_frame(std::uint32_t opcode, const Json& payload);
// Header and the payload bytes as given.
std::string encode_frame_bytes(std::uint32_t opcode, std::string_view payload);

// One frame; an I/O error, or "frame too large" for a length above kMaxPayload.
Result<Frame> read_frame(ByteSource& in);

}  // namespace corvane::discord
