/*
 * Tests Opener. opener_accepts_url lets through only http, https, mailto and tel addresses.
 * open_url and open_path start the handler with the target as its single argument. FakeOpener
 * writes a shell script that records its argument count and arguments, and wait_args waits for
 * that record.
 */
#include "hosts/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"

namespace corvane::platform {
namespace {

using test::TempDir;

TEST(Opener, AcceptsOnlyWebMailAndTelephoneAddresses) {
  for (const char* ok :
       {"https://corvane.example/x?y=1", "http://127.0.0.1:8080/", "mailto:a@b.example", "tel:+420123"})
    EXPECT_TRUE(opener_accepts_url(ok)) << ok;
  // A missing scheme, a newline inside the address, or any other scheme is refused.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.example", "", "https://x\n.example",
                          "/usr/bin/xterm", "-h"})
    EXPECT_FALSE(opener_accepts_url(bad)) << bad;
}

// A stand-in for xdg-open that records its arguments, one per line.
struct FakeOpener {
  TempDir t;
  fs::path out = t / "args";
  fs::path script = t / "xdg-open";
  FakeOpener() {
    // The script writes to a .tmp file and renames it, so wait_args never reads a half-written
    // record.
    test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                 out.string() + ".tmp\" \"" + out.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string wait_args() {
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(out); }));
    return test::read_text(out);
  }
};

TEST(Opener, StartsTheHandlerWithTheTargetAsOneArgument) {
  FakeOpener fake;
  Opener opener(fake.script);
  // Spaces, $( ), backquotes and quotes must reach the handler unchanged as one argument.
  const std::string url = "https://x.example/a b?q=$(touch pwned);echo `id`&x=\"'";
  ASSERT_TRUE(opener.open_url(url).ok());
  EXPECT_EQ(fake.wait_args(), "1\n" + url + "\n");
}

TEST(Opener, RefusedAddressesStartNothing) {
  FakeOpener fake;
  Opener opener(fake.script);
  auto st = opener.open_url("file:///etc/passwd");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("not allowed"), std::string::npos);
  // A path that does not exist is refused, as is any address when the handler path is empty.
  EXPECT_FALSE(opener.open_path(fake.t / "missing").ok());
  EXPECT_FALSE(Opener(fs::path()).open_url("https://x.example").ok()) << "no handler installed";
  EXPECT_FALSE(fs::exists(fake.out));
}

TEST(Opener, OpensFoldersAndFilesByAbsolutePath) {
  FakeOpener fake;
  // A folder named -rf checks that the absolute path is passed, so the target cannot be taken for
  // an option.
  fs::create_directory(fake.t / "-rf");
  ASSERT_TRUE(Opener(fake.script).open_path(fake.t / "-rf").ok());
  EXPECT_EQ(fake.wait_args(), "1\n" + (fake.t / "-rf").string() + "\n");
}

}  // namespace
}  // namespace corvane::platform
