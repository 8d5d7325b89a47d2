// The frame format of the Discord client's local IPC: an 8-byte little-endian
// header (opcode, payload length) followed by a JSON payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane::discord {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
// Anything larger is refused before its payload is read.
inline constexpr std::uint32_t kMaxPayload = 1'048'576;

struct Frame {
  std::uint32_t opcode = 0;
  Json payload;  // null when the payload is not valid JSON
};

// A source of bytes: reads exactly `n` bytes or fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Status read_exact(char* out, std::size_t n) = 0;
};

// Header and compact payload in one buffer.
std::string encode_frame(std::uint32_t opcode, const Json& payload);

// One frame; an I/O error, or "frame too large" for a length above kMaxPayload.
Result<Frame> read_frame(ByteSource& in);

}  // namespace corvane::discord
