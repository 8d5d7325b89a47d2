// Build-time packer of the embedded front-end: turns the web build's output
// folder into a C++ source holding every file Brotli-compressed in a perfect
// hash table, the script hashes of the pages' policies, and the program icon.
//
//   asset_packer <dist folder> <icon png> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/siphash.hpp"

namespace fs = std::filesystem;
using corvane::PerfectHash;
using corvane::phf_build;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &md_len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 failed");
  }
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(md_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Script {
  bool external = false;
  std::string src;      // external: the src attribute
  std::string content;  // inline: the text between the tags
};

// The value of one attribute inside an opening tag's text, if present.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  const std::string low = lower(tag);
  while (i < tag.size()) {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' && tag[i] != '/') ++i;
    const std::string attr = low.substr(name_start, i - name_start);
    std::string value;
    bool has_value = false;
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    if (i < tag.size() && tag[i] == '=') {
      has_value = true;
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const std::size_t end = tag.find(q, i);
        value = std::string(tag.substr(i, end - i));
        i = end == std::string_view::npos ? tag.size() : end + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        value = std::string(tag.substr(start, i - start));
      }
    }
    if (attr == name) return has_value ? value : std::string();
    if (attr.empty() && !has_value) ++i;
  }
  return std::nullopt;
}

std::vector<Script> scripts_of(const std::string& html) {
  std::vector<Script> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  for (;;) {
    pos = low.find("<script", pos);
    if (pos == std::string::npos) break;
    const std::size_t after = pos + 7;
    if (after < low.size() && !std::isspace(static_cast<unsigned char>(low[after])) && low[after] != '>' &&
        low[after] != '/') {
      pos = after;
      continue;
    }
    // The opening tag ends at the first '>' outside a quoted value.
    std::size_t i = after;
    char quote = 0;
    for (; i < html.size(); ++i) {
      if (quote) {
        if (html[i] == quote) quote = 0;
      } else if (html[i] == '"' || html[i] == '\'') {
        quote = html[i];
      } else if (html[i] == '>') {
        break;
      }
    }
    if (i >= html.size()) throw std::runtime_error("unterminated <script> tag");
    const std::string_view tag(html.data() + after, i - after);
    const std::size_t body = i + 1;
    const std::size_t close = low.find("</script", body);
    if (close == std::string::npos) throw std::runtime_error("<script> without </script>");
    Script s;
    if (auto src = attribute(tag, "src")) {
      s.external = true;
      s.src = *src;
    } else {
      s.content = html.substr(body, close - body);
    }
    out.push_back(std::move(s));
    pos = close + 8;
  }
  return out;
}

std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(8) const unsigned char " << name << "[" << std::max<std::size_t>(bytes.size(), 1) << "] = {";
  if (bytes.empty()) out << "0";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 40 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  out << "};\n";
}

struct File {
  std::string key;
  std::string data;
  std::string compressed;
};

