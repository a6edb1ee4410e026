/*
 * Walks a speech model file from start to end and returns its length, or the first fault found.
 * check_model_file reads the magic and the hyper-parameters, checks them, and from them builds the
 * map of tensors the file must hold. The filters, the vocabulary and the tensor records follow in
 * file order, and each record is matched against that map. A Walker carries the position and the
 * first fault through all these steps. Later steps size their reads and skips by earlier numbers,
 * so each number has to be checked before it is used.
 */
#include "library/speech/whisper/model_file.h"

#include <ggml.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrilen::library {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml", little-endian
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kFilterBins = 201;
constexpr std::int32_t kVocabMin = 51864;  // English only
constexpr std::int32_t kVocabMax = 51866;  // multilingual with 100 languages
constexpr std::int32_t kQuantVersionFactor = 1000;

/** The weight type of a model's `ftype` (its quantisation version taken off), as the
    recogniser's loader maps it; none for the types no speech model comes in.  */
std::optional<ggml_type> weight_type(std::int32_t ftype)
{
    // The remainder keeps the sign in C++, so without this test -1000 would give 0 and pass as
    // F32. With a quantisation version in front, 2007 gives 7, Q8_0.
    if (ftype < 0) return std::nullopt;
    switch (ftype % kQuantVersionFactor) {
    case 0: return GGML_TYPE_F32;
    case 1: return GGML_TYPE_F16;
    case 2: return GGML_TYPE_Q4_0;
    case 3: return GGML_TYPE_Q4_1;
    case 7: return GGML_TYPE_Q8_0;
    case 8: return GGML_TYPE_Q5_0;
    case 9: return GGML_TYPE_Q5_1;
    case 10: return GGML_TYPE_Q2_K;
    case 11: return GGML_TYPE_Q3_K;
    case 12: return GGML_TYPE_Q4_K;
    case 13: return GGML_TYPE_Q5_K;
    case 14: return GGML_TYPE_Q6_K;
    default: return std::nullopt;
    }
}

// Raw values from the file until check_hyper has passed them; wanted_tensors relies on that.
struct Hyper {
    std::int32_t n_vocab, audio_ctx, audio_state, audio_head, audio_layer;
    std::int32_t text_ctx, text_state, text_head, text_layer, n_mels, ftype;
};

/** A tensor the hyper-parameters call for: its shape (padded with ones) and stored type.  */
struct Wanted {
    // The padding lets walk_tensor compare whole arrays and multiply all four sizes, whatever the
    // number of dimensions.
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
    ggml_type type = GGML_TYPE_F32;
    // Set once a record has matched, so that a second one of the same name is refused.
    bool seen = false;
};

using Wants = std::map<std::string, Wanted>;

