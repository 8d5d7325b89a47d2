#include <gtest/gtest.h>

#include "hosts/test_host.hpp"
#include "lib/startup.hpp"

using namespace corvane;

// Starts that reach the first instance while it is still setting up are kept
// and delivered in order once setup has run; later ones go out at once.
TEST(SecondStarts, EarlyOnesAreKeptAndDeliveredInOrder) {
  platform::TestHost host;
  SecondStarts starts;
  std::vector<std::string> seen;
  starts.arrive({"corvane-servers", "one"}, "/a");
  starts.arrive({"corvane-servers", "two"}, "/b");
  EXPECT_TRUE(seen.empty());

  starts.open(host, [&](const std::vector<std::string>& args, const std::string& cwd) {
    seen.push_back(args.back() + "@" + cwd);
  });
  host.drain();  // the starts reach the loop as posted actions
  EXPECT_EQ(seen, (std::vector<std::string>{"one@/a", "two@/b"}));

  starts.arrive({"corvane-servers", "three"}, "/c");
  host.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"one@/a", "two@/b", "three@/c"}));
}
