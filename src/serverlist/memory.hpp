// The sync's memory "corvane-ravizav.json": per maker server (by slug) the
// address and name last written and whether the user deleted the entry.
//
// The memory is also written just before the list, when the list is about to
// change an entry the memory knows: each such record then holds the entry as
// it is and, under "pending", the address and name it is about to get, so a
// run that stops between the two files still knows both as the maker's. The
// next run drops "pending" again; readers that do not know it ignore it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// An address and maker name that a list write under way gives an entry.
struct PendingEntry {
  std::string ip;
  std::string name;
  bool operator==(const PendingEntry&) const = default;
};

struct MemoryEntry {
  std::string ip;
  std::string name;  // the maker's name as last written, never the user's
  bool dismissed = false;
  std::optional<PendingEntry> pending = std::nullopt;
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
