/*
 * Checks HostState::to_json, the JSON form of windows, tray, notifications, evals, opened
 * addresses and the autostart flag. tray_item finds a tray entry by id and returns a pointer,
 * which the test uses to change the entry in place. The output must show that change.
 */
#include "hosts/host_state.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(HostState, ReportsTheShapeTheBrowserHostAnswers) {
  HostState s;
  s.windows["main"] = HostWindow{true, false, false, false};
  EXPECT_TRUE(s.to_json()["tray"].is_null());
  s.tray = TraySpec{"main",
                    "Corvane Ravizav",
                    {{"show", "Open", TrayItemKind::Normal, false},
                     {"status", "Status", TrayItemKind::Disabled, false},
                     {"", "", TrayItemKind::Separator, false},
                     {"mute", "Pause notifications", TrayItemKind::Check, true}}};
  s.notifications.push_back({"T", "B", std::nullopt});
  s.evals.push_back({"splash", "window.setStatus && setStatus(\"x\", null)"});
  // The item was created checked; clearing it through the pointer must appear as checked false.
  s.tray_item("mute")->checked = false;
  EXPECT_EQ(s.tray_item(""), nullptr) << "separators have no id to address";

  Json j = s.to_json();
  EXPECT_EQ(j["windows"]["main"],
            (Json{{"exists", true}, {"visible", false}, {"focused", false}, {"minimized", false}}));
  EXPECT_EQ(j["tray"]["tooltip"], "Corvane Ravizav");
  auto items = j["tray"]["items"];
  ASSERT_EQ(items.size(), 4u);
  // A Disabled item is reported with enabled false; kind names come out in lowercase.
  EXPECT_EQ(items[1],
            (Json{{"id", "status"}, {"text", "Status"}, {"kind", "disabled"}, {"enabled", false}, {"checked", false}}));
  EXPECT_EQ(items[2]["kind"], "separator");
  EXPECT_EQ(items[3]["kind"], "check");
  EXPECT_EQ(items[3]["checked"], false);
  // A missing sound becomes JSON null.
  EXPECT_EQ(j["notifications"][0], (Json{{"title", "T"}, {"body", "B"}, {"sound", nullptr}}));
  EXPECT_EQ(j["evals"][0]["label"], "splash");
  // Empty lists and unset flags still appear as keys.
  EXPECT_EQ(j["opened"], Json::array());
  EXPECT_EQ(j["autostart"], false);
}

}  // namespace
}  // namespace corvane::platform
