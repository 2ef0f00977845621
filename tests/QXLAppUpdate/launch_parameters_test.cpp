// The command line becomes the parameter map, and "Type" in the map picks the mode.
#include "QXLAppUpdate.h"
#include "parseCommandLine.h"
#include "support/glog_capture.h"

#include <QTest>
#include <QVariantMap>

namespace {

// First record when parseParams gets an empty map; the type then stays empty.
const QString EMPTY_MAP = "QXLAppUpdate::parseParamsQXLAppUpdate SilentUpgrade parseParams m_map_args.size() == 0";
// The first record of each mode (the modes' own steps are the modes' tests' matter).
const QString UPGRADE = "QXLAppUpdate::upgrade SilentUpgrade startDownload ";
const QString STARTUP = "QXLAppUpdate::startupQXLAppUpdate startup startPath=";
// The crash record reports an empty log path, because no row passes one.
const QString CRASH = "QXLAppUpdate::crashReportQXLAppUpdate crashReport CrashLogPath is empty";

}  // namespace

class LaunchParametersTest : public QObject {
    Q_OBJECT
private slots:
    void parseAndSelectMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantMap>("expectedMap");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QString>("modeRecord");

        // The rows pin the parser's rules. Only arguments starting with "--" and holding "="
        // count, and the key is everything between the two dashes and the first "=". So "---"
        // leaves one dash in the key and "a=b" stays in the value. A later duplicate key overrides
        // an earlier one, and keys and values are case sensitive.
        QTest::newRow("no arguments") << QStringList{} << QVariantMap{} << "" << EMPTY_MAP;
        QTest::newRow("last value wins") << QStringList{"--Type=Startup", "--Type=Crash"}
                                         << QVariantMap{{"Type", "Crash"}} << "Crash" << CRASH;
        QTest::newRow("startup") << QStringList{"--Type=Startup", "--StartPath=/usr/bin/client"}
                                 << QVariantMap{{"Type", "Startup"}, {"StartPath", "/usr/bin/client"}} << "Startup"
                                 << STARTUP;
        // A mode other than upgrade is chosen only when Type is exactly "Startup" or "Crash". An
        // empty or lowercase value, or a non-empty map with no Type, falls through to upgrade.
        QTest::newRow("empty key") << QStringList{"--=x"} << QVariantMap{{"", "x"}} << "" << UPGRADE;
        QTest::newRow("value holds =") << QStringList{"--DownloadUrl=a=b"} << QVariantMap{{"DownloadUrl", "a=b"}} << ""
                                       << UPGRADE;
        QTest::newRow("empty value") << QStringList{"--Type="} << QVariantMap{{"Type", ""}} << "" << UPGRADE;
        QTest::newRow("one dash ignored") << QStringList{"-Type=Crash"} << QVariantMap{} << "" << EMPTY_MAP;
        QTest::newRow("no dash ignored") << QStringList{"Type=Crash"} << QVariantMap{} << "" << EMPTY_MAP;
        QTest::newRow("no = ignored") << QStringList{"--Type", "--Crash"} << QVariantMap{} << "" << EMPTY_MAP;
        QTest::newRow("three dashes") << QStringList{"---Type=Crash"} << QVariantMap{{"-Type", "Crash"}} << ""
                                      << UPGRADE;
        QTest::newRow("case matters") << QStringList{"--Type=crash"} << QVariantMap{{"Type", "crash"}} << "crash"
                                      << UPGRADE;
        QTest::newRow("key case matters")
            << QStringList{"--type=Crash"} << QVariantMap{{"type", "Crash"}} << "" << UPGRADE;
        QTest::newRow("other key only") << QStringList{"--uid=7"} << QVariantMap{{"uid", "7"}} << "" << UPGRADE;
        QTest::newRow("mixed") << QStringList{"plain", "--SilentUpgrade=1", "-x=y", "--TargetVersion=2.0.1",
                                              "--Type=Startup"}
                               << QVariantMap{{"SilentUpgrade", "1"}, {"TargetVersion", "2.0.1"}, {"Type", "Startup"}}
                               << "Startup" << STARTUP;
    }

    void parseAndSelectMode()
    {
        QFETCH(QStringList, args);
        QFETCH(QVariantMap, expectedMap);
        QFETCH(QString, expectedType);
        QFETCH(QString, modeRecord);

        // argv[0] is a program path, which the parser skips. storage owns the bytes so the char*
        // pointers stay valid, and argv ends in nullptr like a real one.
        std::vector<QByteArray> storage{"/opt/app/QXLAppUpdate"};
        for (const QString& a : args)
            storage.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        std::map<std::string, std::string> map;
        parseCommandLine(int(storage.size()), argv.data(), map);
        QVariantMap got;
        for (const auto& kv : map)
            got.insert(QString::fromStdString(kv.first), QString::fromStdString(kv.second));
        QCOMPARE(got, expectedMap);

        qxtest::glog_capture log;
        QXLAppUpdate window;
        // The parsed map is set directly, so parseParams sees exactly what parseCommandLine
        // produced.
        window.m_map_args = map;
        window.parseParams();
        QCOMPARE(QString::fromStdString(window.m_type), expectedType);
        QStringList texts;
        for (const std::string& t : log.texts())
            if (t.rfind("output_log", 0) != 0)  // events are not the mode's records
                texts << QString::fromStdString(t);
        QVERIFY(!texts.isEmpty());
        // Only a prefix is checked, because the records go on with values that differ per row.
        QVERIFY2(texts[0].startsWith(modeRecord), qPrintable(texts[0]));
    }

    void argcOfOneOrLessLeavesTheMapAlone()
    {
        char name[] = "QXLAppUpdate";
        char arg[] = "--Type=Crash";
        char* argv[] = {name, arg, nullptr};
        std::map<std::string, std::string> map;
        // With argc 1 only the program name counts and with 0 nothing does, so the "--Type=Crash"
        // still present in argv must be ignored.
        parseCommandLine(1, argv, map);
        parseCommandLine(0, argv, map);
        QVERIFY(map.empty());
    }
};

QTEST_MAIN(LaunchParametersTest)
#include "launch_parameters_test.moc"
