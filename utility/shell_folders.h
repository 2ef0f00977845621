// The shared folders that the silent install writes to, and the all-users desktop shortcut.
#pragma once

#include <string>

namespace QX_UTILITY {

// The all-users desktop: $QX_COMMON_DESKTOP_DIR when set and not empty, else the desktop location of
// the platform (Qt's DesktopLocation). No trailing separator. Wide, one code point per element.
std::wstring GetCommonDesktopDir();

// The public users' folder: $QX_PUBLIC_DIR when set and not empty, else the platform's public share
// location (Qt's PublicShareLocation; the home folder when the platform names none). With sub not
// empty, sub is appended as a subfolder ("\" and "/" both separate its parts; "." and ".." parts are
// dropped, so the result stays below the public folder). With create, the folder
// and its parents are created when missing (a failure leaves the path returned as it is). No trailing
// separator.
std::wstring GetUsersPublicDir(const std::wstring& sub, bool create);

// Points the desktop entry that stands for the shortcut lnk at target. The entry is the file named
// like lnk with ".lnk" replaced by ".desktop" (".desktop" appended when lnk ends otherwise). In its
// "[Desktop Entry]" group the program of the "Exec=" line becomes target (arguments after the program
// are kept) and a "TryExec=" line, when present, names target; the program is quoted by the Desktop
// Entry rules when target has blanks or reserved characters, and "%" is doubled. An entry without
// "Exec=" gets one. Every other line is kept as it was. The file is replaced atomically (temporary
// file beside it, synced, renamed) and keeps its mode.
// False (entry unchanged) when the entry is missing, is not a desktop entry, is larger than 1 MiB, a
// path is invalid text, target holds a line break, or the entry cannot be written.
bool update_shortcut_path(const std::wstring& lnk, const std::wstring& target);

}  // namespace QX_UTILITY
