/*
 * Makes the sign-in's unguessable texts: random_bytes draws raw bytes, base64url turns them into
 * characters that fit an address, and s256_challenge hashes the resulting text and encodes the
 * digest the same way.
 */
#include "app/cloud/pkce.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>

namespace tavrilen::app::cloud {

Result<std::string> random_bytes(std::size_t count)
{
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues
        // behind those already filled. A count of 0 makes no call.
        const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{"OS Error: " + std::to_string(errno)};
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string base64url(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char because a plain char may be signed: 0xfb would become a huge
    // unsigned number and spoil the neighbouring bits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters and two bytes give three, the missing low bits being
    // zero. The bytes fb ff split into 62, 63 and 60, which is "-_8".
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

std::string s256_challenge(std::string_view verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tavrilen::app::cloud
