// The Discord frame reader on arbitrary bytes: never a crash, never a payload
// above the limit; a frame it reads encodes and reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discord/frame.hpp"

namespace {

struct Bytes : corvane::discord::ByteSource {
  const std::uint8_t* data;
  std::size_t size, pos = 0;
  Bytes(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
  corvane::Status read_exact(char* out, std::size_t n) override {
    if (size - pos < n) return corvane::err("connection closed");
    std::memcpy(out, data + pos, n);
    pos += n;
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  for (;;) {
    std::size_t start = in.pos;
    auto f = corvane::discord::read_frame(in);
    if (!f.ok()) break;
    if (in.pos - start - 8 > corvane::discord::kMaxPayload) std::abort();
    std::string again = corvane::discord::encode_frame(f->opcode, f->payload);
    Bytes back(reinterpret_cast<const std::uint8_t*>(again.data()), again.size());
    auto g = corvane::discord::read_frame(back);
    if (!g.ok() || g->opcode != f->opcode || g->payload != f->payload) std::abort();
  }
  return 0;
}
