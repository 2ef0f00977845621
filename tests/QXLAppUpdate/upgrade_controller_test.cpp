// The controller's slots where a table says more than a process run: the progress and extraction
// logging rules, the incomplete-finish threshold, the download worker's fractions, and the close
// button's confirmation against a download held open by an in-process server.
#include "QXLAppUpdate.h"
#include "QXLDownload.h"
#include "QXLMessageBox.h"
#include "QXLMessageBoxForm.h"
#include "qxm_test_fault_server.h"
#include "support/glog_capture.h"
#include "upgrade_paths.h"
#include "utility/CHttpClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

namespace {

// This is the prefix of the record written when an event is posted without a producer client.
// Tests match event records by this prefix plus an "arg1=... args=" suffix.
const std::string NULL_EVENT =
    "output_logEventLog log_post_event log producer client is null, event id=1001 name=upgrade ";

// Keeps, in order, the texts that begin with prefix. rfind(prefix, 0) can only match at position
// 0, so this is a starts-with test.
std::vector<std::string> withPrefix(const std::vector<std::string>& texts, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (t.rfind(prefix, 0) == 0)
            out.push_back(t);
    return out;
}

// Returns an empty string when the file cannot be opened, so a missing settings file fails the
// later contains() check instead of throwing.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class UpgradeControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Collects the glog records this process writes. Each test clears it right before the calls it
    // checks.
    qxtest::glog_capture m_log;

private slots:
    // Runs before any test slot, so these variables are set before the controller or QSettings
    // first reads them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The registry store and the shared folders of this process, before anything opens them.
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").toUtf8());
        qputenv("QX_PUBLIC_DIR", (m_dir.path() + "/public").toUtf8());
        qputenv("QX_COMMON_DESKTOP_DIR", (m_dir.path() + "/desktop").toUtf8());
    }

    // These tables fix isPlainName's limits. 128 characters pass and 129 fail. Names made only of
    // dots fail, and so do names containing '/', '\\', ':' or a control character such as \t or
    // \x7f. "..1" passes.
    void versionNamesAndUpgradeDirectories()
    {
        using upgrade_paths::isPlainName;
        using upgrade_paths::isUpgradeDir;
        const std::pair<std::string, bool> names[] = {{"1.2.3", true},
                                                      {"A", true},
                                                      {"v2_beta-1", true},
                                                      {"..1", true},
                                                      {std::string(128, 'v'), true},
                                                      {"", false},
                                                      {".", false},
                                                      {"..", false},
                                                      {"../x", false},
                                                      {"a/b", false},
                                                      {"/abs", false},
                                                      {"a\\b", false},
                                                      {"C:", false},
                                                      {"x\x01y", false},
                                                      {"tab\t", false},
                                                      {"del\x7f", false},
                                                      {std::string(129, 'v'), false}};
        for (const auto& [name, plain] : names)
            QVERIFY2(isPlainName(name) == plain, name.c_str());
        // isUpgradeDir accepts an absolute path whose last segment is silent, with or without a
        // trailing '/'. It refuses relative paths, '.' or '..' segments and embedded newlines.
        const std::pair<std::string, bool> dirs[] = {{"/home/u/dl/silent/", true},
                                                     {"/home/u/dl/silent", true},
                                                     {"/silent/", true},
                                                     {"", false},
                                                     {"silent/", false},
                                                     {"/home/u/dl/", false},
                                                     {"/home/u/../silent/", false},
                                                     {"/home/u/./silent/", false},
                                                     {"/home/u/dl/silent/..", false},
                                                     {"/a\nb/silent/", false}};
        for (const auto& [dir, ok] : dirs)
            QVERIFY2(isUpgradeDir(dir) == ok, dir.c_str());
    }

    void packageExtensionComesFromThePath()
    {
        // The extension comes from the last path segment after the query and fragment are dropped.
        // "%2F" is not decoded, and only the final dot of that segment counts.
        const std::pair<QString, std::string> urls[] = {{"http://h/p/1.2.3.7z", ".7z"},
                                                        {"http://h/p.7z?sig=a.b&x=.exe", ".7z"},  // no query
                                                        {"http://h/p.7z#part.2", ".7z"},          // no fragment
                                                        {"http://h.example/dir.v2/package",
                                                         ""},  // the host's and folders' dots do not count
                                                        {"http://h/package.tar-split",
                                                         ".tar-split"},  // longer extensions are kept whole
                                                        {"http://h/a%2Fb.7z", ".7z"},
                                                        {"", ""}};
        for (const auto& [url, ext] : urls)
            QCOMPARE(upgrade_paths::urlExtension(url), ext);
        // A '/' is added only when it is missing, and an empty path stays empty.
        QCOMPARE(upgrade_paths::withTrailingSeparator("/d"), std::string("/d/"));
        QCOMPARE(upgrade_paths::withTrailingSeparator("/d/"), std::string("/d/"));
        QCOMPARE(upgrade_paths::withTrailingSeparator(""), std::string());
        // Exactly 64 hex digits in either case pass; 63 digits, or a non-hex 'g', fail.
        QVERIFY(upgrade_paths::isSha256Text(std::string(63, 'a') + "F"));
        QVERIFY(!upgrade_paths::isSha256Text(std::string(63, 'a')));
        QVERIFY(!upgrade_paths::isSha256Text(std::string(63, 'a') + "g"));
    }

    // The remembered percent is process-wide, so the table is one sequence of reports.
    void progressIsLoggedOncePerWholePercent()
    {
        struct Step {
            float fraction;
            const char* logged;  // the record's number, or null for no record
            int bar;
            QString format;
        };
        // Trace: 0.4999 logs 49.99 and the whole percent becomes 49. A second 0.4999 and then
        // 0.495 stay at 49 and log nothing, though the bar text still follows to two decimals. 0.5
        // moves to 50 and logs. 0.421 drops to 42, which is still a change, and logs.
        const Step steps[] = {
            {0.0f, nullptr, 0, "0.00%"},                                         // the remembered percent starts at 0
            {0.4999f, "49.99", 49, "49.99%"}, {0.4999f, nullptr, 49, "49.99%"},  // the same whole percent again
            {0.495f, nullptr, 49, "49.50%"},  {0.5f, "50", 50, "50.00%"},
            {0.421f, "42.1", 42, "42.10%"},  // a step back is a change too
            {1.0f, "100", 100, "100.00%"},
        };
        QXLAppUpdate w;
        auto* bar = w.findChild<QProgressBar*>("progressBarUpgrade");
        QVERIFY(bar);
        for (const Step& s : steps) {
            // The capture is cleared per report, so texts holds only what this one slotProgress
            // call wrote.
            m_log.clear();
            w.slotProgress(s.fraction);
            const auto texts = m_log.texts();
            if (s.logged) {
                QCOMPARE(texts.size(), size_t(1));
                QCOMPARE(texts[0], "QXLAppUpdate::slotProgress progress=" + std::string(s.logged));
            } else {
                QVERIFY2(texts.empty(), std::to_string(s.fraction).c_str());
            }
            QCOMPARE(bar->value(), s.bar);
            // Both the stored format and the rendered text are checked, so the bar shows exactly
            // the two-decimal string.
            QCOMPARE(bar->format(), s.format);
            QCOMPARE(bar->text(), s.format);
        }
    }

    // Logged when the step (whole percent modulo 100) changes; 1.0 completes once per process.
    void extractionProgressAndTheOnceFlag()
    {
        struct Step {
            double progress;
            bool logged;
        };
        // Trace of the step rule: 0.5 is step 50 and logs. 0.505 is still 50. 0.51 is 51 and 0.999
        // is 99. 1.0 is 100 modulo 100 = 0, a change, so it logs and runs the completion. The
        // second 1.0 is step 0 again with the completion already done, so it adds nothing.
        const Step steps[] = {{0.5, true}, {0.505, false}, {0.51, true}, {0.999, true}, {1.0, true}, {1.0, false}};
        QXLAppUpdate w;
        w.m_appVersion = "V";
        // The packet dir ends in silent/, the shape isUpgradeDir accepts. The version is what the
        // completion writes as UpgradeVersion.
        w.m_packetDir = (m_dir.path() + "/dl/silent/").toStdString();
        m_log.clear();
        std::vector<std::string> expected;
        for (const Step& s : steps) {
            w.bit7zProcessCallback(s.progress);
            if (s.logged) {
                std::ostringstream text;
                // The stream's default double formatting matches the record's, giving "0.5",
                // "0.51", "0.999" and "1".
                text << "QXLAppUpdate bit7zProcessCallback SilentUpgrade progress=" << s.progress;
                expected.push_back(text.str());
            }
        }
        QCOMPARE(withPrefix(m_log.texts(), "QXLAppUpdate bit7zProcessCallback"), expected);
        // The completion ran once: one flag written, one event.
        QCOMPARE(withPrefix(m_log.texts(), "QXLAppUpdate::setSilentInstallFlag"),
                 std::vector<std::string>{"QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade "
                                          "setSilentInstallFlag=1 lastUpgradeVersion="});
        QCOMPARE(withPrefix(m_log.texts(), NULL_EVENT),
                 std::vector<std::string>{NULL_EVENT + "arg1=bit7zDecompressSuccess args="});
        QVERIFY(readFile(m_dir.path() + "/config/ZentroStudio/VantelLive.conf").contains("UpgradeVersion=V"));
        // Two seconds later the completion step ends the run.
        QTRY_VERIFY_WITH_TIMEOUT(!withPrefix(m_log.texts(), "QXLAppUpdate::exitClient").empty(), 10000);
        // Counts the records after exitClient. Another 1.0 must add none, which shows the once
        // flag also stops logging.
        const auto later = m_log.texts().size();
        w.bit7zProcessCallback(1.0);
        // The short wait lets anything queued by that call run before counting.
        QTest::qWait(100);
        QCOMPARE(withPrefix(m_log.texts(), "QXLAppUpdate::setSilentInstallFlag").size(), size_t(1));
        QVERIFY(m_log.texts().size() == later);
    }

    // 0.9995 is within a thousandth of 1 and counts as complete. 0.998 is 0.002 short, so it does
    // not. A silent run then reports error -12 and an onDownloadError event, while a normal run
    // only logs the finish.
    void incompleteFinishThreshold()
    {
        struct Case {
            const char* name;
            int silent;
            float fraction;
            std::vector<std::string> records;
            std::vector<std::string> events;
        };
        const Case cases[] = {
            {"complete within a thousandth",
             1,
             0.9995f,
             {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish m_silentUpgrade=1 "
              "AppVersion=T fProgress=0.9995",
              "QXLAppUpdate::startSilentInstallQXLAppUpdate SilentUpgrade startSilentInstall m_silentUpgrade=1 "
              "AppVersion=T"},
             {NULL_EVENT + "arg1=onDownloadFinish args="}},
            // Hidden, a silent run fails instead of waiting for ever.
            {"incomplete, silent",
             1,
             0.998f,
             {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish fProgress=0.998 "
              "AppVersion=T",
              "QXLAppUpdate::slotDownloadErrorQXLAppUpdate onDownloadError errCode=-12"},
             {NULL_EVENT + "arg1=onDownloadError args="}},
            // The visible window stays for the user to close.
            {"incomplete, normal",
             0,
             0.998f,
             {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish fProgress=0.998 "
              "AppVersion=T"},
             {}},
        };
        for (const Case& c : cases) {
            // A fresh window per case, so neither the silent flag nor the download state carries
            // into the next case.
            QXLAppUpdate w;
            w.m_silentUpgrade = c.silent;
            w.m_appVersion = "T";
            m_log.clear();
            w.slotDownloadFinish(c.fraction);
            std::vector<std::string> records, events;
            for (const auto& t : m_log.texts())
                (t.rfind("output_log", 0) == 0 ? events : records).push_back(t);
            QCOMPARE(records, c.records);
            QCOMPARE(events, c.events);
        }
    }

    void workerFractions()
    {
        struct Report {
            qlonglong total, now;
            float emitted;  // negative: nothing emitted
        };
        // A total of 0 emits nothing, whatever has arrived. 21 of 84 emits 0.25 and 84 of 84 emits
        // 1.0, both exact in float, so QCOMPARE can match them exactly.
        const Report reports[] = {{0, 0, -1}, {0, 4096, -1}, {84, 21, 0.25f}, {84, 84, 1.0f}};
        QXLDownload worker;
        QSignalSpy progress(&worker, &QXLDownload::sigProgress);
        for (const Report& r : reports) {
            progress.clear();
            worker.onDownloadProgress(r.total, r.now, 0, 0, &worker);
            if (r.emitted < 0) {
                QCOMPARE(progress.count(), 0);
            } else {
                QCOMPARE(progress.count(), 1);
                QCOMPARE(progress.at(0).at(0).toFloat(), r.emitted);
            }
        }
    }

    // A server that never announces the size: 1.0 at the end.
    void downloadWithoutLengthEndsWithOne()
    {
        httplib::Server server;
        // 300000 bytes go out in 65536-byte chunks: four full chunks, then one of 37856.
        const std::string body(300000, 'x');
        server.Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [&](size_t offset,
                                                                                  httplib::DataSink& sink) {
                // Once offset reaches the body size the sink is closed, which ends a chunked
                // response that never carried a Content-Length.
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                sink.write(body.data() + offset, std::min<size_t>(65536, body.size() - offset));
                return true;
            });
        });
        // Binding before the thread starts gives the port at once, so the URL is known before
        // listening begins.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        QTRY_VERIFY_WITH_TIMEOUT(server.is_running(), 10000);

        // Received as the window receives them: queued to this thread (a spy would take them on the
        // client's thread).
        QXLDownload worker;
        // A receiver owned by the test thread makes each connection queued when the worker emits
        // from the client's thread. The vectors are therefore filled only on this thread, inside
        // the QTRY waits.
        QObject receiver;
        std::vector<float> finished, progress;
        std::vector<int> failed;
        connect(&worker, &QXLDownload::sigDownloadFinish, &receiver, [&](float f) { finished.push_back(f); });
        connect(&worker, &QXLDownload::sigProgress, &receiver, [&](float f) { progress.push_back(f); });
        connect(&worker, &QXLDownload::sigDownloadError, &receiver, [&](int code) { failed.push_back(code); });
        const QString path = m_dir.path() + "/chunked.bin";
        // The file is removed and then recreated with three bytes. The final size check then
        // proves the download replaced it and did not append to it.
        QFile::remove(path);
        {
            QFile old(path);  // an old file of that name is replaced
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        worker.startDownload(path, QString("http://127.0.0.1:%1/chunked").arg(port));
        // Waits for exactly one outcome, either success or error, for up to 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), size_t(1), 30000);
        QCOMPARE(failed.size(), size_t(0));
        QCOMPARE(finished.at(0), 1.0f);
        // Whatever the library reports on the way, no fraction is a NaN or an infinity.
        for (const float f : progress) {
            QVERIFY2(std::isfinite(f) && f >= 0.0f && f <= 1.0f, std::to_string(f).c_str());
        }
        QCOMPARE(QFile(path).size(), qint64(body.size()));
        // stop comes first; listen_after_bind returns only after it, so join would block without
        // it.
        server.stop();
        serving.join();
    }

    // "取消" lets the download go on; "强制结束" stops it and the window closes about 2 s later.
    void closeButtonAsksBeforeStopping()
    {
        // The fault server answers /stall and holds that request open until release().
        qxmtest::fault_server faults;
        QXLAppUpdate w;
        const QString dl = m_dir.path() + "/close/";
        // parseParams reads these arguments. As the checks below show, it shows the window and
        // sends a request to /stall.
        w.m_map_args = {{"DownloadPath", dl.toStdString()},
                        {"DownloadUrl", faults.url("/stall")},
                        {"TargetVersion", "N"}};
        m_log.clear();
        w.parseParams();
        QVERIFY(w.isVisible());
        QVERIFY(faults.wait_for_requests("/stall", 1, 20000));  // the transfer is held open
        QVERIFY(w.m_download && w.m_download->m_httpClient);
        auto* close = w.findChild<QPushButton*>("pushButtonClose");
        QVERIFY(close);

        // Answers the next box with the given button once it is shown.
        auto answer = [&w](const char* buttonName, QString* message) {
            QTimer::singleShot(0, &w, [&w, buttonName, message] {
                QXLMessageBox* box = w.findChild<QXLMessageBox*>();
                QVERIFY(box && box->isVisible());
                *message = box->messageUi->labelMessage->text() + "|" + box->messageUi->pushButtonCancel->text() + "|" +
                           box->messageUi->pushButtonConfirm->text();
                QTest::mouseClick(box->findChild<QPushButton*>(buttonName), Qt::LeftButton);
            });
        };
        QString message;
        answer("pushButtonCancel", &message);
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(message, QString("确定退出升级？|取消|强制结束"));
        // After 700 ms the window is still shown and the client still downloading, which shows
        // that Cancel left both alone.
        QTest::qWait(700);
        QVERIFY(w.isVisible());
        QVERIFY(w.m_download->m_httpClient && w.m_download->m_httpClient->isDownloading());

        answer("pushButtonConfirm", &message);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(close, Qt::LeftButton);
        // Within 2 s of confirming, the client pointer is cleared, then the window hides. The
        // whole close must take under 2.5 s.
        QTRY_VERIFY_WITH_TIMEOUT(w.m_download->m_httpClient == nullptr, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 4000);
        QVERIFY2(timer.elapsed() < 2500, std::to_string(timer.elapsed()).c_str());
        // The stopped transfer is reported, and nothing of it stays on disk.
        QTRY_VERIFY_WITH_TIMEOUT(
            !withPrefix(m_log.texts(), "QXLAppUpdate::slotDownloadErrorQXLAppUpdate onDownloadError errCode=6").empty(),
            2000);
        // The installer file name expected inside DownloadPath. Neither it nor its .part file may
        // remain after the stop.
        const std::string installer = dl.toStdString() + "21430330ec759baf43d11626abec7109.exe";
        QVERIFY(!QFile::exists(QString::fromStdString(installer)));
        QVERIFY(!QFile::exists(QString::fromStdString(installer + ".part")));
        // Ends the held request so the fault server can shut down.
        faults.release();
    }
};

QTEST_MAIN(UpgradeControllerTest)
#include "upgrade_controller_test.moc"
