// SHA-1, HMAC-SHA1, Base64 and MD5 of the digest library: the published test vectors, and a differential test
// against OpenSSL over random inputs.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform: the bare compression function, for bit lengths
#include "digest/base64.h"
#include "digest/hmac_sha1.h"
#include "digest/md5.h"
#include "digest/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Writes each byte as two upper-case hex digits, high nibble first, so 0xA9 becomes "A9"; the
// expected digests below are written in upper case to match.
std::string hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Reads the text two characters at a time as one byte, so "0a1b" gives 0x0A then 0x1B; a trailing
// odd character is dropped because the loop needs both h[0] and h[1].
std::string bytes_from_hex(const char* h)
{
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s += char(std::stoi(std::string(h, 2), nullptr, 16));
    return s;
}

std::string sha1_of(const std::string& data)
{
    unsigned char d[QX_SHA1_DIGEST_LENGTH];
    // qx_sha1_digest takes its length in bits, so the byte count is multiplied by 8 and narrowed
    // to 32 bits; the largest input here, a million bytes, is far below the 512 MiB where that
    // product no longer fits.
    qx_sha1_digest(data.data(), uint32_t(data.size() * 8), d);
    return hex(d, sizeof d);
}

TEST(Sha1Test, Fips180Vectors)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {repeat('a', 1000000), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    // Only the size is streamed into a failure message, so the million-byte case is identified
    // without printing its input.
    for (const auto& c : cases)
        EXPECT_EQ(sha1_of(c.input), c.digest) << c.input.size();
}

// SHA-1 of a bit string built independently from the standard's padding (the message bits, a 1 bit,
// zeros, the 64-bit big-endian bit count) and OpenSSL's compression function.
std::string reference_sha1_bits(const std::string& data, uint32_t bits)
{
    // Keeps just the bytes that hold message bits: 9 bits need (9 + 7) / 8 = 2 bytes.
    std::string padded(data.substr(0, (bits + 7) / 8));
    if (bits % 8) {
        const unsigned r = bits % 8;
        unsigned char& last = reinterpret_cast<unsigned char&>(padded.back());
        // Keeps the top r bits of the last byte and sets the bit right after them as the padding
        // 1; for r = 5 the mask is 0xF8 and the set bit is 0x04.
        last = (unsigned char)((last & (0xFF << (8 - r))) | (0x80 >> r));
    } else {
        padded += char(0x80);
    }
    // Fills to 56 mod 64 so the 8-byte length ends a block: 447 bits gives 56 bytes with the 1 bit
    // inside the last one, so no zeros are added and the result is one block, while 448 bits gives
    // 57 bytes, runs on to 120 and needs two blocks.
    while (padded.size() % 64 != 56)
        padded += char(0);
    // The bit count goes last as a 64-bit big-endian number, most significant byte first.
    for (int i = 7; i >= 0; --i)
        padded += char((uint64_t(bits) >> (8 * i)) & 0xFF);
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    // Each block goes through the bare compression function rather than SHA1_Final, which would
    // pad the already padded message again.
    for (size_t at = 0; at < padded.size(); at += 64)
        SHA1_Transform(&ctx, reinterpret_cast<const unsigned char*>(padded.data() + at));
    unsigned char out[20];
    // The five state words are written out big-endian, four bytes each, to form the 20-byte
    // digest.
    const unsigned int h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = (unsigned char)(h[i] >> (24 - 8 * j));
    return hex(out, sizeof out);
}

