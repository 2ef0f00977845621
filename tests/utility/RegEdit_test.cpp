// The registry key on QSettings: both forms, values read back by this process and by another one, and
// stores that cannot be read or written.
#include "utility/RegEdit.h"

#include "platform/text_encoding.h"
#include "support/child_process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using QX_UTILITY::RegEdit;

namespace {

// The key used throughout. As store() spells out, the part after "Software" becomes a folder under
// the config home and the last part becomes the .conf file name.
const std::wstring kKey = L"Software\\ZentroStudio\\VantelLive";

// Every test runs with XDG_CONFIG_HOME pointed at a fresh temporary folder, so stores never touch
// the user's real configuration. TearDown puts the variable back as it was, or removes it if it
// had been unset.
class RegEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_saved = old ? old : "";
        // Keeps "unset" apart from "set to an empty string", which m_saved alone cannot do.
        m_hadSaved = old != nullptr;
        setConfigHome(m_tmp.path() + "/config");
    }
    void TearDown() override
    {
        if (m_hadSaved)
            setenv("XDG_CONFIG_HOME", m_saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Tests call this again mid-test to move the store. m_config must follow the variable so that
    // store() and childRead name the same folder the library sees.
    void setConfigHome(const std::string& dir)
    {
        m_config = dir;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    std::string store() const { return m_config + "/ZentroStudio/VantelLive.conf"; }

    // The child's one line for a read of name.
    std::string childRead(const std::string& key, const std::string& name)
    {
        // Runs the helper binary with "reg-get" in a separate process, passing only the current
        // config home. It returns the child's single reply line, such as "open=1 value=1". The
        // exit code is collected but not checked.
        qxtest::child_process child;
        EXPECT_TRUE(child.start({qxtest::executable_dir() + "/utility_test_child", "reg-get", key, name},
                                {{"XDG_CONFIG_HOME", m_config}}));
        std::string line;
        EXPECT_TRUE(child.read_line(line, 30000));
        int code = -1;
        EXPECT_TRUE(child.wait(30000, &code));
        return line;
    }

    qxtest::temp_dir m_tmp;
    std::string m_config;
    std::string m_saved;
    bool m_hadSaved = false;
};

TEST_F(RegEditTest, ReadingFormFailsUntilTheKeyHasBeenWritten)
{
    // The two-argument constructor is the reading form; with no store yet, it must fail to open.
    RegEdit reader(HKEY_CURRENT_USER, kKey);
    EXPECT_FALSE(reader.isRegOpenKeySuccessed());
    // After a failed open, reads return an empty string and writes return false.
    EXPECT_EQ(reader.getRegString(std::string("UpgradeDir")), "");
    EXPECT_FALSE(reader.setRegString(std::string("UpgradeDir"), std::string("x")));
    EXPECT_FALSE(fs::exists(store()));
    // create = false is the reading form too.
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey, false).isRegOpenKeySuccessed());
    // Not even the config folder is made, so a failed read leaves nothing on disk.
    EXPECT_FALSE(fs::exists(m_config));

    // The writing form creates the store file at once, before any value is set.
    RegEdit writer(HKEY_CURRENT_USER, kKey, true);
    ASSERT_TRUE(writer.isRegOpenKeySuccessed());
    EXPECT_EQ(writer.storePath(), store());
    EXPECT_TRUE(fs::is_regular_file(store()));
    // A created key opens for reading even before it holds a value.
    EXPECT_TRUE(RegEdit(HKEY_CURRENT_USER, kKey).isRegOpenKeySuccessed());
}

