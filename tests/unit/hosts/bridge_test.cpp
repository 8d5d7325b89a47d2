/*
 * Tests random_key, which gives 32 lowercase hex characters or an error when no random bytes are
 * available. Also tests key_matches, which accepts only an identical non-empty key. FailingRandom
 * installs a RAND_METHOD whose byte functions return 0 for its lifetime, then restores the
 * default.
 */
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "hosts/bridge.hpp"

using namespace corvane::platform;

namespace {

// A random source that has nothing to give, as a system without entropy.
int no_bytes(unsigned char*, int) { return 0; }
int no_status() { return 0; }

// The legacy method hook is the one way to make RAND_bytes fail in-process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct FailingRandom {
  // Both the bytes and pseudorand slots point at no_bytes, so either way of drawing bytes fails.
  RAND_METHOD method{nullptr, no_bytes, nullptr, nullptr, no_bytes, no_status};
  FailingRandom() { RAND_set_rand_method(&method); }
  ~FailingRandom() { RAND_set_rand_method(RAND_OpenSSL()); }
};
#pragma GCC diagnostic pop

}  // namespace

TEST(RandomKey, HexOfTheAskedLength) {
  auto a = random_key(), b = random_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(RandomKey, FailsWithoutRandomBytes) {
  FailingRandom failing;
  auto key = random_key();
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("no random bytes"), std::string::npos) << key.error();
}

TEST(KeyMatches, OnlyTheSameKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(key_matches(key, key));
  // Empty, one character short, one extra, or the first or last character changed: each is
  // refused.
  for (std::string given :
       {std::string(), key.substr(0, 31), key + "0", std::string("1") + key.substr(1), key.substr(0, 31) + "e"})
    EXPECT_FALSE(key_matches(given, key)) << given;
  EXPECT_FALSE(key_matches("", "")) << "no key is never a match";
}