/** The tensors of a model, named and typed as the recogniser's loader creates them.  */
Wants wanted_tensors(const Hyper& h, ggml_type wtype)
{
    // The kernels have a first dimension of 3, which cannot be cut into quantised blocks, so a
    // Q5_0 model keeps them in F16.
    const ggml_type vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;  // convolutions
    const std::int64_t s = h.audio_state;
    Wants w;
    const auto add = [&w](const std::string& name, std::initializer_list<std::int64_t> ne, ggml_type type) {
        Wanted t;
        std::size_t i = 0;
        for (std::int64_t n : ne) t.ne[i++] = n;
        t.type = type;
        w[name] = t;
    };
    // An encoder block has 15 tensors, six outside attention and nine in it; cross attention
    // brings a decoder block to 24. The key has no bias. With the 11 tensors outside the blocks, a
    // model of 6 + 6 layers needs 11 + 90 + 144 = 245.
    const auto block = [&](const std::string& p, bool cross) {
        add(p + "mlp_ln.weight", {s}, GGML_TYPE_F32);
        add(p + "mlp_ln.bias", {s}, GGML_TYPE_F32);
        add(p + "mlp.0.weight", {s, 4 * s}, wtype);
        add(p + "mlp.0.bias", {4 * s}, GGML_TYPE_F32);
        add(p + "mlp.2.weight", {4 * s, s}, wtype);
        add(p + "mlp.2.bias", {s}, GGML_TYPE_F32);
        for (const std::string& attn : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            const std::string a = p + attn;
            add(a + "_ln.weight", {s}, GGML_TYPE_F32);
            add(a + "_ln.bias", {s}, GGML_TYPE_F32);
            add(a + ".query.weight", {s, s}, wtype);
            add(a + ".query.bias", {s}, GGML_TYPE_F32);
            add(a + ".key.weight", {s, s}, wtype);
            add(a + ".value.weight", {s, s}, wtype);
            add(a + ".value.bias", {s}, GGML_TYPE_F32);
            add(a + ".out.weight", {s, s}, wtype);
            add(a + ".out.bias", {s}, GGML_TYPE_F32);
        }
    };
    add("encoder.positional_embedding", {s, h.audio_ctx}, GGML_TYPE_F32);
    add("encoder.conv1.weight", {3, h.n_mels, s}, vtype);
    // The bias is stored with two dimensions, 1 by s; written as {s} it would not match the
    // record.
    add("encoder.conv1.bias", {1, s}, GGML_TYPE_F32);
    add("encoder.conv2.weight", {3, s, s}, vtype);
    add("encoder.conv2.bias", {1, s}, GGML_TYPE_F32);
    add("encoder.ln_post.weight", {s}, GGML_TYPE_F32);
    add("encoder.ln_post.bias", {s}, GGML_TYPE_F32);
    for (std::int32_t i = 0; i < h.audio_layer; ++i) block("encoder.blocks." + std::to_string(i) + ".", false);
    add("decoder.positional_embedding", {s, h.text_ctx}, GGML_TYPE_F32);
    add("decoder.token_embedding.weight", {s, h.n_vocab}, wtype);
    add("decoder.ln.weight", {s}, GGML_TYPE_F32);
    add("decoder.ln.bias", {s}, GGML_TYPE_F32);
    for (std::int32_t i = 0; i < h.text_layer; ++i) block("decoder.blocks." + std::to_string(i) + ".", true);
    return w;
}

/** A tensor name as the user may read it: printable ASCII, at most 60 characters.  */
std::string shown_name(const std::string& raw)
{
    std::string out;
    // The cast matters because isprint is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    for (char c : raw.substr(0, 60)) out += std::isprint(static_cast<unsigned char>(c)) != 0 ? c : '?';
    return out;
}

