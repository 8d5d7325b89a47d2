/*
 * Tests the embedded asset table and the helpers under it: SipHash against the published 128-bit
 * vectors, the perfect-hash builder and probe, decoding of Brotli-compressed entries, path
 * resolution with its fallbacks, and the content security policy with its per-response style nonce
 * and script hashes. A hand-built fixture copies the packer's layout by placing each entry at the
 * slot the perfect hash assigns, so corrupt, truncated and empty streams can be checked in
 * isolation. The remaining tests read the compiled-in table and compare it with the web build on
 * disk. Small helpers hex-decode vectors, serialize hash halves, compress with Brotli and compute
 * CSP hash sources.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/siphash.hpp"
#include "support.hpp"

using namespace corvane;

namespace {

// Turns each pair of hex digits into one byte, so "a381" becomes the two bytes 0xa3 0x81; a
// trailing odd digit is dropped by the i + 1 bound.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes the 64-bit value low byte first, so 0x0102 gives 02 01 and then six zero bytes;
// concatenating h1 then h2 this way yields the 16-byte order the vectors are written in.
std::string le_bytes(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Builds a CSP hash source from the SHA-256 of text: the 32-byte digest base64-encodes to 44
// characters (11 groups of four, ending in one '='), and the 8-character prefix and closing quote
// bring the result to 53.
std::string sha256_source(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  // 64 bytes hold the 44 encoded characters plus the terminator EVP_EncodeBlock writes.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Compresses at quality 9 with a 22-bit window; size goes in as the buffer's capacity (the
// encoder's worst-case bound plus slack) and comes back as the bytes written, and the string is
// trimmed to that. A failed compress is reported as a test failure rather than thrown.
std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Published SipHash-2-4 128-bit vectors: key 00..0f, message i = bytes 00..(i-1).
const char* const kSip128Vectors[64] = {
    "a3817f04ba25a8e66df67214c7550293", "da87c1d86b99af44347659119b22fc45", "8177228da4a45dc7fca38bdef60affe4",
    "9c70b60c5267a94e5f33b6b02985ed51", "f88164c12d9c8faf7d0f6e7c7bcd5579", "1368875980776f8854527a07690e9627",
    "14eeca338b208613485ea0308fd7a15e", "a1f1ebbed8dbc153c0b84aa61ff08239", "3b62a9ba6258f5610f83e264f31497b4",
    "264499060ad9baabc47f8b02bb6d71ed", "00110dc378146956c95447d3f3d0fbba", "0151c568386b6677a2b4dc6f81e5dc18",
    "d626b266905ef35882634df68532c125", "9869e247e9c08b10d029934fc4b952f7", "31fcefac66d7de9c7ec7485fe4494902",
    "5493e99933b0a8117e08ec0f97cfc3d9", "6ee2a4ca67b054bbfd3315bf85230577", "473d06e8738db89854c066c47ae47740",
    "a426e5e423bf4885294da481feaef723", "78017731cf65fab074d5208952512eb1", "9e25fc833f2290733e9344a5e83839eb",
    "568e495abe525a218a2214cd3e071d12", "4a29b54552d16b9a469c10528eff0aae", "c9d184ddd5a9f5e0cf8ce29a9abf691c",
    "2db479ae78bd50d8882a8a178a6132ad", "8ece5f042d5e447b5051b9eacb8d8f6f", "9c0b53b4b3c307e87eaee08678141f66",
    "abf248af69a6eae4bfd3eb2f129eeb94", "0664da1668574b88b935f3027358aef4", "aa4b9dc4bf337de90cd4fd3c467c6ab7",
    "ea5c7f471faf6bde2b1ad7d4686d2287", "2939b0183223fafc1723de4f52c43d35", "7c3956ca5eeafc3e363e9d556546eb68",
    "77c6077146f01c32b6b69d5f4ea9ffcf", "37a6986cb8847edf0925f0f1309b54de", "a705f0e69da9a8f907241a2e923c8cc8",
    "3dc47d1f29c448461e9e76ed904f6711", "0d62bf01e6fc0e1a0d3c4751c5d3692b", "8c03468bca7c669ee4fd5e084bbee7b5",
    "528a5bb93baf2c9c4473cce5d0d22bd9", "df6a301e95c95dad97ae0cc8c6913bd8", "801189902c857f39e73591285e70b6db",
    "e617346ac9c231bb3650ae34ccca0c5b", "27d93437efb721aa401821dcec5adf89", "89237d9ded9c5e78d8b1c9b166cc7342",
    "4a6d8091bf5e7d651189fa94a250b14c", "0e33f96055e7ae893ffc0e3dcf492902", "e61c432b720b19d18ec8d84bdc63151b",
    "f7e5aef549f782cf379055a608269b16", "438d030fd0b7a54fa837f2ad201a6403", "a590d3ee4fbf04e3247e0d27f286423f",
    "5fe2c1a172fe93c4b15cd37caef9f538", "2c97325cbd06b36eb2133dd08b3a017c", "92c814227a6bca949ff0659f002ad39e",
    "dce850110bd8328cfbd50841d6911d87", "67f14984c7da791248e32bb5922583da", "1938f2cf72d54ee97e94166fa91d2a36",
    "74481e9646ed49fe0f6224301604698e", "57fca5de98a9d6d8006438d0583d8a1d", "9fecde1cefdc1cbed4763674d9575359",
    "e3040c00eb28f15366ca73cbd872e740", "7697009a6a831dfecca91c5993670f7a", "5853542321f567a005d547a4f04759bd",
    "5150d1772f50834a503e069a973fbd7c",
};

}  // namespace

TEST(SipHash, MatchesThePublished128BitVectors) {
  // Read little-endian, these two words are the key bytes 00..0f the vectors use.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string msg;
  // msg starts empty and gains byte i only after the check, so iteration i hashes exactly bytes
  // 00..(i-1), matching vector i.
  for (int i = 0; i < 64; ++i) {
    const SipHash128 h = siphash128(msg, k0, k1, 2, 4);
    EXPECT_EQ(le_bytes(h.h1) + le_bytes(h.h2), unhex(kSip128Vectors[i])) << "message length " << i;
    msg.push_back(static_cast<char>(i));
  }
  // The table's variant has fewer rounds and so other output.
  const SipHash128 a = siphash128("abc", k0, k1, 2, 4), b = siphash13_128("abc", k0, k1);
  EXPECT_NE(a.h1, b.h1);
}

TEST(PerfectHash, EveryKeyLandsOnItsOwnEntry) {
  // The sizes cover one key, five keys (still one displacement) and larger tables; the keys are
  // distinct because i * 7919 differs for each i.
  for (std::size_t n : {1u, 2u, 5u, 76u, 300u}) {
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/assets/file-" + std::to_string(i * 7919) + ".woff2");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    const PerfectHash phf = phf_build(keys);
    // One displacement per five keys, rounded up and at least one: n = 1, 2 or 5 gives 1, n = 76
    // gives (76 + 4) / 5 = 16, and n = 300 gives 60.
    EXPECT_EQ(phf.disps.size(), std::max<std::size_t>(1, (n + 4) / 5));
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // The probe must agree with the slot the builder reported for key i, and gathering the slots
      // in a set proves that no two keys share one.
      const auto idx = phf_index(keys[i], phf.hash_key, phf.disps.data(), phf.disps.size(), n);
      ASSERT_TRUE(idx);
      EXPECT_EQ(*idx, phf.slot_of[i]);
      slots.insert(*idx);
    }
    EXPECT_EQ(slots.size(), n);
  }
  const std::vector<std::string_view> dup = {"/a", "/a"};
  // Two equal keys cannot get separate slots, so the builder throws.
  EXPECT_THROW(phf_build(dup), std::invalid_argument);
  // With no displacements there is nothing to probe, so the index is empty even though three
  // entries are claimed.
  EXPECT_FALSE(phf_index("/a", 1, nullptr, 0, 3));
}

// A small table built the way the packer builds the real one.
class HandTable : public ::testing::Test {
 protected:
  // Keys and data are added in index order: 0 /index.html, 1 /app.js, 2 /splash.html, 3 /cut.txt,
  // 4 /empty.txt. The test below reads data_[2] by that position, and the index page carries the
  // style nonce placeholder so that resolution has something to replace.
  void SetUp() override {
    add("/index.html", brotli("<p nonce=\"__CORVANE_STYLE_NONCE__\">main</p>"));
    add("/app.js", brotli("console.log(1)"));
    // A stream whose second half is overwritten: the decoder reports an error.
    std::string bad = brotli(std::string(3000, 's') + "<p>splash</p>" + std::string(3000, 'z'));
    // Only bytes from the midpoint on are overwritten, so the stream starts out valid and the
    // failure comes partway through decoding.
    for (std::size_t i = bad.size() / 2; i < bad.size(); ++i) bad[i] = '\xff';
    add("/splash.html", bad);
    const std::string whole = brotli(std::string(20000, 'x') + "end");
    // Dropping the last three bytes leaves a stream that ends before the decoder finishes, unlike
    // the one above, which decodes to an error.
    add("/cut.txt", whole.substr(0, whole.size() - 3));
    add("/empty.txt", "");

    // The views keep the order of data_, so slot_of[i] applies to both keys_[i] and data_[i].
    std::vector<std::string_view> keys(keys_.begin(), keys_.end());
    const PerfectHash phf = phf_build(keys);
    disps_ = phf.disps;
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      // Each entry is written at the slot its key hashes to, not at i, because lookup goes through
      // the probe; the entries point into keys_ and data_, so those strings stay untouched after
      // SetUp.
      entries_[phf.slot_of[i]] = {keys_[i].data(), keys_[i].size(),
                                  reinterpret_cast<const unsigned char*>(data_[i].data()), data_[i].size()};
    }
    // The table holds raw pointers into disps_ and entries_, which live as long as the fixture.
    table_.assets = {phf.hash_key, disps_.data(), disps_.size(), entries_.data(), entries_.size()};
  }
  void add(std::string key, std::string data) {
    keys_.push_back(std::move(key));
    data_.push_back(std::move(data));
  }
  std::vector<std::string> keys_, data_;
  std::vector<Displacement> disps_;
  std::vector<AssetEntry> entries_;
  AssetTable table_{};
};

TEST_F(HandTable, CorruptOrShortStreamsAreAbsentAndTheNextFallbackServes) {
  std::string out(100000, '\0');
  std::size_t out_len = out.size();
  // Shows that the splash stream fails to decode on its own, so its absence asserted below comes
  // from the corruption and not from the lookup.
  ASSERT_EQ(BrotliDecoderDecompress(data_[2].size(), reinterpret_cast<const uint8_t*>(data_[2].data()), &out_len,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_ERROR);
  EXPECT_EQ(asset_get(table_, "/app.js"), "console.log(1)");
  // Entries that fail to decode, end early or are empty read as absent, just like an unknown key.
  EXPECT_FALSE(asset_get(table_, "/splash.html"));
  EXPECT_FALSE(asset_get(table_, "/cut.txt"));
  EXPECT_FALSE(asset_get(table_, "/empty.txt"));
  EXPECT_FALSE(asset_get(table_, "/nope"));

  // "/splash" would resolve to /splash.html (see the embedded cases), but that entry does not
  // decode here, so resolution moves on to /index.html.
  const auto res = resolve_asset_path(table_, "/splash", "http://ipc.localhost");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->key, "/index.html");
  // No script hashes in this table: the base policy with the nonce alone.
  const std::regex csp(
      "default-src 'self'; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline' 'nonce-([0-9a-f]{32})'; "
      "font-src 'self' data:; script-src 'self'; connect-src ipc: http://ipc\\.localhost");
  std::smatch m;
  ASSERT_TRUE(res->csp);
  // The nonce is captured from the policy so that the body can be checked against the same value.
  ASSERT_TRUE(std::regex_match(*res->csp, m, csp)) << *res->csp << "\n" << res->bytes;
  // The placeholder in the page is replaced by exactly the nonce named in style-src.
  EXPECT_EQ(res->bytes, "<p nonce=\"" + m[1].str() + "\">main</p>");
}

TEST_F(HandTable, EmptyTablesHaveNoKeys) {
  // A value-initialized table has no entries, so lookup and resolution both come back empty.
  AssetTable empty{};
  EXPECT_FALSE(asset_get(empty, "/index.html"));
  EXPECT_FALSE(resolve_asset_path(empty, "/", "http://ipc.localhost"));
  // Iteration counts all five fixture entries, including the three that do not decode, so it lists
  // keys without decompressing them.
  EXPECT_EQ(asset_iter(table_).size(), keys_.size());
  EXPECT_EQ(page_script_hashes(table_, "/index.html").size(), 0u);
}

TEST(EmbeddedAssets, PathsResolveWithTheirFallbacks) {
  const AssetTable& t = embedded_assets();
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/splash", "/splash.html", "text/html"},
      {"/splash.html", "/splash.html", "text/html"},
      {"//splash.html/", "/splash.html", "text/html"},
      {"/%73plash.html", "/splash.html", "text/html"},
      {"/index.html?x=1", "/index.html", "text/html"},
      {"/icon.svg#top", "/icon.svg", "image/svg+xml"},
      {"/assets/x.js", "/index.html", "text/html"},
      {"/index.htm", "/index.html", "text/html"},
      {"/ravizav/some-server", "/index.html", "text/html"},
  };
  // The cases show the normalization: query and fragment are dropped, percent escapes are decoded,
  // repeated and trailing slashes collapse, an empty or bare path maps to /index.html, an
  // extensionless name gains .html, and a path not in the table falls back to /index.html.
  for (const auto& c : cases) {
    const auto res = resolve_asset_path(t, c.path, "http://ipc.localhost");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->key, c.key) << c.path;
    EXPECT_EQ(res->mime, c.mime) << c.path;
    // Only HTML pages get a policy, so the presence of csp is tied to the resolved key's
    // extension.
    EXPECT_EQ(res->csp.has_value(), std::string_view(c.key).ends_with(".html")) << c.path;
  }
  const auto logo = resolve_asset_path(t, "/logo.svg", "http://ipc.localhost");
  ASSERT_TRUE(logo);
  EXPECT_FALSE(logo->csp);
  // A non-HTML asset comes back with its decoded content and no policy.
  EXPECT_NE(logo->bytes.find("<svg"), std::string::npos);
}

TEST(EmbeddedAssets, AKeyNotInTheTableIsAbsentThoughItsProbeLandsOnAnEntry) {
  const AssetTable& t = embedded_assets();
  // The probe maps any key to some in-range slot, here one that belongs to a different key.
  const auto idx = phf_index("/index.htm", t.assets.hash_key, t.assets.disps, t.assets.n_disps, t.assets.n_entries);
  ASSERT_TRUE(idx);
  EXPECT_LT(*idx, t.assets.n_entries);
  // Lookup therefore has to compare the stored key: a near miss and a key without its leading
  // slash are absent, while the exact key is found.
  EXPECT_FALSE(asset_get(t, "/index.htm"));
  EXPECT_FALSE(asset_get(t, "index.html"));
  EXPECT_TRUE(asset_get(t, "/index.html"));
}

TEST(EmbeddedAssets, TableHoldsTheWebBuildExactly) {
  namespace fs = std::filesystem;
  // CORVANE_BINARY_DIR comes from the build; the test treats web-dist under it as the web build
  // that the table must mirror.
  const fs::path dist = fs::path(CORVANE_BINARY_DIR) / "web-dist";
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // A key is "/" plus the path relative to dist with forward slashes, the form that table keys
    // take.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const AssetRef& a : asset_iter(embedded_assets())) {
    in_table.insert(std::string(a.key));
    const auto bytes = asset_get(embedded_assets(), a.key);
    ASSERT_TRUE(bytes) << a.key;
    // Each decoded entry must equal its file byte for byte; substr(1) drops the leading slash to
    // form the relative path.
    EXPECT_EQ(*bytes, test::read_text(dist / std::string(a.key.substr(1)))) << a.key;
  }
  // Set equality catches both table keys without a file and files absent from the table.
  EXPECT_EQ(in_table, on_disk);
  // The named pages and images are also checked one by one, so an empty build cannot pass on set
  // equality alone.
  for (const char* k : {"/index.html", "/splash.html", "/icon.svg", "/logo.svg", "/scene.svg"}) {
    EXPECT_TRUE(in_table.count(k)) << k;
  }
}

namespace {

// The src of the page's module script and the text of its inline scripts.
std::string app_script_src(const std::string& html) {
  std::smatch m;
  // Matches the module script tag exactly as written in the built page; on no match the test fails
  // and the capture is empty.
  EXPECT_TRUE(std::regex_search(html, m, std::regex("<script type=\"module\" crossorigin src=\"([^\"]+)\"></script>")));
  return m[1].str();
}

std::string inline_script(const std::string& html) {
  const auto open = html.find("<script>");
  const auto close = html.find("</script>", open);
  EXPECT_NE(open, std::string::npos);
  // 8 is the length of "<script>", so the result starts just after the opening tag and runs to the
  // first closing tag after it.
  return html.substr(open + 8, close - open - 8);
}

std::string nonce_of(const std::string& html) {
  std::smatch m;
  // Only the first nonced style tag is read, and the nonce must be 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_search(html, m, std::regex("<style nonce=\"([0-9a-f]{32})\">")));
  return m[1].str();
}

// script_hashes is appended right after 'self', so callers pass each hash with a leading space,
// and an empty string gives the base policy.
std::string expected_csp(const std::string& nonce, const std::string& script_hashes) {
  return "default-src 'self'; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
         "'; font-src 'self' data:; script-src 'self'" + script_hashes + "; connect-src ipc: http://ipc.localhost";
}

}  // namespace

TEST(EmbeddedAssets, PagesCarryTheirPolicyWithHashesAndAFreshNonce) {
  const AssetTable& t = embedded_assets();
  // asset_get returns the page as stored, placeholder included; the module script it names is
  // looked up in the same table, and that script's hash is what script-src must list.
  const std::string raw_index = *asset_get(t, "/index.html");
  const std::string app = *asset_get(t, app_script_src(raw_index));
  const std::string app_hash = sha256_source(app);

  const auto index = resolve_asset_path(t, "/", "http://ipc.localhost");
  ASSERT_TRUE(index && index->csp);
  EXPECT_EQ(index->bytes.find(kStyleNoncePlaceholder), std::string::npos);
  const std::string n1 = nonce_of(index->bytes);
  // The index page's policy lists only the app script's hash after 'self'.
  EXPECT_EQ(*index->csp, expected_csp(n1, " " + app_hash));
  EXPECT_NE(index->bytes.find("<style nonce=\"" + n1 + "\">html,body{background:#050D10;margin:0}</style>"),
            std::string::npos);

  const auto again = resolve_asset_path(t, "/index.html", "http://ipc.localhost");
  ASSERT_TRUE(again);
  // A second resolution of the same page yields a different nonce, so the nonce is made per
  // response, not per table.
  EXPECT_NE(nonce_of(again->bytes), n1);

  // The splash page: its inline script's hash, taken from the page as built.
  const std::string raw_splash = *asset_get(t, "/splash.html");
  // The splash hash covers the inline script text exactly as built, between its tags.
  const std::string splash_hash = sha256_source(inline_script(raw_splash));
  const auto splash = resolve_asset_path(t, "/splash.html", "http://ipc.localhost:1234");
  ASSERT_TRUE(splash && splash->csp);
  // Counting placeholders in the raw page proves there was something to replace; the check after
  // resolution then shows that none remain.
  std::size_t placeholders = 0;
  for (auto p = raw_splash.find(kStyleNoncePlaceholder); p != std::string::npos;
       p = raw_splash.find(kStyleNoncePlaceholder, p + 1)) {
    ++placeholders;
  }
  EXPECT_GE(placeholders, 1u);
  EXPECT_EQ(splash->bytes.find(kStyleNoncePlaceholder), std::string::npos);
  const std::string n2 = nonce_of(splash->bytes);
  // The splash policy lists the app hash first and its own inline script's hash second.
  std::string want = expected_csp(n2, " " + app_hash + " " + splash_hash);
  // The origin ends the policy, so replacing its last 20 characters, the length of the default
  // origin, swaps in the origin with a port that this call passed.
  want.replace(want.size() - std::string_view("http://ipc.localhost").size(), std::string::npos,
               "http://ipc.localhost:1234");
  EXPECT_EQ(*splash->csp, want);

  const auto hashes = page_script_hashes(t, "/splash.html");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].source, app_hash);
  EXPECT_EQ(hashes[1].source, splash_hash);
  // 53 = 8 characters of "'sha256-" + 44 base64 characters + 1 closing quote.
  EXPECT_EQ(hashes[1].source.size(), 53u);
  // Other pages, including an HTML path not in the table, get only the app hash.
  EXPECT_EQ(page_script_hashes(t, "/index.html").size(), 1u);
  EXPECT_EQ(page_script_hashes(t, "/other.html").size(), 1u);
}

TEST(EmbeddedAssets, IconIsThe128PixelPng) {
  const std::string_view png = icon_png_128();
  ASSERT_GT(png.size(), 24u);
  // The standard 8-byte PNG signature.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  // After the signature come the IHDR chunk's 4-byte length and 4-byte type, so the width is the
  // big-endian word at 16 and the height the one at 20; a size over 24 makes both readable.
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
}
