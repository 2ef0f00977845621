/*
 * Checks the MD5 routines against the RFC 1321 vectors, then checks that feeding one context in
 * pieces through qx_md5_init, qx_md5_update and qx_md5_final gives the same digest as a single
 * qx_md5_digest call and wipes the context afterwards. Finally it checks that a null input with a
 * non-zero length fails, and that a null input with zero length hashes as the empty message.
 */
#include "digest/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct Md5Case {
    std::string input;
    const char* hex;
};

// RFC 1321, appendix A.5, in upper case.
const Md5Case kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5Test, Rfc1321Vectors)
{
    for (const auto& c : kRfc1321) {
        SCOPED_TRACE(c.input);
        char hex[QX_MD5_HEX_LENGTH + 1];
        qx_md5_hex_upper(c.input.data(), uint32_t(c.input.size()), hex);
        EXPECT_STREQ(hex, c.hex);
    }
}

TEST(Md5Test, StreamingInAnyPiecesEqualsOneCall)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text.push_back(char('a' + i % 26));
    unsigned char whole[16];
    ASSERT_EQ(qx_md5_digest(text.data(), text.size(), whole), 0);
    // With 300 bytes, four full blocks and 44 more, these piece sizes make updates end before, on
    // and after the 64-byte block edges.
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u}) {
        SCOPED_TRACE(piece);
        qx_md5_context ctx;
        qx_md5_init(&ctx);
        // std::min trims the last piece: for pieces of 64 it is 300 - 256 = 44 bytes.
        for (size_t at = 0; at < text.size(); at += piece)
            qx_md5_update(&ctx, text.data() + at, std::min(piece, text.size() - at));
        unsigned char digest[16];
        qx_md5_final(&ctx, digest);
        EXPECT_EQ(std::string((char*)digest, 16), std::string((char*)whole, 16));
        // The context is cleared after use.
        EXPECT_EQ(ctx.count, 0u);
        EXPECT_EQ(ctx.state[0], 0u);
    }
}

TEST(Md5Test, MissingInputFails)
{
    unsigned char digest[16] = {1};
    // A null pointer with a non-zero length returns -1 and leaves the output buffer untouched.
    EXPECT_EQ(qx_md5_digest(nullptr, 5, digest), -1);
    EXPECT_EQ(digest[0], 1);
    // A null pointer with zero length is the empty message, so it gives the empty string's digest.
    EXPECT_EQ(qx_md5_digest(nullptr, 0, digest), 0);
    char hex[33];
    qx_md5_to_hex_upper(digest, hex);
    EXPECT_STREQ(hex, "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
