/*
 * Builds a loadable speech model in memory for tests and can write it to disk. The generator runs
 * one `Writer` through the file in order: header, mel filter table, word list, then tensor
 * records. The writer appends everything to a single byte string and notes the offset at which
 * each tensor record begins, so that tests can cut or damage the file at a known place. All random
 * weights come from one generator seeded once, so changing the order or shape of a random tensor
 * changes every random value after it.
 */
#include "library/speech/whisper/testing/tiny_model.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace tavrilen::library::testing {

namespace {

constexpr std::int32_t kVocab = 51865;  // multilingual: the special token ids are fixed
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 80;

class Writer {
public:
    Writer(std::int32_t width, unsigned seed) : width_(width), rng_(seed) {}

    // Numbers go out as their raw four bytes in the machine's own byte order.
    void i32(std::int32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
    void f32(float v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
    void bytes(const std::string& s) { out_ += s; }
    [[nodiscard]] std::size_t size() const { return out_.size(); }
    // Hands the bytes over and leaves the writer's string moved from, so it must be the last use
    // of the output. The record offsets are taken separately.
    [[nodiscard]] std::string take() { return std::move(out_); }
    std::vector<std::size_t> records;

    enum class Fill { random, one, zero };

    /** A tensor of 32-bit floats, or of 16-bit floats for the weight matrices and convolutions
        (the model's type 1, "mostly 16-bit").  */
    void tensor(const std::string& name, std::vector<std::int32_t> ne, Fill fill = Fill::random)
    {
        // Only random tensors with two or more dimensions are stored in 16 bits. The convolution
        // biases are two-dimensional but zero-filled, so they stay 32-bit, as do the positional
        // embeddings.
        const bool half = fill == Fill::random && ne.size() >= 2 && !name.ends_with("positional_embedding");
        records.push_back(out_.size());
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(half ? 1 : 0);
        std::int64_t count = 1;
        for (std::int32_t n : ne) {
            i32(n);
            count *= n;
        }
        bytes(name);
        std::uniform_real_distribution<float> weight(-0.05F, 0.05F);
        for (std::int64_t i = 0; i < count; ++i) {
            float x = fill == Fill::random ? weight(rng_) : fill == Fill::one ? 1.0F : 0.0F;
            if (half) {
                const std::uint16_t h = to_half(x);
                out_.append(reinterpret_cast<const char*>(&h), 2);
            } else {
                f32(x);
            }
        }
    }

    /** IEEE half of a small float (|x| < 65504; subnormals flushed to zero).  */
    static std::uint16_t to_half(float x)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, 4);
        const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
        // Moves the exponent from a bias of 127 to one of 15. For 0.05 the field is 122, which
        // becomes 10; anything below 2^-14 gives 0 or less and is written as a signed zero.
        const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
        if (exponent <= 0) return sign;
        // Keeps the top 10 of the 23 mantissa bits, so the value is cut towards zero, not rounded.
        const auto mantissa = static_cast<std::uint16_t>((bits >> 13) & 0x3FF);
        return static_cast<std::uint16_t>(sign | (exponent << 10) | mantissa);
    }

    // Writes the tensors of one layer under `prefix`; `cross` adds a second attention group, which
    // the decoder's layer has. Only the weight matrices are random, while norms start at one and
    // biases at zero. At width 64 the first mlp matrix is 64 by 256. The key projection has no
    // bias tensor.
    void block(const std::string& prefix, bool cross)
    {
        const std::int32_t w = width_;
        tensor(prefix + "mlp_ln.weight", {w}, Fill::one);
        tensor(prefix + "mlp_ln.bias", {w}, Fill::zero);
        tensor(prefix + "mlp.0.weight", {w, 4 * w});
        tensor(prefix + "mlp.0.bias", {4 * w}, Fill::zero);
        tensor(prefix + "mlp.2.weight", {4 * w, w});
        tensor(prefix + "mlp.2.bias", {w}, Fill::zero);
        for (const std::string& attn : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            tensor(prefix + attn + "_ln.weight", {w}, Fill::one);
            tensor(prefix + attn + "_ln.bias", {w}, Fill::zero);
            tensor(prefix + attn + ".query.weight", {w, w});
            tensor(prefix + attn + ".query.bias", {w}, Fill::zero);
            tensor(prefix + attn + ".key.weight", {w, w});
            tensor(prefix + attn + ".value.weight", {w, w});
            tensor(prefix + attn + ".value.bias", {w}, Fill::zero);
            tensor(prefix + attn + ".out.weight", {w, w});
            tensor(prefix + attn + ".out.bias", {w}, Fill::zero);
        }
    }

private:
    std::int32_t width_;
    std::string out_;
    std::mt19937 rng_;
};

}  // namespace

TinyModel tiny_whisper_model(const TinyModelShape& shape)
{
    const std::int32_t width = shape.width;
    Writer w(width, shape.seed);
    w.i32(0x67676d6c);
    // Eleven values follow the four-byte magic, at bytes 4 to 47. The tests patch them by offset:
    // the vocabulary size at 4, the audio heads at 16 and the weight type at 44.
    for (std::int32_t v : {kVocab, kAudioCtx, width, 1, 1, kTextCtx, width, 1, 1, kMels, 1}) w.i32(v);
    w.i32(kMels);
    w.i32(201);
    // Each of the 80 filter rows gets a single 1, at twice its row number: row 3 has it in column
    // 6, which is i = 609.
    for (int i = 0; i < kMels * 201; ++i) w.f32(i % 201 == (i / 201) * 2 ? 1.0F : 0.0F);
    // Taken before the count is written, so the offset points at the word count itself and not at
    // the first word.
    const std::size_t vocab = w.size();
    w.i32(shape.words);
    for (std::int32_t i = 0; i < shape.words; ++i) {
        // The first 256 words are the single byte values, zero included, which is why each word
        // carries a length. Word 300 becomes " p300", five bytes long.
        const std::string word = i < 256 ? std::string(1, static_cast<char>(i)) : " p" + std::to_string(i);
        w.i32(static_cast<std::int32_t>(word.size()));
        w.bytes(word);
    }
    w.tensor("encoder.positional_embedding", {width, kAudioCtx});
    w.tensor("encoder.conv1.weight", {3, kMels, width});
    w.tensor("encoder.conv1.bias", {1, width}, Writer::Fill::zero);
    w.tensor("encoder.conv2.weight", {3, width, width});
    w.tensor("encoder.conv2.bias", {1, width}, Writer::Fill::zero);
    w.tensor("encoder.ln_post.weight", {width}, Writer::Fill::one);
    w.tensor("encoder.ln_post.bias", {width}, Writer::Fill::zero);
    w.block("encoder.blocks.0.", false);
    w.tensor("decoder.positional_embedding", {width, kTextCtx});
    // Sized by the full vocabulary and not by `shape.words`, so the special tokens have rows too.
    // At width 64 this is about 6.6 MB, the bulk of the file.
    w.tensor("decoder.token_embedding.weight", {width, kVocab});
    w.tensor("decoder.ln.weight", {width}, Writer::Fill::one);
    w.tensor("decoder.ln.bias", {width}, Writer::Fill::zero);
    w.block("decoder.blocks.0.", true);
    std::vector<std::size_t> records = std::move(w.records);
    return TinyModel{w.take(), vocab, std::move(records)};
}

void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed)
{
    const TinyModel model = tiny_whisper_model(TinyModelShape{.seed = seed});
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(model.bytes.data(), static_cast<std::streamsize>(model.bytes.size()));
}

}  // namespace tavrilen::library::testing
