// The updater's one window: a frameless, rounded panel with a title row and a progress bar, and the
// controller of the three modes (upgrade, "Startup", "Crash") that picks the mode from the launch
// parameters. The controller's steps live in upgrade_controller.cpp, silent_install.cpp and
// crash_report.cpp; every record they write is attributed to this class's module.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <map>
#include <string>
#include <thread>

namespace Ui {
class QXLAppUpdate;
}
class QXLDownload;

class QXLAppUpdate : public QMainWindow {
    Q_OBJECT

public:
    explicit QXLAppUpdate(QWidget* parent = nullptr);
    ~QXLAppUpdate() override;

    // Picks the mode from "Type" in m_map_args and starts it; an empty map ends the run.
    void parseParams();
    // The common exit path of every mode: the window closes 2000 ms later, which ends the event loop.
    void exitClient();

    // The compiled-in style sheet as text: the file's content without a leading UTF-8 byte order mark,
    // decoded as UTF-8; empty when the file cannot be opened.
    static QString readStyleSheet(const QString& path);

    void startup();
    void upgrade();
    void crashReport();
    // Waits 3 s, then extracts the downloaded package into the version directory.
    void startSilentInstall();
    // 1 records the prepared silent upgrade in the registry, any other value drops it.
    void setSilentInstallFlag(int flag);
    // Event "1001" "upgrade" with step, the decimal code and the target version.
    void postUpgradeEvent(const std::string& step, int code);

    // Extraction callbacks; the library may call them on its own threads.
    void bit7zProcessCallback(double progress);
    void bit7zBitExceptionCallback(int errorCode, std::string errorDesc);
    void bit7zFileNameCallback(std::wstring entryName);

    QPointer<QXLDownload> m_download;
    // The launch parameters, set by main before parseParams.
    std::map<std::string, std::string> m_map_args;
    // Full path of the file being downloaded; in silent mode the 7z package.
    QString m_packetPath;
    QString m_packetUrl;
    // The value of "Type", empty when absent.
    std::string m_type;
    // Download directory (UTF-8, with a trailing separator); in silent mode its "silent" subdirectory.
    std::string m_packetDir;
    // "TargetVersion": the version directory's name in silent mode.
    std::string m_appVersion;
    int m_silentUpgrade = 0;
    // "PackageSha256" in lower case, empty when not given: the digest the downloaded file must have.
    std::string m_packageSha256;

public slots:
    void slotDownloadFinish(float fProgress);
    void slotProgress(float fProgress);
    void slotDownloadError(int errCode);
    void slot_btn_close();
    void slotStopUpdate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initStyle();
    // The launch parameter key, null when absent.
    const std::string* findParam(const std::string& key) const;
    // The version directory of silent mode: m_packetDir + m_appVersion.
    std::string versionDir() const;
    // Removes a version directory without following a link out of it.
    void removeVersionDir(const std::string& dir);
    // What follows a complete download: the installer (normal mode) or the extraction (silent mode).
    void installDownloadedPackage(float fProgress);
    // Hashes the downloaded file off the GUI thread, then installs it or fails with the digest code.
    void verifyPackage(float fProgress);
    // The 2 s after extraction reached 100 %: package removed, documents copied, shortcut repointed.
    void completeSilentInstall();

    Ui::QXLAppUpdate* ui;
    std::thread m_hashThread;
};
