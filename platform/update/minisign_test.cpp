/*
 * Runs real minisign output through the verifier, then spoils one ingredient at a time, so that a
 * fault has to answer with its own fixed text. The fixture makes two key pairs in a temporary
 * folder, one to sign with and one to stand as the wrong key. Spoiled files are made from good
 * ones, mostly by swapping a single line. The base64 codec is tested outside the fixture, because
 * it needs no external program.
 */
#include "platform/update/minisign.h"

#include <gtest/gtest.h>

#include "platform/update/testing/update_fixtures.h"

namespace tavrilen::platform {
namespace {

using testing::make_signer;
using testing::TempDir;

// The span borrows the string's memory, so the string must outlive it.
std::span<const std::uint8_t> bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/** Replaces line `n` (0-based) of a minisign file.  */
std::string with_line(const std::string& file, int n, const std::string& line)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
        const auto nl = file.find('\n', at);
        lines.push_back(file.substr(at, nl - at));
        at = nl == std::string::npos ? file.size() : nl + 1;
    }
    // `n` must be a line the file already has, since nothing is added for a larger index.
    lines[static_cast<std::size_t>(n)] = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string second_line(const std::string& file)
{
    const auto a = file.find('\n') + 1;
    return file.substr(a, file.find('\n', a) - a);
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the body can
        // dereference both signers without checking them.
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        signer_ = make_signer(dir_.path() / "a");
        other_ = make_signer(dir_.path() / "b");
        ASSERT_TRUE(signer_ && other_);
    }
    TempDir dir_;
    std::optional<testing::Signer> signer_, other_;
    const std::string data_ = std::string(70'000, 'x') + "package";
};

TEST_F(Minisign, AcceptsBothAlgorithmsAndRefusesEachFaultWithItsText)
{
    const std::string prehashed = signer_->sign(data_);
    const std::string legacy = signer_->sign(data_, true);
    const std::string key = signer_->public_key_file;
    EXPECT_TRUE(verify_minisign_files(bytes(data_), prehashed, key));
    EXPECT_TRUE(verify_minisign_files(bytes(data_), legacy, key));

    // The algorithm bytes changed to one nobody knows, the signature line re-encoded.
    auto raw = base64_decode(second_line(prehashed));
    ASSERT_TRUE(raw);
    std::string unknown = *raw;
    // Byte 1 is the second algorithm letter: "ED" becomes "EX", while the key id and signature
    // bytes stay as they were.
    unknown[1] = 'X';
    const std::string forged_comment = with_line(prehashed, 2, "trusted comment: outra coisa");

    struct Case {
        const char* name;
        std::string data, sig, key;
        std::string_view want;
    };
    // "AAAA" decodes to 3 bytes where a signature takes 64, and "RWQ=" to 2 bytes where a key
    // takes 2 + 8 + 32 = 42.
    const Case cases[] = {
        {"tampered", data_ + "!", prehashed, key, kPackageMismatch},
        {"tamperedLegacy", "p" + data_.substr(1), legacy, key, kPackageMismatch},
        {"otherKey", data_, prehashed, other_->public_key_file, kOtherKey},
        {"trustedComment", data_, forged_comment, key, kTrustedCommentAltered},
        {"unknownAlgorithm", data_, with_line(prehashed, 1, base64_encode(unknown)), key, kBadSignature},
        {"malformedBase64", data_, with_line(prehashed, 1, "RW*@"), key, kBadSignature},
        {"truncatedSignature", data_, with_line(prehashed, 3, "AAAA"), key, kBadSignature},
        {"noTrustedLine", data_, "untrusted comment: x\n" + second_line(prehashed) + "\n", key, kBadSignature},
        {"badKey", data_, prehashed, with_line(key, 1, "RWQ="), kBadPublicKey},
        {"keyWithoutComment", data_, prehashed, second_line(key) + "\n", kBadPublicKey},
    };
    for (const Case& c : cases) {
        auto r = verify_minisign_files(bytes(c.data), c.sig, c.key);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(Base64, StrictAndRoundTrips)
{
    // The explicit length 3 keeps the embedded NUL, which would otherwise end the string.
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        auto back = base64_decode(base64_encode(s));
        if (s.empty()) {
            EXPECT_FALSE(back);  // nothing to read is not a key or a signature
        } else {
            ASSERT_TRUE(back) << s;
            EXPECT_EQ(*back, s);
        }
    }
    // Covers missing padding, white space inside and after, data following the padding, bytes
    // outside the alphabet, and padding alone.
    for (const char* bad : {"YQ", "YQ=", "Y Q==", "YQ==\n", "YQ==YQ==", "@@@@", "\xc6\xd7\xc5\xda", "===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace tavrilen::platform