TEST_F(RegEditTest, ValuesWrittenReadBackThroughBothForms)
{
    RegEdit writer(HKEY_CURRENT_USER, kKey, true);
    ASSERT_TRUE(writer.isRegOpenKeySuccessed());

    // Each row writes through one setter, then reads the value back three ways: through the same
    // object, through a fresh reading object with a narrow name, and with a wide name. narrow is
    // the UTF-8 text all three must give.
    struct row {
        const char* what;
        std::function<bool(RegEdit&)> write;
        std::string name;
        std::string narrow;  // what getRegString(narrow name) gives afterwards
    };
    // Rows run in order against one store, so the "overwritten" row depends on the row before it.
    // DWORDs read back as decimal text; 4294967295 is the largest 32-bit value.
    const std::vector<row> rows = {
        {"narrow string",
         [](RegEdit& r) { return r.setRegString(std::string("UpgradeVersion"), std::string("2.1.0")); },
         "UpgradeVersion", "2.1.0"},
        {"overwritten", [](RegEdit& r) { return r.setRegString(std::string("UpgradeVersion"), std::string("2.2.0")); },
         "UpgradeVersion", "2.2.0"},
        {"wide string",
         [](RegEdit& r) { return r.setRegString(std::wstring(L"UpgradeDir"), std::wstring(L"/d/升级 dir/")); },
         "UpgradeDir", "/d/升级 dir/"},
        {"empty string", [](RegEdit& r) { return r.setRegString(std::string("LastUpgradeVersion"), std::string()); },
         "LastUpgradeVersion", ""},
        {"dword", [](RegEdit& r) { return r.setRegDWORD(std::string("SilentUpgrade"), 1); }, "SilentUpgrade", "1"},
        {"wide dword", [](RegEdit& r) { return r.setRegDWORD(std::wstring(L"Max"), 4294967295u); }, "Max",
         "4294967295"},
        {"text with separators",
         [](RegEdit& r) { return r.setRegString(std::string("Odd"), std::string("a,b;c=d\n[e]")); }, "Odd",
         "a,b;c=d\n[e]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(r.write(writer));
        EXPECT_EQ(writer.getRegString(r.name), r.narrow);
        RegEdit reader(HKEY_CURRENT_USER, kKey);
        ASSERT_TRUE(reader.isRegOpenKeySuccessed());
        EXPECT_EQ(reader.getRegString(r.name), r.narrow);
        // All names are ASCII, so widening them byte by byte gives the wide name.
        std::wstring wide(r.name.begin(), r.name.end());
        std::wstring expectedWide;
        // The expected wide text comes from the platform UTF-8 conversion; a negative result would
        // mean the conversion failed.
        ASSERT_GE(platform::utf8_to_wide(r.narrow, expectedWide), 0);
        EXPECT_EQ(reader.getRegString(wide), expectedWide);
    }

    RegEdit reader(HKEY_CURRENT_USER, kKey);
    DWORD value = 7;
    EXPECT_TRUE(reader.getRegDWORD(std::string("SilentUpgrade"), value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(reader.getRegDWORD(std::wstring(L"Max"), value));
    EXPECT_EQ(value, 4294967295u);
    value = 7;
    // A failed getRegDWORD, whether on non-numeric text or a missing name, must leave value at the
    // 7 set above.
    EXPECT_FALSE(reader.getRegDWORD(std::string("UpgradeVersion"), value));  // "2.2.0" is no integer
    EXPECT_FALSE(reader.getRegDWORD(std::string("Missing"), value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.getRegString(std::string("Missing")), "");
    // The reading form writes too, into the existing store.
    EXPECT_TRUE(reader.setRegString(std::string("ByReader"), std::string("yes")));
    EXPECT_EQ(RegEdit(HKEY_CURRENT_USER, kKey).getRegString(std::string("ByReader")), "yes");
}

// Each refused write must return false and leave the file byte for byte as the snapshot taken
// after "Kept" was written.
TEST_F(RegEditTest, RefusedNamesAndValuesLeaveTheStoreAlone)
{
    RegEdit writer(HKEY_CURRENT_USER, kKey, true);
    ASSERT_TRUE(writer.setRegString(std::string("Kept"), std::string("1")));
    const std::string before = qxtest::read_file(store());
    struct row {
        const char* what;
        std::string name;
        std::string value;
    };
    // Empty names and names containing "/" or "\" are refused; both characters separate key parts,
    // as the last test shows. A value one byte over kRegValueMaxBytes is refused too.
    const std::vector<row> rows = {
        {"empty name", "", "v"},
        {"name with slash", "a/b", "v"},
        {"name with backslash", "a\\b", "v"},
        {"invalid UTF-8 value", "Bad", std::string("\xC3\x28")},
        {"invalid UTF-8 name", std::string("\xFF"), "v"},
        {"value too long", "Long", std::string(QX_UTILITY::kRegValueMaxBytes + 1, 'x')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(writer.setRegString(r.name, r.value));
        // A refused write must not leave a readable value behind.
        EXPECT_EQ(writer.getRegString(r.name), "");
    }
    // The wide overload refuses a lone surrogate, which has no UTF-8 form.
    EXPECT_FALSE(writer.setRegString(std::wstring(L"Surrogate"), std::wstring(1, wchar_t(0xD800))));
    EXPECT_EQ(qxtest::read_file(store()), before);
}

// Only HKEY_CURRENT_USER paths under "Software" with at least two parts after it open, and never
// with ".." or text that cannot be converted. Both forms fail, and a failed writer cannot write.
TEST_F(RegEditTest, KeysThatDoNotOpen)
{
    ASSERT_TRUE(RegEdit(HKEY_CURRENT_USER, kKey, true).setRegString(std::string("V"), std::string("1")));
    struct row {
        const char* what;
        HKEY root;
        std::wstring key;
    };
    const std::vector<row> rows = {
        {"other root", HKEY_LOCAL_MACHINE, kKey},
        {"not under Software", HKEY_CURRENT_USER, L"Hardware\\ZentroStudio\\VantelLive"},
        {"too short", HKEY_CURRENT_USER, L"Software\\ZentroStudio"},
        {"dot-dot", HKEY_CURRENT_USER, L"Software\\..\\..\\VantelLive"},
        {"invalid text", HKEY_CURRENT_USER, std::wstring(L"Software\\Zentro") + wchar_t(0xDC00) + L"\\VantelLive"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(RegEdit(r.root, r.key).isRegOpenKeySuccessed());
        RegEdit writer(r.root, r.key, true);
        EXPECT_FALSE(writer.isRegOpenKeySuccessed());
        EXPECT_FALSE(writer.setRegString(std::string("V"), std::string("2")));
    }
    // The value is still "1", so none of the refused keys, including the ".." one, reached this
    // store.
    EXPECT_EQ(RegEdit(HKEY_CURRENT_USER, kKey).getRegString(std::string("V")), "1");
    // "/" works as "\" between the parts, and case does not matter for "Software".
    EXPECT_EQ(RegEdit(HKEY_CURRENT_USER, L"SOFTWARE/ZentroStudio/VantelLive").getRegString(std::string("V")), "1");
}

// A subkey opens for reading only after it has been written. Its values are not shared with its
// parent in either direction.
TEST_F(RegEditTest, SubkeyOpensForReadingOnceWritten)
{
    const std::wstring sub = kKey + L"\\Upgrade";
    ASSERT_TRUE(RegEdit(HKEY_CURRENT_USER, kKey, true).setRegString(std::string("Top"), std::string("t")));
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, sub).isRegOpenKeySuccessed());
    ASSERT_TRUE(RegEdit(HKEY_CURRENT_USER, sub, true).setRegString(std::string("Inner"), std::string("i")));
    RegEdit reader(HKEY_CURRENT_USER, sub);
    ASSERT_TRUE(reader.isRegOpenKeySuccessed());
    EXPECT_EQ(reader.getRegString(std::string("Inner")), "i");
    EXPECT_EQ(reader.getRegString(std::string("Top")), "");
    EXPECT_EQ(RegEdit(HKEY_CURRENT_USER, kKey).getRegString(std::string("Inner")), "");
}

// The client is another process and reads the store at its next start.
TEST_F(RegEditTest, AnotherProcessReadsWhatWasWrittenAndTheOtherWayRound)
{
    {
        // The writer stays alive in this scope while the child reads, so the values must already
        // be on disk without waiting for destruction.
        RegEdit writer(HKEY_CURRENT_USER, kKey, true);
        ASSERT_TRUE(writer.setRegDWORD(std::string("SilentUpgrade"), 1));
        ASSERT_TRUE(writer.setRegString(std::string("UpgradeDir"), std::string("/dl/silent/")));
        // In the file already, while the writer still exists.
        EXPECT_EQ(childRead("Software\\ZentroStudio\\VantelLive", "UpgradeDir"), "open=1 value=/dl/silent/");
        EXPECT_EQ(childRead("Software\\ZentroStudio\\VantelLive", "SilentUpgrade"), "open=1 value=1");
        // The string is stored unquoted as a "name=value" line.
        EXPECT_NE(qxtest::read_file(store()).find("UpgradeDir=/dl/silent/"), std::string::npos);
    }
    // A different last part names a store that does not exist, so the child reports that it did
    // not open and gives an empty value.
    EXPECT_EQ(childRead("Software\\ZentroStudio\\Other", "UpgradeDir"), "open=0 value=");

    qxtest::child_process child;
    // A child writes UpgradeVersion and replies "ok". This process then reads it, and UpgradeDir
    // is still present, so the child added to the store rather than replacing it.
    ASSERT_TRUE(child.start({qxtest::executable_dir() + "/utility_test_child", "reg-set",
                             "Software\\ZentroStudio\\VantelLive", "UpgradeVersion", "3.0.1"},
                            {{"XDG_CONFIG_HOME", m_config}}));
    std::string line;
    ASSERT_TRUE(child.read_line(line, 30000));
    EXPECT_EQ(line, "ok");
    int code = -1;
    ASSERT_TRUE(child.wait(30000, &code));
    RegEdit reader(HKEY_CURRENT_USER, kKey);
    EXPECT_EQ(reader.getRegString(std::string("UpgradeVersion")), "3.0.1");
    EXPECT_EQ(reader.getRegString(std::string("UpgradeDir")), "/dl/silent/");
    // Nothing but the store is left beside it: no temporary or lock file.
    std::vector<std::string> names;
    // The folder is listed after both processes have written.
    for (const auto& e : fs::directory_iterator(m_config + "/ZentroStudio"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"VantelLive.conf"});
}

// In every case the writing form does not open, both setters fail and reads return an empty
// string.
TEST_F(RegEditTest, StoreThatCannotBeWrittenOrReadFailsToOpen)
{
    // The configuration folder cannot be created: a file stands where it goes, or a file system that
    // takes no folders (binding for the superuser too).
    for (const std::string& home : {m_tmp.path() + "/file/config", std::string("/proc/self/qx-config")}) {
        SCOPED_TRACE(home);
        // The file is rewritten on each pass, so on the first pass a regular file stands where the
        // "file" folder would go. Creating folders under /proc fails.
        qxtest::write_file(m_tmp.path() + "/file", "x");
        setConfigHome(home);
        RegEdit writer(HKEY_CURRENT_USER, kKey, true);
        EXPECT_FALSE(writer.isRegOpenKeySuccessed());
        EXPECT_FALSE(writer.setRegString(std::string("V"), std::string("1")));
        EXPECT_FALSE(writer.setRegDWORD(std::string("D"), 1));
        EXPECT_EQ(writer.getRegString(std::string("V")), "");
        EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey).isRegOpenKeySuccessed());
    }

    // The store is a folder, or larger than the bound.
    setConfigHome(m_tmp.path() + "/odd");
    // A folder at the store's path cannot be read as a file, so both forms fail.
    fs::create_directories(store());
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey).isRegOpenKeySuccessed());
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey, true).isRegOpenKeySuccessed());
    setConfigHome(m_tmp.path() + "/big");
    fs::create_directories(m_config + "/ZentroStudio");
    // The content is kRegStoreMaxBytes of value plus the header, "V=" and a newline, so it is over
    // the bound. Even the reading form refuses it.
    qxtest::write_file(store(), "[General]\nV=" + std::string(QX_UTILITY::kRegStoreMaxBytes, 'x') + "\n");
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey).isRegOpenKeySuccessed());
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey, true).isRegOpenKeySuccessed());
}

TEST_F(RegEditTest, ReadOnlyStoreTakesNoValue)
{
    // The superuser ignores mode bits, so the refusals below would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    // A store in a read-only folder opens for reading but takes no value; the file stays as it was.
    setConfigHome(m_tmp.path() + "/readonly");
    ASSERT_TRUE(RegEdit(HKEY_CURRENT_USER, kKey, true).setRegString(std::string("V"), std::string("1")));
    ::chmod((m_config + "/ZentroStudio").c_str(), 0555);
    RegEdit reader(HKEY_CURRENT_USER, kKey);
    EXPECT_TRUE(reader.isRegOpenKeySuccessed());
    EXPECT_FALSE(reader.setRegString(std::string("V"), std::string("2")));
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey, true).isRegOpenKeySuccessed());
    EXPECT_EQ(RegEdit(HKEY_CURRENT_USER, kKey).getRegString(std::string("V")), "1");
    ::chmod((m_config + "/ZentroStudio").c_str(), 0755);
    ::chmod(store().c_str(), 0);
    EXPECT_FALSE(RegEdit(HKEY_CURRENT_USER, kKey).isRegOpenKeySuccessed());
    ::chmod(store().c_str(), 0644);
}

}  // namespace
