/*
 * Checks the crypto helpers against fixed expected outputs: hex encoding in both letter cases, a
 * digest picked by name, random bytes of a requested length, and Ed25519 verification and key
 * decoding. A local unhex turns hex text into raw bytes for the fixtures. Each failing Ed25519
 * case changes one input of the good key, signature and message triple, so the verdict it expects
 * can be tied to that one change.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/crypto.hpp"

using namespace corvane;

namespace {

// Reads two digits at a time and needs a full pair, so a trailing odd digit is skipped: "abc"
// yields one byte.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 8032, section 7.1, test 2.
const std::string kKey = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kSignature = unhex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
// The single byte the signature covers; the "another message" case swaps in the next byte value.
const std::string kMessage = "\x72";

}  // namespace

TEST(Hex, BytesInOrderInEitherCase) {
  EXPECT_EQ(hex_encode(""), "");
  // The explicit length 4 is needed because the literal starts with a NUL; without it the string
  // would be empty.
  EXPECT_EQ(hex_encode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hex_encode(std::string("\x00\x01\xab\xff", 4), HexCase::Upper), "0001ABFF");
  EXPECT_EQ(hex_encode(unhex("3d4017c3e843")), "3d4017c3e843");
}

TEST(Hex, DigestsSha256ByNameAndSha512Otherwise) {
  EXPECT_EQ(hex_digest("sha256", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Any name other than sha256 takes the other digest, and only its first 16 hex digits are
  // compared.
  EXPECT_EQ(hex_digest("anything", "abc").substr(0, 16), "ddaf35a193617aba");
}

TEST(RandomBytes, TheSizeAskedForAndNeverTheSameTwice) {
  auto a = random_bytes(32), b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws match by chance with odds of 2^-256, so a match here means the
  // source is not random.
  EXPECT_NE(*a, *b);
  // A zero-length request succeeds with an empty result rather than failing.
  auto none = random_bytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Ed25519, VerifiesTheStandardVectorAndNothingElse) {
  EXPECT_EQ(ed25519_verify(kKey, kSignature, kMessage), Ed25519Verdict::Valid);

  std::string flipped = kSignature;
  // Flipping one bit keeps the signature at 64 bytes, so this case differs from the short one only
  // in content.
  flipped[5] ^= 1;
  const std::string p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  struct Case {
    const char* name;
    std::string key, signature, message;
    Ed25519Verdict want;
  } cases[] = {
      {"another message", kKey, kSignature, "\x73", Ed25519Verdict::BadSignature},
      {"a flipped signature bit", kKey, flipped, kMessage, Ed25519Verdict::BadSignature},
      {"a short signature", kKey, kSignature.substr(0, 63), kMessage, Ed25519Verdict::BadSignature},
      {"a short key", kKey.substr(0, 31), kSignature, kMessage, Ed25519Verdict::BadKey},
      // y = 2 has no x on the curve; y = p is out of range.
      {"a key off the curve", std::string("\x02") + std::string(31, '\0'), kSignature, kMessage,
       Ed25519Verdict::BadKey},
      {"a key of y = p", p, kSignature, kMessage, Ed25519Verdict::BadKey},
  };
  // Streaming the name labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(ed25519_verify(c.key, c.signature, c.message), c.want) << c.name;
}

TEST(Ed25519, PointDecoding) {
  EXPECT_TRUE(is_ed25519_public_key(kKey));
  // The neutral point (x = 0, y = 1); with the sign bit set it names no point.
  std::string neutral = std::string("\x01") + std::string(31, '\0');
  EXPECT_TRUE(is_ed25519_public_key(neutral));
  neutral[31] = '\x80';
  EXPECT_FALSE(is_ed25519_public_key(neutral));
  // Empty input is refused rather than decoded as some point.
  EXPECT_FALSE(is_ed25519_public_key(""));
}
