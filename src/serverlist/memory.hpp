// The sync's memory "corvane-ravizav.json": per maker server (by slug) the
// address and name last written and whether the user deleted the entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct MemoryEntry {
  std::string ip;
  std::string name;  // the maker's name as last written, never the user's
  bool dismissed = false;
  bool operator==(const MemoryEntry&) const = default;
};

// Slugs in ascending byte order (std::string compares bytes as unsigned).
struct MemoryState {
  std::map<std::string, MemoryEntry> ravizav;
  bool operator==(const MemoryState&) const = default;
};

// Nothing when the text is not a valid memory file.
std::optional<MemoryState> memory_from_text(std::string_view text);
// Pretty-printed with a two-space indent, no final line break.
std::string memory_to_text(const MemoryState& state);

}  // namespace corvane
