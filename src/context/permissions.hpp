// The compiled-in command permission set: which command keys a page may invoke,
// from which window, with which scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct CommandGrant {
  std::string key;                           // "settings_get", "plugin:window|minimize"
  bool local_only = true;                    // only the program's own pages
  std::vector<std::string> windows{"main"};  // window label patterns (exact)
  std::vector<std::string> url_scope;        // the opener's allowed address patterns
};

// The resolved set, sorted by key (130 grants).
const std::vector<CommandGrant>& resolved_permissions();

// The program's own 25 command names (context/command_list.hpp).
const std::vector<std::string>& own_command_names();

// Checks one invocation: the command key, the invoking window's label, whether
// the page is one of the program's own. Answers the rejection text, or none
// when allowed. `url` is the address argument of "plugin:opener|open_url".
std::optional<std::string> check_permission(std::string_view key, std::string_view window, bool local_page,
                                            const std::optional<std::string>& url = std::nullopt);

// Whether an address matches one of the patterns ("*" matches any rest).
bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace corvane
