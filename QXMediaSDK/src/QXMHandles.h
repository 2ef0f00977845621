// Owning handles for the library's C resources: each is released once, when its owner goes, whatever
// path the code leaves by.
#pragma once

#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <unzip.h>

struct QXMCurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
// A libcurl easy handle.
using QXMCurlEasy = std::unique_ptr<CURL, QXMCurlEasyCleanup>;

struct QXMUnzClose {
    void operator()(void* handle) const { unzClose(handle); }
};
// An archive opened with minizip (unzFile is a plain pointer).
using QXMUnzHandle = std::unique_ptr<void, QXMUnzClose>;

struct QXMFileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
// A C stream. Where a failed close matters (the last bytes may not have been written) the owner calls
// closeFile instead of letting the handle go.
using QXMFile = std::unique_ptr<FILE, QXMFileClose>;

// Closes the stream now; true when its buffered bytes reached the file. An empty handle counts as closed.
inline bool closeFile(QXMFile& file)
{
    FILE* raw = file.release();
    return !raw || std::fclose(raw) == 0;
}
