/*
 * Checks the sorting writer against the tree route: the same random calls go to a SortedTextWriter
 * and a TreeWriter, and the text of the first must equal the printed tree of the second.
 * write_random() draws each value once and Both passes it to the two writers, so they cannot drift
 * apart. A second test fixes the exact text of a small nested record.
 */
#include "platform/json/sorted_text_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/json/print.h"
#include "platform/json/tree_writer.h"

namespace tavrilen::json {
namespace {

// Writes one random value to both writers at once, so their outputs can be compared.
template <class A, class B>
class Both {
public:
    Both(A& a, B& b) : a_(a), b_(b) {}
    void begin_object() { a_.begin_object(); b_.begin_object(); }
    void end_object() { a_.end_object(); b_.end_object(); }
    void begin_array() { a_.begin_array(); b_.begin_array(); }
    void end_array() { a_.end_array(); b_.end_array(); }
    void key(std::string_view k) { a_.key(k); b_.key(k); }
    void string(std::string_view s) { a_.string(s); b_.string(s); }
    void boolean(bool v) { a_.boolean(v); b_.boolean(v); }
    void null() { a_.null(); b_.null(); }
    void u64(std::uint64_t v) { a_.u64(v); b_.u64(v); }
    void i64(std::int64_t v) { a_.i64(v); b_.i64(v); }
    void f64(double v) { a_.f64(v); b_.f64(v); }
    void f32(float v) { a_.f32(v); b_.f32(v); }
    void value(const Value& v) { a_.value(v); b_.value(v); }

private:
    A& a_;
    B& b_;
};

// Chosen to strain the ordering: an empty key, keys that are prefixes of others, upper case,
// non-ASCII bytes and characters that need escaping. "a\x01" sorts before "a0" by raw bytes, but
// its escaped form starts with a backslash after the `a` and would sort after it.
const char* const kKeys[] = {"b", "a", "ab", "", "Z", "\xC3\xA9", "a\x01", "a0", "key", "k\"ey", "z"};

template <class W>
void write_random(W& w, std::mt19937& rng, int depth)
{
    // Beyond depth 4 the two container cases drop out, so the recursion ends with at most five
    // containers begun here inside one another.
    const int what = static_cast<int>(rng() % (depth > 4 ? 9 : 11));
    switch (what) {
    case 0: w.string(kKeys[rng() % std::size(kKeys)]); break;
    case 1: w.boolean(rng() % 2 == 0); break;
    case 2: w.null(); break;
    case 3: w.u64(rng()); break;
    // Gives -499 to 500, covering both signs and zero.
    case 4: w.i64(-static_cast<std::int64_t>(rng() % 1000) + 500); break;
    // Scales by 2 to the power -60 to 19, which mixes tiny fractions with large whole numbers.
    case 5: w.f64(std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 60)); break;
    case 6: w.f32(static_cast<float>(rng() % 1000) / 10.0F); break;
    // Both writers have to turn these into null.
    case 7: w.f64(rng() % 2 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity()); break;
    // A ready-made tree, filled with y before x, has to come out the same when embedded in text
    // and when copied into a tree.
    case 8: {
        Value v;
        put_f32_field(v, "y", 0.1F);
        put_str_field(v, "x", "tree");
        w.value(v);
        break;
    }
    case 9: {
        w.begin_array();
        const int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) write_random(w, rng, depth + 1);
        w.end_array();
        break;
    }
    default: {
        w.begin_object();
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            w.key(kKeys[rng() % std::size(kKeys)]);  // repeats happen: the last one counts
            write_random(w, rng, depth + 1);
        }
        w.end_object();
        break;
    }
    }
}

TEST(SortedTextWriter, SameTextAsTheTreePrinted)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        // Text already in the buffer shows that sorting, which cuts the string back, leaves what
        // came before the value untouched.
        std::string text = "prefix ";
        Value tree;
        SortedTextWriter sorted(text);
        TreeWriter tw(tree);
        Both both(sorted, tw);
        write_random(both, rng, 0);
        ASSERT_TRUE(sorted.is_complete());
        ASSERT_EQ(text, "prefix " + to_compact_text(tree));
    }
}

TEST(SortedTextWriter, RecordsComeOutSorted)
{
    std::string text;
    SortedTextWriter w(text);
    w.begin_object();
    w.str_field("source", "Guide");
    w.f32_field("gain_db", 0.8F);
    w.key("routes");
    w.begin_array();
    w.begin_object();
    // The inner object is sorted at its own end and later moves as a finished piece when the outer
    // one puts `routes` between `gain_db` and `source`.
    w.u64_field("z", 1);
    w.u64_field("a", 2);
    w.end_object();
    w.end_array();
    w.end_object();
    EXPECT_EQ(text, R"({"gain_db":0.800000011920929,"routes":[{"a":2,"z":1}],"source":"Guide"})");
}

}  // namespace
}  // namespace tavrilen::json
