// The folder dialog's title and buttons follow the page's language.
#include <gtest/gtest.h>

#include "hosts/gtk/gtk_host.hpp"

namespace {

using corvane::Json;
using corvane::platform::file_dialog_texts;

TEST(FileDialogTexts, PageTextsOverEnglishDefaults) {
  struct Case {
    Json options;
    bool directory;
    std::string title, accept, cancel;
  };
  const Case cases[] = {
      {Json{{"directory", true}, {"title", "Vyber složku"}, {"acceptLabel", "_Vybrat"}, {"cancelLabel", "_Zrušit"}},
       true, "Vyber složku", "_Vybrat", "_Zrušit"},
      {Json{{"directory", true}}, true, "Choose a folder", "_Select", "_Cancel"},
      {Json::object(), false, "Open", "_Open", "_Cancel"},
      // Texts that are not usable strings fall back one by one.
      {Json{{"title", 7}, {"acceptLabel", ""}, {"cancelLabel", "_Zrušit"}}, true, "Choose a folder", "_Select",
       "_Zrušit"},
      {Json(nullptr), true, "Choose a folder", "_Select", "_Cancel"},
  };
  for (const auto& c : cases) {
    auto t = file_dialog_texts(c.options, c.directory);
    EXPECT_EQ(t.title, c.title) << c.options.dump();
    EXPECT_EQ(t.accept, c.accept) << c.options.dump();
    EXPECT_EQ(t.cancel, c.cancel) << c.options.dump();
  }
}

}  // namespace