/** Walks the file; the first fault it meets is kept and every later step does nothing.  */
class Walker {
public:
    // Borrows the file, which must stand at its start, since pos_ begins at 0; the caller still
    // closes it.
    Walker(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    [[nodiscard]] bool failed() const { return fault_.has_value(); }
    // Call only after failed() has returned true, since the optional is empty until then.
    [[nodiscard]] const std::string& fault() const { return *fault_; }
    // Cannot wrap below zero: pos_ grows only after read or skip has checked the step against what
    // is left.
    [[nodiscard]] std::uint64_t left() const { return size_ - pos_; }

    void fail(std::string text)
    {
        if (!fault_) fault_ = std::move(text);
    }

    void read(void* out, std::size_t n)
    {
        if (failed()) return;
        if (n > left()) {
            incomplete();
            return;
        }
        // The size has already been checked, so a short read here means that the file failed or
        // shrank, not that the model was cut off; hence the different message.
        if (std::fread(out, 1, n, file_) != n) {
            fail("o arquivo nao pode ser lido ate o fim");
            return;
        }
        pos_ += n;
    }

    template <class T>
    T value()
    {
        // After a fault the result is zero, which can look like a real value. Callers test
        // failed() before they blame the number.
        T v{};
        read(&v, sizeof v);
        return v;
    }

    void skip(std::uint64_t n)
    {
        if (failed()) return;
        // A seek past the end of a file succeeds, so only this test notices a data block that is
        // cut short.
        if (n > left()) {
            incomplete();
            return;
        }
        if (::fseeko(file_, static_cast<off_t>(pos_ + n), SEEK_SET) != 0) {
            fail("o arquivo nao pode ser lido ate o fim");
            return;
        }
        pos_ += n;
    }

    void incomplete()
    {
        fail("o arquivo esta incompleto (" + std::to_string(size_) +
             " bytes, e o modelo que ele descreve e maior): copie-o ou baixe-o de novo");
    }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::optional<std::string> fault_;
};

std::string refused(const char* field, std::int64_t v)
{
    return "o cabecalho do modelo traz " + std::string(field) + " = " + std::to_string(v) +
           ", que o reconhecimento de voz nao aceita";
}

/** The hyper-parameters' fault, if any.  */
std::optional<std::string> check_hyper(const Hyper& h, const ModelFileLimits& limits)
{
    const auto within = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    if (!within(h.n_vocab, kVocabMin, kVocabMax)) return refused("n_vocab", h.n_vocab);
    if (h.audio_ctx != kAudioCtx) return refused("n_audio_ctx", h.audio_ctx);
    if (h.text_ctx != kTextCtx) return refused("n_text_ctx", h.text_ctx);
    if (!within(h.audio_state, 1, limits.max_width)) return refused("n_audio_state", h.audio_state);
    if (h.text_state != h.audio_state) return refused("n_text_state", h.text_state);
    // The lower bound is tested before the remainder, so a head count of 0 never becomes a
    // divisor. The width used as upper bound was checked above.
    if (!within(h.audio_head, 1, h.audio_state) || h.audio_state % h.audio_head != 0) return refused("n_audio_head", h.audio_head);
    if (!within(h.text_head, 1, h.text_state) || h.text_state % h.text_head != 0) return refused("n_text_head", h.text_head);
    if (!within(h.audio_layer, 1, limits.max_layers)) return refused("n_audio_layer", h.audio_layer);
    if (!within(h.text_layer, 1, limits.max_layers)) return refused("n_text_layer", h.text_layer);
    if (h.n_mels != 80 && h.n_mels != 128) return refused("n_mels", h.n_mels);
    const std::optional<ggml_type> wtype = weight_type(h.ftype);
    // The rows of the quantised tensors are s or 4 * s long and must fill whole blocks. With Q5_0,
    // in blocks of 32, a width of 400 is refused and 384 passes.
    if (!wtype || h.audio_state % ggml_blck_size(*wtype) != 0) return refused("ftype", h.ftype);
    return std::nullopt;
}

/** One tensor record: its header, checked against what is wanted, then its data skipped.  */
void walk_tensor(Walker& w, Wants& wants, const ModelFileLimits& limits)
{
    const auto n_dims = w.value<std::int32_t>();
    const auto length = w.value<std::int32_t>();
    const auto ttype = w.value<std::int32_t>();
    if (w.failed()) return;
    // Both numbers must be bounded before use: n_dims limits the writes into ne, and length sets
    // the size of the name.
    if (n_dims < 1 || n_dims > 4 || length < 1 || length > limits.max_name_bytes) {
        w.fail("um registro de tensor do modelo esta estragado");
        return;
    }
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
    for (std::int32_t i = 0; i < n_dims; ++i) ne[static_cast<std::size_t>(i)] = w.value<std::int32_t>();
    std::string name(static_cast<std::size_t>(length), '\0');
    w.read(name.data(), name.size());
    if (w.failed()) return;
    auto it = wants.find(name);
    if (it == wants.end()) {
        w.fail("o modelo traz um tensor que o reconhecimento de voz nao conhece ('" + shown_name(name) + "')");
        return;
    }
    Wanted& t = it->second;
    if (t.seen) {
        w.fail("o tensor '" + name + "' aparece duas vezes no modelo");
        return;
    }
    // Sizes are compared after padding, so a record that spells out a trailing 1 also matches.
    if (ne != t.ne || ttype != static_cast<std::int32_t>(t.type)) {
        w.fail("o tensor '" + name + "' do modelo tem forma ou tipo errado");
        return;
    }
    t.seen = true;
    // Computed from the wanted shape, which the limits bound, and not from raw file numbers.
    const std::int64_t elements = t.ne[0] * t.ne[1] * t.ne[2] * t.ne[3];
    // Sizes go by whole blocks. F16 has one element of 2 bytes per block, so 384 x 384 elements
    // skip 294912 bytes.
    w.skip(static_cast<std::uint64_t>(elements / ggml_blck_size(t.type)) * ggml_type_size(t.type));
}

}  // namespace