TEST(Sha1Test, BitLengthsThatEndInsideAByte)
{
    // A fixed seed makes the random message, and so any failure, repeat on every run.
    std::mt19937 rng(7);
    std::string data(130, '\0');
    for (char& ch : data)
        ch = char(rng());
    // Lengths around byte and block edges: 447, 448 and 449 are where the 1 bit and the length do
    // or do not still fit in the first block, 511 and 513 straddle one full block, and the odd
    // counts end inside a byte; 130 bytes cover up to 1040 bits.
    for (uint32_t bits : {1u, 5u, 7u, 9u, 439u, 447u, 448u, 449u, 455u, 511u, 513u, 1039u}) {
        SCOPED_TRACE(bits);
        unsigned char d[QX_SHA1_DIGEST_LENGTH];
        // The bits past the count in the last byte are random data, so agreement shows they do not
        // affect the digest.
        qx_sha1_digest(data.data(), bits, d);
        EXPECT_EQ(hex(d, sizeof d), reference_sha1_bits(data, bits));
    }
    // Whole bytes agree with the same reference, so the reference itself is checked too.
    EXPECT_EQ(reference_sha1_bits("abc", 24), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* digest;
};

TEST(HmacSha1Test, Rfc2202Vectors)
{
    const HmacCase cases[] = {
        {repeat(0x0b, 20), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00"},
        {"Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {repeat(char(0xaa), 20), repeat(char(0xdd), 50), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"},
        {bytes_from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(char(0xcd), 50),
         "4C9007F4026250C6BC8414F9BF50C86C2D7235DA"},
        {repeat(0x0c, 20), "Test With Truncation", "4C1A03424B55E07FE7F27BE1D58BB9324A9A5A04"},
        {repeat(char(0xaa), 80), "Test Using Larger Than Block-Size Key - Hash Key First",
         "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
        {repeat(char(0xaa), 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "E8E99D0F45237D786D6BBAA7965C7808BBFF1A91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        unsigned char d[QX_SHA1_DIGEST_LENGTH];
        // The key length is a 16-bit bit count, so keys up to 8191 bytes fit; the 80-byte keys
        // here need 640 bits.
        qx_hmac_sha1(c.key.data(), uint16_t(c.key.size() * 8), c.data.data(), uint32_t(c.data.size() * 8), d);
        EXPECT_EQ(hex(d, sizeof d), c.digest);
    }
}

TEST(Base64Test, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        // Sixteen bytes hold the longest expected output of eight characters; the returned count
        // n, not a terminator, bounds the comparison.
        char out[16] = {};
        const size_t n = qx_base64_encode(c.first.data(), c.first.size(), out);
        // The length macro must agree with the count the encoder returns, for every length from 0
        // to 6 bytes.
        EXPECT_EQ(n, QX_BASE64_ENCODED_LENGTH(c.first.size()));
        EXPECT_EQ(std::string(out, n), c.second);
    }
}

std::string openssl_digest(const EVP_MD* md, const std::string& data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // n receives the digest size, 16 for MD5 and 20 for SHA-1, so hex covers only the bytes
    // written.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), d, &n, md, nullptr), 1);
    return hex(d, n);
}

std::string openssl_hmac(const std::string& key, const std::string& data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // HMAC returns a null pointer when it fails.
    EXPECT_NE(HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
                   data.size(), d, &n),
              nullptr);
    // Returns the raw bytes rather than hex so the same result can also be fed to openssl_base64.
    return std::string(reinterpret_cast<char*>(d), n);
}

std::string openssl_base64(const std::string& raw)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating zero, so
    // 20 bytes need 4 * 7 + 1 = 29; the count it returns leaves the zero out.
    std::vector<unsigned char> out(4 * ((raw.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
    return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

std::string random_bytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

TEST(DigestDifferentialTest, AgreesWithOpenSslOnRandomInputs)
{
    std::mt19937 rng(20261212);
    // Fixed lengths sit at the 64-byte block edges of both hashes: 55, 56 and 57 are where the
    // length field still fits or spills into another block, and 119 and 120 are the same edge one
    // block later.
    std::vector<size_t> lengths = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4999, 5000};
    std::uniform_int_distribution<size_t> any_length(0, 5000);
    for (int i = 0; i < 200; ++i)
        lengths.push_back(any_length(rng));
    std::uniform_int_distribution<size_t> key_length(0, 200);

    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string data = random_bytes(rng, n);

        char md5[QX_MD5_HEX_LENGTH + 1];
        // The hex digest ends in a zero, so it compares as a string against OpenSSL's digest after
        // hex.
        qx_md5_hex_upper(data.data(), uint32_t(n), md5);
        EXPECT_EQ(md5, openssl_digest(EVP_md5(), data));
        EXPECT_EQ(sha1_of(data), openssl_digest(EVP_sha1(), data));

        // Keys around the 64-byte block, longer ones (hashed first) and random ones.
        for (size_t k : {size_t(0), size_t(20), size_t(63), size_t(64), size_t(65), size_t(80), key_length(rng)}) {
            SCOPED_TRACE(k);
            const std::string key = random_bytes(rng, k);
            const std::string expected = openssl_hmac(key, data);
            unsigned char d[QX_SHA1_DIGEST_LENGTH];
            // Keys are at most 200 bytes, so k * 8 fits the 16-bit bit count.
            qx_hmac_sha1(key.data(), uint16_t(k * 8), data.data(), uint32_t(n * 8), d);
            EXPECT_EQ(hex(d, sizeof d), hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()));

            char signature[QX_HMAC_SHA1_BASE64_LENGTH + 1] = {};
            // Twenty MAC bytes always encode to 28 characters: six groups of three plus two bytes
            // left, which give three characters and one '='.
            EXPECT_EQ(qx_hmac_sha1_base64(data.data(), n, key.data(), k, signature), 28);
            EXPECT_EQ(std::string(signature), openssl_base64(expected));
        }
    }
}

TEST(DigestDifferentialTest, SignatureIsTwentyEightCharactersEndingInOneEqualsSign)
{
    std::mt19937 rng(99);
    // Keys beyond the 16-bit bit count of qx_hmac_sha1 still sign correctly through qx_hmac_sha1_base64.
    for (size_t key_size : {size_t(30), size_t(64), size_t(8191), size_t(8192), size_t(10000)}) {
        const std::string key = random_bytes(rng, key_size);
        const std::string message = "POST\n" + random_bytes(rng, 64) + "\n/logstores/x/shards/lb";
        char signature[40];
        // Filling with '#' shows whether anything is written past the 28th character.
        memset(signature, '#', sizeof signature);
        EXPECT_EQ(qx_hmac_sha1_base64(message.data(), message.size(), key.data(), key.size(), signature), 28);
        const std::string s(signature, 28);
        EXPECT_EQ(s, openssl_base64(openssl_hmac(key, message))) << key_size;
        EXPECT_EQ(s[27], '=');
        EXPECT_NE(s[26], '=');
        EXPECT_EQ(signature[28], '#');  // no terminating zero: the caller adds it
    }
}

TEST(Md5Test, BodyOfSomeMegabytesAgreesWithOpenSsl)
{
    // The size of a request body near the packet byte limit.
    std::mt19937 rng(5);
    // The extra 17 bytes end the input partway into a 64-byte block.
    const std::string data = random_bytes(rng, 3 * 1024 * 1024 + 17);
    unsigned char d[QX_MD5_DIGEST_LENGTH];
    // qx_md5_digest returns 0 on success.
    ASSERT_EQ(qx_md5_digest(data.data(), data.size(), d), 0);
    EXPECT_EQ(hex(d, sizeof d), openssl_digest(EVP_md5(), data));
}

}  // namespace