int run(const fs::path& dist, const fs::path& icon, const fs::path& output) {
  if (!fs::is_directory(dist)) throw std::runtime_error("no web build at " + dist.string());
  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(e.path(), dist).generic_string();
    f.data = read_all(e.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  std::map<std::string, const File*> by_key;
  for (File& f : files) {
    f.compressed = brotli(f.data);
    by_key[f.key] = &f;
  }
  if (!by_key.count("/index.html")) throw std::runtime_error("the web build has no index.html");

  // Script hashes: external scripts of the pages go into the global list, each
  // page's inline scripts into its own entry of the page map.
  std::set<std::string> global_seen;
  std::vector<std::string> global;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const File& f : files) {
    if (f.key.size() < 5 || f.key.substr(f.key.size() - 5) != ".html") continue;
    std::vector<std::string> inline_hashes;
    for (const Script& s : scripts_of(f.data)) {
      if (!s.external) {
        inline_hashes.push_back(sha256_source(s.content));
        continue;
      }
      if (s.src.empty() || s.src[0] != '/' || s.src.rfind("//", 0) == 0) continue;  // not one of ours
      const std::string src_key = s.src.substr(0, s.src.find_first_of("?#"));
      const auto it = by_key.find(src_key);
      if (it == by_key.end()) throw std::runtime_error(f.key + " loads " + s.src + ", which the build lacks");
      const std::string h = sha256_source(it->second->data);
      if (global_seen.insert(h).second) global.push_back(h);
    }
    pages.emplace_back(f.key, std::move(inline_hashes));
  }

  std::vector<std::string_view> asset_keys;
  for (const File& f : files) asset_keys.push_back(f.key);
  const PerfectHash asset_phf = phf_build(asset_keys);
  std::vector<std::string_view> page_keys;
  for (const auto& p : pages) page_keys.push_back(p.first);
  const PerfectHash page_phf = phf_build(page_keys);

  std::ostringstream out;
  out << "// Generated by asset_packer from the web build. Do not edit.\n"
         "#include \"context/assets.hpp\"\n\nnamespace corvane {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].data.size() << " bytes\n";
    write_bytes(out, "d" + std::to_string(i), files[i].compressed);
  }
  std::vector<std::size_t> asset_at(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) asset_at[asset_phf.slot_of[i]] = i;
  out << "\nconst AssetEntry entries[" << files.size() << "] = {\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const File& f = files[asset_at[slot]];
    out << "  {" << literal(f.key) << ", " << f.key.size() << ", d" << asset_at[slot] << ", " << f.compressed.size()
        << "},\n";
  }
  out << "};\n";
  auto write_disps = [&out](const std::string& name, const PerfectHash& phf) {
    out << "const Displacement " << name << "[" << phf.disps.size() << "] = {";
    for (const auto& d : phf.disps) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    out << "};\n";
  };
  write_disps("asset_disps", asset_phf);

  out << "\nconst ScriptHash global_hashes[" << std::max<std::size_t>(global.size(), 1) << "] = {";
  for (const auto& h : global) out << "\n  {ScriptHashKind::Script, " << literal(h) << "},";
  out << "};\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].second.empty()) continue;
    out << "const ScriptHash page_hashes" << i << "[" << pages[i].second.size() << "] = {";
    for (const auto& h : pages[i].second) out << "\n  {ScriptHashKind::Script, " << literal(h) << "},";
    out << "};\n";
  }
  std::vector<std::size_t> page_at(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) page_at[page_phf.slot_of[i]] = i;
  out << "const PageHashes pages[" << pages.size() << "] = {\n";
  for (std::size_t slot = 0; slot < pages.size(); ++slot) {
    const auto& [key, hashes] = pages[page_at[slot]];
    out << "  {" << literal(key) << ", " << key.size() << ", "
        << (hashes.empty() ? std::string("nullptr") : "page_hashes" + std::to_string(page_at[slot])) << ", "
        << hashes.size() << "},\n";
  }
  out << "};\n";
  write_disps("page_disps", page_phf);

  out << "\nconst AssetTable table{\n"
      << "  {" << asset_phf.hash_key << "ull, asset_disps, " << asset_phf.disps.size() << ", entries, " << files.size()
      << "},\n"
      << "  global_hashes, " << global.size() << ",\n"
      << "  {" << page_phf.hash_key << "ull, page_disps, " << page_phf.disps.size() << ", pages, " << pages.size()
      << "},\n};\n\n";
  const std::string icon_bytes = read_all(icon);
  write_bytes(out, "icon_png", icon_bytes);
  out << "\n}  // namespace\n\n"
         "const AssetTable& embedded_assets() { return table; }\n\n"
         "std::string_view icon_png_128() {\n"
         "  return {reinterpret_cast<const char*>(icon_png), "
      << icon_bytes.size()
      << "};\n}\n\n"
         "}  // namespace corvane\n";

  // Written beside the target and renamed, so a failed run leaves no half file.
  const fs::path tmp = output.string() + ".tmp";
  fs::create_directories(output.parent_path());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, output);

  std::size_t total = 0, packed = 0;
  for (const File& f : files) {
    total += f.data.size();
    packed += f.compressed.size();
  }
  std::cout << "asset_packer: " << files.size() << " files, " << total << " bytes, " << packed << " compressed; "
            << global.size() << " global script hash(es), " << pages.size() << " pages\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_packer <dist folder> <icon png> <output .cpp>\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "asset_packer: " << e.what() << "\n";
    return 1;
  }
}