Result<std::uint64_t> check_model_file(std::FILE* file, const ModelFileLimits& limits)
{
    struct stat st{};
    // The walk needs a fixed size and free seeking, which a pipe or a directory does not give.
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return Error{"nao e um arquivo comum"};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return Error{"o arquivo esta vazio"};
    // The caller may have read from the file already, and the Walker counts from 0.
    if (::fseeko(file, 0, SEEK_SET) != 0) return Error{"o arquivo nao pode ser lido ate o fim"};

    Walker w(file, size);
    if (size < sizeof kMagic) {
        // A few bytes: the start of a model cut short, or something else.
        unsigned char head[sizeof kMagic] = {};
        unsigned char want[sizeof kMagic] = {};
        std::memcpy(want, &kMagic, sizeof kMagic);
        const std::size_t got = std::fread(head, 1, size, file);
        // On a little-endian machine the magic starts with the bytes "lm", so a file of just those
        // two counts as incomplete; two other bytes are no model at all.
        if (got == size && std::memcmp(head, want, got) == 0) w.incomplete();
        return Error{w.failed() ? w.fault() : "o arquivo nao e um modelo de voz (ggml)"};
    }
    // A failed read also gives a value other than the magic; it is left for the check after the
    // header, which reports the real cause.
    if (w.value<std::uint32_t>() != kMagic && !w.failed()) return Error{"o arquivo nao e um modelo de voz (ggml)"};

    Hyper h{};
    // This is the order of the fields in the file; swapping two would load each with the other's
    // value.
    for (std::int32_t* field : {&h.n_vocab, &h.audio_ctx, &h.audio_state, &h.audio_head, &h.audio_layer, &h.text_ctx,
                                &h.text_state, &h.text_head, &h.text_layer, &h.n_mels, &h.ftype}) {
        *field = w.value<std::int32_t>();
    }
    if (w.failed()) return Error{w.fault()};
    if (auto fault = check_hyper(h, limits)) return Error{*fault};

    const auto n_mel = w.value<std::int32_t>();
    const auto n_fft = w.value<std::int32_t>();
    if (!w.failed() && (n_mel != h.n_mels || n_fft != kFilterBins)) {
        return Error{"os filtros mel do modelo (" + std::to_string(n_mel) + " x " + std::to_string(n_fft) +
                     ") nao combinam com o cabecalho"};
    }
    // For 80 bands this is 201 * 80 * 4 = 64320 bytes.
    w.skip(static_cast<std::uint64_t>(kFilterBins) * static_cast<std::uint64_t>(h.n_mels) * sizeof(float));

    const auto words = w.value<std::int32_t>();
    // Fewer words than n_vocab are accepted, for example 50257 with 51864; the token embedding is
    // still sized by n_vocab.
    if (!w.failed() && (words < 0 || words > h.n_vocab)) {
        return Error{"o vocabulario do modelo diz ter " + std::to_string(words) + " palavras, e o cabecalho " +
                     std::to_string(h.n_vocab)};
    }
    std::array<char, 256> scratch{};
    for (std::int32_t i = 0; i < words && !w.failed(); ++i) {
        const auto len = w.value<std::uint32_t>();
        // Bounds the length before the loop below trusts it; a length of 0 is accepted and reads
        // nothing.
        if (!w.failed() && len > limits.max_token_bytes) {
            return Error{"a palavra " + std::to_string(i) + " do vocabulario do modelo tem " + std::to_string(len) +
                         " bytes"};
        }
        // Read, not skipped: the words are short and a seek per word would drop the buffer.
        for (std::uint32_t done = 0; done < len && !w.failed(); done += static_cast<std::uint32_t>(scratch.size())) {
            // A word of 600 bytes is read as 256, 256 and 88, each piece overwriting the last, as
            // the text itself is not needed.
            w.read(scratch.data(), std::min<std::size_t>(scratch.size(), len - done));
        }
    }
    if (w.failed()) return Error{w.fault()};

    // The dereference relies on check_hyper, which refused every ftype without a weight type.
    Wants wants = wanted_tensors(h, *weight_type(h.ftype));
    std::size_t found = 0;
    // Repeated names are refused, so found counts distinct tensors and reaches the map's size only
    // when all have been seen. Stopping there lets leftover bytes be reported as surplus, not as a
    // damaged record.
    while (found < wants.size() && w.left() > 0 && !w.failed()) {
        walk_tensor(w, wants, limits);
        if (!w.failed()) ++found;
    }
    if (w.failed()) return Error{w.fault()};
    // Reached when the file ends exactly between two records; a cut inside one has already failed
    // in read or skip.
    if (found < wants.size()) {
        w.incomplete();  // it ended before the last tensor
        return Error{w.fault()};
    }
    if (w.left() > 0) {
        return Error{"o arquivo tem " + std::to_string(w.left()) + " bytes a mais depois do fim do modelo"};
    }
    return size;
}

}  // namespace tavrilen::library
