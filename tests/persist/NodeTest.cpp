// The JSON node: leaves, arrays, the writer and the required-field check.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "Probe.h"

namespace {

using probe::Text;
using probe::TNode;
using probe::TRoot;

// A node that counts its destructions.
class TTracked : public TNode {
 public:
  using TNode::TNode;
  ~TTracked() override { ++Destroyed; }
  static int Destroyed;
};
int TTracked::Destroyed = 0;

TEST(Node, EmptyContainersAndPunctuation) {
  TRoot root;
  EXPECT_EQ(Text(root), "{}");
  root.AddObj<TNode>("o", "TNode");
  root.AddArrayIt<TNode>("a", "TNode");
  root.DelArrayIt("a", 0);  // leaves no array at all
  EXPECT_FALSE(root.Has("a"));
  TNode* array = root.AddObj<TNode>("arr", "TNode");
  array->Set("x", 1);
  EXPECT_EQ(Text(root), "{\"arr\": {\"x\": 1}, \"o\": {}}");

  TRoot withEmptyArray;
  withEmptyArray.AddArrayIt<TNode>("e", "TNode");
  withEmptyArray.GetObj<TNode>("e")->DelObj("0", true);
  EXPECT_EQ(Text(withEmptyArray), "{\"e\": []}");
}

TEST(Node, KeysInByteOrder) {
  TRoot root;
  for (const char* key : {"b", "a_b", "ab", "a", "Z", "trap", "options", "cmd", "\xC3\xA9"})
    root.Set(key, 1);
  EXPECT_EQ(Text(root),
            "{\"Z\": 1, \"a\": 1, \"a_b\": 1, \"ab\": 1, \"b\": 1, \"cmd\": 1, \"options\": 1, "
            "\"trap\": 1, \"\xC3\xA9\": 1}");
}

TEST(Node, LeavesAreWrittenVerbatim) {
  TRoot root;
  root.Set("s", std::string("a\\\"b"));
  root.Set("n", -17);
  root.Set("z", 0);
  EXPECT_EQ(Text(root), "{\"n\": -17, \"s\": \"a\\\"b\", \"z\": 0}");
  root.Set("m", INT_MIN);
  std::string m;
  root.Get("m", m);
  EXPECT_EQ(m, "-2147483648");
}

TEST(Node, ArraysInIndexOrder) {
  // Up to ten elements the keys' byte order is their index order; beyond,
  // "10" sorts before "2" in the map and the writer orders them.
  for (int n : {1, 2, 10, 11, 12, 101}) {
    TRoot root;
    for (int i = 0; i < n; ++i) root.AddArrayIt<TNode>("t", "TNode")->Set("i", i);
    std::string expected = "{\"t\": [";
    for (int i = 0; i < n; ++i)
      expected += (i ? ", {\"i\": " : "{\"i\": ") + std::to_string(i) + "}";
    EXPECT_EQ(Text(root), expected + "]}") << n;
    EXPECT_EQ(root.ArraySize("t"), n);
  }
}

// Nodes are built, destroyed and built again on other threads than the one
// that made them, more of them than any thread keeps for reuse; the sanitizer
// build finds what is freed twice, used after its free or never freed.
TEST(Node, TreesMovedBetweenThreads) {
  auto build = [](TRoot& ARoot) {
    for (int i = 0; i < 3000; ++i)
      ARoot.AddArrayIt<TNode>("a", "TNode")->Set("k", "v" + std::to_string(i));
  };
  auto* first = new TRoot();
  std::thread([&] { build(*first); }).join();
  std::string text;
  std::thread([&] {
    text = Text(*first);
    delete first;
    TRoot second;
    build(second);
    EXPECT_EQ(Text(second), text);
  }).join();
  TRoot third;
  build(third);
  EXPECT_EQ(Text(third), text);
}

TEST(Node, SetReplacesAndDestroysTheOldSubtree) {
  TRoot root;
  TTracked::Destroyed = 0;
  TTracked* old = root.AddObj<TTracked>("k", "TTracked");
  old->AddObj<TTracked>("inner", "TTracked");
  root.Set("k", 5);
  EXPECT_EQ(TTracked::Destroyed, 2);
  EXPECT_EQ(Text(root), "{\"k\": 5}");
}

TEST(Node, PointerAndLengthSet) {
  TRoot root;
  const char bytes[] = {'a', 'b', 'c', 'd'};  // no NUL
  root.Set("x", bytes, 3);
  root.Set("y", "ab\0cd", 5);
  root.Set("z", bytes, 0);
  std::string x, y, z;
  root.Get("x", x);
  root.Get("y", y);
  root.Get("z", z);
  EXPECT_EQ(x, "abc");
  EXPECT_EQ(y, "ab");
  EXPECT_EQ(z, "");
  EXPECT_EQ(Text(root), "{\"x\": \"abc\", \"y\": \"ab\", \"z\": \"\"}");
}

TEST(Node, IntegerGet) {
  struct Case {
    const char* text;
    int expected;  // 99 marks "unchanged"
  } cases[] = {
      {" 42", 42},         {"+5", 5},      {"0x10", 0},  {"12abc", 12},
      {"5.9", 5},          {"-2147483648", INT_MIN},     {"2147483647", INT_MAX},
      {"abc", 99},         {"true", 99},   {"-", 99},    {"2147483648", 99},
      {"-2147483649", 99}, {"99999999999999999999", 99}, {"", 0},
      {"  ", 99},          {"+-1", 99},    {"\t\n-7 ", -7},
  };
  for (const Case& c : cases) {
    TRoot root;
    root.Set("v", std::string(c.text));
    int value = 99;
    root.Get("v", value);
    EXPECT_EQ(value, c.expected) << "text '" << c.text << "'";
  }
  TRoot empty;
  int value = 99;
  empty.Get("absent", value);
  EXPECT_EQ(value, 0);
  std::string text = "x";
  empty.Get("absent", text);
  EXPECT_EQ(text, "");
}

// Builds an array "a" of n elements, element i holding "i" = i.
void Fill(TRoot& ARoot, int n) {
  for (int i = 0; i < n; ++i) ARoot.AddArrayIt<TNode>("a", "TNode")->Set("i", i);
}

// Element values in key order "0", "1", ... as text, e.g. "1,2".
std::string Elements(TRoot& ARoot) {
  std::string out;
  for (int i = 0; i < ARoot.ArraySize("a"); ++i) {
    TNode* item = ARoot.GetArrayIt<TNode>("a", i);
    if (!item) return out + "<gap>";
    EXPECT_EQ(item->key(), std::to_string(i));
    int v = -1;
    item->Get("i", v);
    out += (i ? "," : "") + std::to_string(v);
  }
  return out;
}

TEST(Node, DelArrayIt) {
  struct Case {
    int size, index;
    const char* left;  // nullptr: the array member is gone
  } cases[] = {
      {3, 0, "1,2"}, {3, 1, "0,2"}, {3, 2, "0,1"},  {3, 5, "0,1,2"},
      {3, -1, "0,1,2"}, {1, 0, nullptr}, {12, 0, "1,2,3,4,5,6,7,8,9,10,11"},
  };
  for (const Case& c : cases) {
    TRoot root;
    Fill(root, c.size);
    root.DelArrayIt("a", c.index);
    if (!c.left) {
      EXPECT_FALSE(root.Has("a"));
      EXPECT_EQ(root.ArraySize("a"), 0);
    } else {
      EXPECT_EQ(Elements(root), c.left) << c.size << " at " << c.index;
    }
  }
  TRoot none;
  none.DelArrayIt("a", 0);  // absent: nothing happens
  EXPECT_EQ(Text(none), "{}");

  // An array member with no elements goes at any index.
  TRoot empty;
  Fill(empty, 1);
  empty.GetObj<TNode>("a")->DelObj("0", true);
  ASSERT_TRUE(empty.Has("a"));
  empty.DelArrayIt("a", -1);
  EXPECT_FALSE(empty.Has("a"));
}

TEST(Node, AddArrayItAfterRemovalKeepsKeysDense) {
  TRoot root;
  Fill(root, 3);
  root.DelArrayIt("a", 1);
  root.AddArrayIt<TNode>("a", "TNode")->Set("i", 7);
  EXPECT_EQ(Elements(root), "0,2,7");
  EXPECT_EQ(root.GetArrayIt<TNode>("a", -1), nullptr);
  EXPECT_EQ(root.GetArrayIt<TNode>("a", 3), nullptr);
  EXPECT_EQ(root.GetArrayIt<TNode>("b", 0), nullptr);
}

TEST(Node, DelObjWithoutFreeHandsTheChildOver) {
  TRoot root;
  TNode* child = root.AddObj<TNode>("c", "TNode");
  EXPECT_EQ(root.AddObj<TNode>("c", "other"), child);  // existing child
  root.DelObj("c", false);
  EXPECT_FALSE(root.Has("c"));
  EXPECT_EQ(root.GetObj<TNode>("c"), nullptr);
  delete child;
  root.DelObj("c", true);  // absent: nothing happens
}

}  // namespace
