// Detached signatures of release packages: the minisign formats (Ed25519 over the file, "Ed",
// or over its BLAKE2b-512 digest, "ED"), read from their text files and checked with libsodium.
//
// Files:
//   public key   "untrusted comment: ..." / base64("Ed" | key id (8) | key (32))
//   signature    "untrusted comment: ..." / base64(alg (2) | key id (8) | signature (64))
//                "trusted comment: ..."   / base64(signature over signature (64) | comment)
//
// Every failure answers one of the fixed texts below; nothing here allocates in proportion to
// the package except the caller's own buffer.  [any]
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kBadPublicKey = "chave publica invalida";
inline constexpr std::string_view kBadSignature = "assinatura invalida";
inline constexpr std::string_view kOtherKey = "a assinatura foi feita com outra chave";
inline constexpr std::string_view kPackageMismatch = "a assinatura nao confere com o pacote";
inline constexpr std::string_view kTrustedCommentAltered = "o comentario confiavel da assinatura foi alterado";

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

/** Strict standard base64 (padding required, no white space inside).  [any] */
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

/** Standard base64 with padding.  [any] */
[[nodiscard]] std::string base64_encode(std::string_view bytes);

/** Reads a public-key file.  [any] */
[[nodiscard]] Result<MinisignKey> read_minisign_key(std::string_view file_text);

/** Reads a signature file.  [any] */
[[nodiscard]] Result<MinisignSignature> read_minisign_signature(std::string_view file_text);

/** Checks `data` against the signature and key: key id, then the package, then the trusted
    comment.  [any] */
[[nodiscard]] Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                                           const MinisignKey& key);

/** The three steps at once from the files' texts.  [any] */
[[nodiscard]] Result<void> verify_minisign_files(std::span<const std::uint8_t> data, std::string_view signature_text,
                                                 std::string_view key_text);

}  // namespace tavrilen::platform
