// Names and paths that the updater builds from its launch parameters and the registry. Version texts
// become directory names that the updater later removes whole, so they must be plain names.
#pragma once

#include <QString>
#include <string>

namespace upgrade_paths {

// Longest version text accepted as a directory name.
constexpr size_t MAX_VERSION_NAME = 128;

// A name that stays in its directory: not empty, not "." or "..", at most MAX_VERSION_NAME bytes, no
// "/", "\" or ":" (no absolute path, drive or stream), no control character.
bool isPlainName(const std::string& text);

// Whether dir can be the registry's "UpgradeDir": absolute, free of "." and ".." parts and of control
// characters, and its last part is "silent" (the directory the updater writes there).
bool isUpgradeDir(const std::string& dir);

// The package's extension: taken from the URL's path only (query and fragment left out), from the last
// "." of its last part, dot included; empty when that part has no dot. A longer extension than ".7z"
// is kept whole.
std::string urlExtension(const QString& url);

// A download directory with exactly one trailing separator (none added to an empty one).
std::string withTrailingSeparator(const std::string& dir);

// True when text is 64 hexadecimal digits.
bool isSha256Text(const std::string& text);

}  // namespace upgrade_paths
