// One registry key under the current user, read and written as the client reads and writes it.
//
// The key "Software\<organisation>\<application>[\<group>...]" maps onto QSettings(organisation,
// application): on Windows that is the registry key itself; here it is the file
// $XDG_CONFIG_HOME/<organisation>/<application>.conf (else ~/.config/...), with any further parts of the
// key as a settings group. The updater's key is "Software\ZentroStudio\VantelLive".
//
// Contract:
// - The reading form RegEdit(root, key) opens only a key that has been written before (the store file
//   exists and is readable and well-formed), as RegOpenKeyEx does; the writing form RegEdit(root, key,
//   true) creates the store when missing, as RegCreateKeyEx does. Either fails when the store cannot be
//   read (or, for the writing form, written): isRegOpenKeySuccessed() is then false, every get returns
//   empty / false and every set returns false without touching anything.
// - Each set writes the whole store to a temporary file beside it, syncs it and renames it over the
//   store before returning, so another process that starts afterwards reads the value, and a crash
//   mid-write leaves the old store or the new one, never a half-written one.
// - A store bigger than kRegStoreMaxBytes is refused (the store is shared with another program and
//   treated as untrusted input); strings longer than kRegValueMaxBytes are neither read nor written.
// - Only HKEY_CURRENT_USER is served; any other root fails to open.
// - Narrow names and values are UTF-8; wide ones hold one code point per element. Invalid UTF-8 or
//   wide text fails (get: empty, set: false).
//
// One object is used by one thread at a time; objects for the same key in different threads or
// processes may coexist (each write replaces the file as a whole; the last write wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#ifndef _WIN32
// The Windows registry's root handles and value type, for code written against them.
using HKEY = struct qx_registry_root*;
using DWORD = std::uint32_t;
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#endif

class QSettings;

namespace QX_UTILITY {

constexpr std::size_t kRegStoreMaxBytes = 1024 * 1024;
constexpr std::size_t kRegValueMaxBytes = 64 * 1024;

class RegEdit {
public:
    // Reading form: opens an existing key.
    RegEdit(HKEY root, const std::wstring& subKey);
    // Writing form with create = true: opens the key, creating the store when missing. With create =
    // false it is the reading form.
    RegEdit(HKEY root, const std::wstring& subKey, bool create);
    ~RegEdit();
    RegEdit(const RegEdit&) = delete;
    RegEdit& operator=(const RegEdit&) = delete;

    // True when the key is open; false: nothing is read or written.
    bool isRegOpenKeySuccessed() const;

    // The string value name, empty when the key is not open or the value is missing or is not a single
    // text. The store keeps values as text, so an integer value reads as its decimal text. Names are
    // not empty and hold no "/" or "\" (a name that does is never found and never written).
    std::string getRegString(const std::string& name) const;
    std::wstring getRegString(const std::wstring& name) const;

    // Writes the string value name and returns true once it is in the store's file. False when the key
    // is not open, the text is invalid or too long, or the store could not be written (the store is
    // then unchanged). Both forms may write.
    bool setRegString(const std::string& name, const std::string& value);
    bool setRegString(const std::wstring& name, const std::wstring& value);

    // Writes the integer value name, as setRegString does.
    bool setRegDWORD(const std::string& name, DWORD value);
    bool setRegDWORD(const std::wstring& name, DWORD value);

    // Reads the integer value name into value. False (value untouched) when the key is not open, the
    // value is missing or its text is not a decimal integer in 0..2^32-1.
    bool getRegDWORD(const std::string& name, DWORD& value) const;
    bool getRegDWORD(const std::wstring& name, DWORD& value) const;

    // The path of the store's file (for logs and tests); empty when the key does not name one.
    const std::string& storePath() const { return m_path; }

private:
    void open(HKEY root, const std::wstring& subKey, bool create);
    bool write(const std::string& name, const std::string& text);

    std::unique_ptr<QSettings> m_settings;
    std::string m_path;
    std::string m_group;
    bool m_writable = false;
};

}  // namespace QX_UTILITY
