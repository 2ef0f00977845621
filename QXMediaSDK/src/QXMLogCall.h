// How the library's own code writes a message: QXM_LOG(level, format, arguments...).
//
// Nothing happens while logging is disabled. Otherwise QXMLogCallback gets the tag "[QXM]" and a format
// that begins "[%s:%d] " with the qualified name of the calling function and the source line, for
// example "[QXM2DStickerResouceListParser::parseWithString:57] sticker's items num=3".
#pragma once

#include <cstddef>

#include "QXMediaSDK/QXMLog.h"

namespace qxm_log {

// A function name taken from the compiler's signature text at compile time.
template <std::size_t N>
struct FunctionName {
    char text[N];
};

constexpr bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '~';
}

// "std::string* Class::method(std::string, int)" gives "Class::method": the name is what stands
// directly before the first parenthesis, back to the space or pointer sign after the return type.
template <std::size_t N>
constexpr FunctionName<N> qualifiedName(const char (&signature)[N])
{
    FunctionName<N> name{};
    std::size_t end = 0;
    while (end + 1 < N && signature[end] != '(')
        ++end;
    std::size_t begin = end;
    while (begin > 0 && isNameChar(signature[begin - 1]))
        --begin;
    for (std::size_t i = begin; i < end; ++i)
        name.text[i - begin] = signature[i];
    return name;
}

}  // namespace qxm_log

#if defined(_MSC_VER)
// This compiler's __FUNCTION__ is already the qualified name.
#define QXM_LOG(level, format, ...)                                                                     \
    do {                                                                                                \
        if (QXMLogIsEnabled())                                                                          \
            QXMLogCallback((level), "[QXM]", "[%s:%d] " format, __FUNCTION__, __LINE__, ##__VA_ARGS__); \
    } while (0)
#else
#define QXM_LOG(level, format, ...)                                                                            \
    do {                                                                                                       \
        if (QXMLogIsEnabled()) {                                                                               \
            static constexpr auto qxmLogFunction = qxm_log::qualifiedName(__PRETTY_FUNCTION__);                \
            QXMLogCallback((level), "[QXM]", "[%s:%d] " format, qxmLogFunction.text, __LINE__, ##__VA_ARGS__); \
        }                                                                                                      \
    } while (0)
#endif
