// The YAML writer's fast engine must write exactly what libyaml's emitter
// writes. Random documents over scalars chosen to hit every layout and
// quoting rule are written by both engines and compared.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/yaml_writer.h"
#include "schematic/netlist.h"

using pl_netlist::YamlWriter;

namespace {

// Pieces that steer the emitter's scalar analysis: indicators at the start
// and inside, blanks and breaks at either end, non-printable and 4-byte
// characters, a BOM, quotes, keywords and numbers that force quoting.
// clang-format off
const std::vector<std::string> kPieces = {
    "a", "mmi1x2", "o1", "x,y", " ", "  ", "-", "- ", "--", "---", "...", "?", "? ", ":", ": ",
    "a:", "x]:", "a:b", "#", " #", "a#b", ",", "[", "]", "{", "}", "&", "*", "!", "|", ">", "'",
    "\"", "%", "@", "`", "\\", "\n", "\n\n", "\r", "\t", "\x01", "\x7f", "\xC2\x85",
    "\xC2\xA0", "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC",
    "\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "true", "null",
    "1", "1.5", "0x1F", "~", "yes", "<<", "=", "",
};
// clang-format on

struct Node {
  enum Kind { Map, Seq, Str, Int, Float, Bool, Null } kind;
  std::string text;
  std::vector<std::string> keys;  // a Map's keys, one per item
  std::vector<Node> items;        // a Seq's items or a Map's values
};

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  std::string text() {
    std::string s;
    size_t parts = pick(4);
    for (size_t i = 0; i < parts; ++i) s += kPieces[pick(kPieces.size())];
    if (pick(40) == 0) s = std::string(100 + pick(60), 'k') + s;  // long: complex keys
    if (pick(30) == 0) s += std::string(90, ' ') + "w";           // past 80 columns
    return s;
  }

  Node node(int depth) {
    size_t k = pick(depth > 3 ? 5 : 9);
    if (k >= 7) {
      Node n{Node::Map, {}, {}, {}};
      for (size_t i = pick(4); i > 0; --i) {
        n.keys.push_back(text());  // before the value: the same document on every compiler
        n.items.push_back(node(depth + 1));
      }
      return n;
    }
    if (k >= 5) {
      Node n{Node::Seq, {}, {}, {}};
      for (size_t i = pick(4); i > 0; --i) n.items.push_back(node(depth + 1));
      return n;
    }
    static const Node::Kind kinds[] = {Node::Str, Node::Str, Node::Int, Node::Float, Node::Bool};
    Node::Kind kind = pick(6) == 0 ? Node::Null : kinds[k];
    return Node{kind, text(), {}, {}};
  }

  size_t pick(size_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  std::mt19937 rng_;
};

void emit(const Node& n, YamlWriter& w) {
  switch (n.kind) {
    case Node::Map:
      w.begin_map();
      for (size_t i = 0; i < n.keys.size(); ++i) {
        w.key(n.keys[i]);
        emit(n.items[i], w);
      }
      w.end_map();
      break;
    case Node::Seq:
      w.begin_seq();
      for (const Node& x : n.items) emit(x, w);
      w.end_seq();
      break;
    case Node::Str:
      w.str(n.text);
      break;
    case Node::Int:
      w.i64(-static_cast<int64_t>(n.text.size()));
      break;
    case Node::Float:
      w.f64(static_cast<double>(n.text.size()) / 8);
      break;
    case Node::Bool:
      w.boolean(n.text.size() % 2 == 0);
      break;
    case Node::Null:
      w.null();
      break;
  }
}

}  // namespace

TEST(YamlWriterFast, WritesWhatTheEmitterWrites) {
  Gen gen(2024);
  size_t fast_handled = 0, total = 0;
  for (int round = 0; round < 20000; ++round) {
    Node root = gen.node(0);
    if (root.kind != Node::Map && root.kind != Node::Seq) continue;
    ++total;
    std::string expected, expected_error;
    YamlWriter emitter;
    emit(root, emitter);
    ASSERT_TRUE(emitter.finish(expected, expected_error)) << expected_error;

    std::string fast_out, fast_error;
    YamlWriter fast(YamlWriter::Engine::fast);
    emit(root, fast);
    if (fast.finish(fast_out, fast_error)) {
      ++fast_handled;
      ASSERT_EQ(fast_out, expected) << "round " << round;
    } else {
      ASSERT_TRUE(fast.needs_emitter()) << fast_error;
    }
    std::string combined, combined_error;
    ASSERT_TRUE(
        pl_netlist::write_yaml([&](YamlWriter& w) { emit(root, w); }, combined, combined_error));
    ASSERT_EQ(combined, expected);
  }
  // Most documents must take the fast path, or this test proves little.
  EXPECT_GT(fast_handled * 10, total * 6) << fast_handled << " of " << total;
}

TEST(YamlWriterFast, ScalarRootsAndMultilineQuotesGoToTheEmitter) {
  YamlWriter scalar_root(YamlWriter::Engine::fast);
  scalar_root.str("x");
  std::string out, error;
  EXPECT_FALSE(scalar_root.finish(out, error));
  EXPECT_TRUE(scalar_root.needs_emitter());
  std::string text;
  ASSERT_TRUE(pl_netlist::write_yaml([](YamlWriter& w) { w.str("x"); }, text, error));
  EXPECT_EQ(text, "x\n");
  ASSERT_TRUE(pl_netlist::write_yaml(
      [](YamlWriter& w) {
        w.begin_map();
        w.key("k");
        w.str("two\nlines");
        w.end_map();
      },
      text, error));
  EXPECT_EQ(pl_netlist::value_from_yaml(text).value().as_map().find("k")->as_string(),
            "two\nlines");
  YamlWriter bad(YamlWriter::Engine::fast);
  bad.begin_seq();
  bad.str("\xff");
  bad.end_seq();
  EXPECT_FALSE(bad.finish(out, error));
  EXPECT_FALSE(bad.needs_emitter());
  EXPECT_EQ(error, "invalid UTF-8 in text");
}
