// The settings reader on arbitrary bytes: never a crash; a record it accepts
// is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = corvane::settings_from_text(text);
  if (!s.ok()) return 0;
  auto back = corvane::settings_from_text(corvane::settings_file_text(*s));
  if (!back.ok() || !(*back == *s)) std::abort();
  return 0;
}
