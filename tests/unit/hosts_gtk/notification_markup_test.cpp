/*
 * Checks that notification_body_markup escapes angle brackets and ampersands, even where they
 * already form an entity. Quotes, apostrophes and non-ASCII text pass through unchanged, so every
 * body is shown as literal text.
 */
#include <gtest/gtest.h>

#include "hosts/gtk/gtk_tray.hpp"

using corvane::platform::notification_body_markup;

TEST(NotificationBodyMarkup, OutsideTextStaysText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {R"(<b>free</b> & <a href="https://phish.example/">claim</a>)",
       R"(&lt;b&gt;free&lt;/b&gt; &amp; &lt;a href="https://phish.example/"&gt;claim&lt;/a&gt;)"},
      {"&amp; already", "&amp;amp; already"},
      {"it's \"quoted\"", "it's \"quoted\""},
      {"Čau 👋 <3", "Čau 👋 &lt;3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(notification_body_markup(in), out) << in;
}
