// libFuzzer target for the NBT reader: any input either fails with a message
// or reads into a tree that the writer turns into bytes the reader reads back
// to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nbt/nbt.hpp"

namespace {

using namespace corvane;

// Strings longer than the format allows after re-encoding are cut by the
// writer, so the tree may legitimately change; those trees are not compared.
bool fits(const Tag& t) {
  if (const std::string* s = t.as_string()) return encode_modified_utf8(*s).size() <= 0xFFFF;
  if (const NbtList* l = t.as_list()) {
    for (const Tag& i : l->items)
      if (!fits(i)) return false;
  }
  if (const NbtCompound* c = t.as_compound()) {
    for (const NbtMember& m : c->members)
      if (encode_modified_utf8(m.name).size() > 0xFFFF || !fits(m.value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  NbtCursor cursor(input);
  auto root = read_nbt_named(cursor);
  if (!root) {
    const std::string& e = root.error();
    if (e != "truncated NBT" && e != "negative length" && e != "NBT too deep" && e != "non-empty list of End tags" &&
        e.rfind("unknown NBT tag ", 0) != 0)
      std::abort();
    return 0;
  }
  std::string out;
  write_nbt_named(out, *root);
  NbtCursor again(out);
  auto back = read_nbt_named(again);
  if (!back) std::abort();
  if (again.remaining() != 0) std::abort();
  if (fits(root->tag) && encode_modified_utf8(root->name).size() <= 0xFFFF) {
    if (!(back->tag == root->tag) || back->name != root->name) std::abort();
    std::string out2;
    write_nbt_named(out2, *back);
    if (out2 != out) std::abort();
  }
  return 0;
}
