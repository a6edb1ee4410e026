/*
 * Reads minisign public keys and signature files and checks data against them with libsodium. Both
 * readers split the text into lines, decode the base64 ones and copy fixed byte ranges into plain
 * structs, which verify_minisign then uses. The check goes from key id to data signature to the
 * signature over the comment, and stops at the first failure with its own error text.
 */
#include "platform/update/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace tavrilen::platform {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready()
{
    // sodium_init answers 1 when the library was already started, hence the test for not negative.
    // The static runs it once and keeps the answer, failure included.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

/** Splits at "\n", dropping one "\r" before each break.  */
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into the caller's text, which must outlive them. A final line break adds no
    // empty line: "a\n" gives one line.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text)
{
    if (!sodium_ready()) return Error{"libsodium nao iniciou"};
    // Only the alphabet and trailing padding: libsodium's decoder alone lets some bytes above
    // 0x7f through.
    const std::size_t data_len = text.find_last_not_of('=') + 1;
    // For text that is empty or all "=", the search gives npos and adding 1 wraps to 0, so no
    // character is tested here and the later checks refuse it.
    const bool alphabet_only = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(data_len), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
    if (!alphabet_only || text.size() - data_len > 2) return Error{"base64 invalido"};
    // Room for three bytes per four characters, with three to spare; len later cuts it to the real
    // size.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder may succeed after stopping early, so the end must be
    // compared with the end of the text.
    if (text.empty() || text.size() % 4 != 0 ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return Error{"base64 invalido"};
    }
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    (void)sodium_ready();
    // The macro counts a terminating zero: 3 bytes need 4 characters and get a buffer of 5.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

Result<MinisignKey> read_minisign_key(std::string_view file_text)
{
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return Error{std::string(kBadPublicKey)};
    auto raw = base64_decode(lines[1]);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 used below.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Error{std::string(kBadPublicKey)};
    // Empty lines after the key are accepted, but further text refuses the file.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty()) return Error{std::string(kBadPublicKey)};
    }
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text)
{
    const auto lines = lines_of(file_text);
    // Four lines are required: comment, signature, second comment, global signature. Checking the
    // count first keeps the indexes below in range.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return Error{std::string(kBadSignature)};
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty()) return Error{std::string(kBadSignature)};
    }
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64 bytes. These sizes must hold before the copies.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return Error{std::string(kBadSignature)};
    MinisignSignature sig;
    // "ED" marks a signature over a hash of the data, "Ed" one over the data itself; the case of
    // the second letter decides.
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") != 0) {
        return Error{std::string(kBadSignature)};  // an algorithm we do not know
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Stored without its prefix, because the global signature covers just the text after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignKey& key)
{
    if (!sodium_ready()) return Error{"libsodium nao iniciou"};
    // Comparing ids first gives a signature from another key its own error instead of a mismatch.
    // The id proves nothing by itself; the checks below decide.
    if (signature.key_id != key.key_id) return Error{std::string(kOtherKey)};
    int bad = 0;
    if (signature.prehashed) {
        // The digest length is part of what was signed: the signature covers the full 64-byte
        // BLAKE2b hash, so a shorter one would never verify.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        bad = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (bad != 0) return Error{std::string(kPackageMismatch)};
    // The second signature covers the 64 bytes of the first followed by the comment, in this
    // order, so a comment cannot be moved to another signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return Error{std::string(kTrustedCommentAltered)};
    }
    return ok();
}

Result<void> verify_minisign_files(std::span<const std::uint8_t> data, std::string_view signature_text,
                                   std::string_view key_text)
{
    // The key is read before the signature, so when both texts are malformed the key's error is
    // the one returned.
    auto key = read_minisign_key(key_text);
    if (!key) return std::move(key).error();
    auto sig = read_minisign_signature(signature_text);
    if (!sig) return std::move(sig).error();
    return verify_minisign(data, *sig, *key);
}

}  // namespace tavrilen::platform
