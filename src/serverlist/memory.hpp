// The sync's memory "corvane-ravizav.json": per maker server (by slug) the
// address and name last written and whether the user deleted the entry.
//
// The memory is also written just before the list whenever the list is about
// to change an entry the sync manages: it is then the memory the run ends
// with, except that each entry the list write changes, adds or removes holds
// the entry as it is now and, under "pending", what the write does to it. A
// run that stops between the two files, or whose last memory write fails,
// thus leaves a memory that fits the old list and the new one; the next run
// finishes what the write began and drops "pending" again. Readers that do
// not know "pending" read the state before the write.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What a list write under way does to the entry of one record.
struct PendingEntry {
  // update: the entry gets `ip` and `name`. add ("adds"): the entry with `ip`
  // and `name` is added; the record before it is empty. remove ("removes"):
  // the entry with the record's address and name goes, and the record with it.
  enum class Kind { update, add, remove };
  std::string ip;
  std::string name;
  Kind kind = Kind::update;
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
