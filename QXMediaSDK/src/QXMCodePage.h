// Code-page conversions of the library's texts: the list's UTF-8 names to wide text, and wide text to
// the process ANSI code page used for file names.
#pragma once

#include <string>

// UTF-8 to wide text. An empty input gives an empty output. Returns 0 on success, with out holding
// the converted text up to its first NUL; -1 when the input is not valid UTF-8, leaving out untouched.
int utf8ToWide(const std::string& in, std::wstring& out);

// Wide text to the ANSI code page. An empty input gives an empty output. Returns 0 on success, with
// out holding the converted text up to its first NUL; -1 when the input cannot be converted, leaving
// out untouched.
int wideToAnsi(const std::wstring& in, std::string& out);
