// The controller's modes "Startup" and upgrade, the download's progress and failure, the close-and-stop
// flow, the registry state shared with the client, and the updater's "1001" events.
#include "QXLAppUpdate.h"

#include "QXLAppUpdateForm.h"
#include "QXLDownload.h"
#include "QXLMessageBox.h"
#include "QXLMessageBoxForm.h"
#include "upgrade_codes.h"
#include "upgrade_paths.h"
#include "updater_log.h"

#include "log_producer.h"
#include "platform/disk_space.h"
#include "utility/CHttpClient.h"
#include "utility/RegEdit.h"
#include "utility/file_ops.h"
#include "utility/string_convert.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const wchar_t* const REG_KEY = L"Software\\ZentroStudio\\VantelLive";
const uint64_t MIN_FREE_MIB = 1000;

// The last whole percent that slotProgress has seen.
int g_lastDownloadPercent = 0;

// A decimal integer read as std::stoi reads it (leading blanks, optional sign, digits, trailing text
// ignored). Text that does not begin with a number, or a number outside 32 bits, reads as 0: the
// normal, visible upgrade.
int readInteger(const std::string& text)
{
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return int(value);
}

}  // namespace

const std::string* QXLAppUpdate::findParam(const std::string& key) const
{
    const auto it = m_map_args.find(key);
    return it == m_map_args.end() ? nullptr : &it->second;
}

std::string QXLAppUpdate::versionDir() const
{
    // Without a version it is the "silent" directory itself, named without its trailing separator so
    // that the paths formed under it have single separators.
    if (m_appVersion.empty() && !m_packetDir.empty() && m_packetDir.back() == '/')
        return m_packetDir.substr(0, m_packetDir.size() - 1);
    return m_packetDir + m_appVersion;
}

void QXLAppUpdate::removeVersionDir(const std::string& dir)
{
    // Links inside, and a link in place of the directory, are removed as links and never followed.
    QX_UTILITY::QXM_removeDirectory(dir);
}

void QXLAppUpdate::postUpgradeEvent(const std::string& step, int code)
{
    log_post_event("1001", "upgrade", step, std::to_string(code), m_appVersion, "");
}

void QXLAppUpdate::startup()
{
    hide();
    std::string startPath;
    if (const std::string* value = findParam("StartPath"))
        startPath = *value;
    if (const std::string* value = findParam("TargetVersion"))
        m_appVersion = *value;

    const QString program = QString::fromLocal8Bit(startPath);
    QProcess::startDetached(program, {}, QString());
    log_post_event("1001", "upgrade", "startupApp", program.toUtf8().toStdString(), m_appVersion, "");
    QXL_LOG << "QXLAppUpdate::startup"
            << "QXLAppUpdate startup startPath=" << startPath << " AppVersion=" << m_appVersion;

    QX_UTILITY::RegEdit reg(HKEY_CURRENT_USER, REG_KEY);
    if (reg.isRegOpenKeySuccessed()) {
        const std::wstring upgradeDir = reg.getRegString(std::wstring(L"UpgradeDir"));
        const std::wstring lastVersion = reg.getRegString(std::wstring(L"LastUpgradeVersion"));
        if (!upgradeDir.empty() && !lastVersion.empty() && lastVersion != QX_UTILITY::UTF8ToUnicode(m_appVersion)) {
            const std::string dir = QX_UTILITY::UnicodeToUTF8(upgradeDir);
            const std::string last = QX_UTILITY::UnicodeToUTF8(lastVersion);
            // The registry is shared with another program: a value that would lead the removal out of
            // the "silent" directory is refused, and nothing is touched.
            if (!upgrade_paths::isUpgradeDir(dir) || !upgrade_paths::isPlainName(last)) {
                QXL_LOG << "QXLAppUpdate::startup"
                        << "QXLAppUpdate startup refused upgradeDir=" << dir << " lastUpgradeVersion=" << last;
            } else {
                setSilentInstallFlag(0);
                const std::string verDir = upgrade_paths::withTrailingSeparator(dir) + last;
                if (QX_UTILITY::QXM_directoryExists(verDir))
                    removeVersionDir(verDir);
                if (QX_UTILITY::QXM_fileExist(verDir + ".7z"))
                    QX_UTILITY::QXM_removeFile(verDir + ".7z");
                QXL_LOG << "QXLAppUpdate::startup"
                        << "QXLAppUpdate startup upgradeVerDir=" << verDir;
            }
        }
    }
    exitClient();
}

void QXLAppUpdate::upgrade()
{
    std::string downloadPath;
    if (const std::string* value = findParam("SilentUpgrade"))
        m_silentUpgrade = readInteger(*value);
    if (const std::string* value = findParam("DownloadPath")) {
        downloadPath = upgrade_paths::withTrailingSeparator(*value);
        m_packetPath = QString::fromLocal8Bit(downloadPath);
        m_packetDir = m_packetPath.toUtf8().toStdString();
    }
    if (const std::string* value = findParam("DownloadUrl"))
        m_packetUrl = QString::fromUtf8(*value);
    if (const std::string* value = findParam("TargetVersion"))
        m_appVersion = *value;
    std::string sha256;
    if (const std::string* value = findParam("PackageSha256"))
        sha256 = *value;

    if (m_silentUpgrade) {
        const std::string ext = upgrade_paths::urlExtension(m_packetUrl);
        m_packetDir += "silent/";
        m_packetPath = m_packetPath + "silent/" + QString::fromStdString(m_appVersion) + QString::fromStdString(ext);
    } else {
        m_packetPath = m_packetPath + QString::fromStdString(QX_UTILITY::get_string_md5("tmp.exe")) + ".exe";
    }
    QXL_LOG << "QXLAppUpdate::upgrade"
            << " SilentUpgrade startDownload m_silentUpgrade=" << m_silentUpgrade
            << " packetPath=" << m_packetPath.toStdString() << " AppVersion=" << m_appVersion
            << " packetUrl=" << m_packetUrl.toStdString();

    // The version names a directory that a later run removes whole; an empty one is the documented
    // case of the "silent" directory itself.
    const bool versionRefused = !m_appVersion.empty() && !upgrade_paths::isPlainName(m_appVersion);
    const bool digestRefused = findParam("PackageSha256") && !upgrade_paths::isSha256Text(sha256);
    if (versionRefused || digestRefused) {
        QXL_LOG << "QXLAppUpdate::upgrade"
                << "QXLAppUpdate SilentUpgrade upgrade refused " << (versionRefused ? "TargetVersion" : "PackageSha256")
                << " AppVersion=" << m_appVersion;
        postUpgradeEvent("onDownloadError", UPGRADE_ERR_REFUSED_PARAMETER);
        exitClient();
        return;
    }
    for (char c : sha256)
        m_packageSha256 += char(std::tolower(static_cast<unsigned char>(c)));

    uint64_t freeBytes = 0;
    if (platform::get_disk_free_space(m_packetDir, &freeBytes) && (freeBytes >> 20) < MIN_FREE_MIB) {
        postUpgradeEvent("diskSpace", -1);
        QXL_LOG << "QXLAppUpdate::upgrade"
                << "QXLAppUpdate SilentUpgrade upgrade os_get_free_disk_space=" << (freeBytes >> 20)
                << "<1000M packetDir=" << m_packetDir;
        exitClient();
        return;
    }

    log_post_event("1001", "upgrade", "startDownload", std::to_string(m_silentUpgrade), m_appVersion,
                   m_packetUrl.toUtf8().toStdString());
    if (!QX_UTILITY::QXM_directoryExists(m_packetDir))
        QX_UTILITY::CreateDirs(m_packetDir);
    m_download->startDownload(m_packetPath, m_packetUrl);
    if (m_silentUpgrade)
        hide();
    else
        show();
}

void QXLAppUpdate::slot_btn_close()
{
    auto* box = new QXLMessageBox(this);
    box->messageUi->labelMessage->setText("确定退出升级？");
    box->messageUi->pushButtonCancel->setText("取消");
    box->messageUi->pushButtonConfirm->setText("强制结束");
    box->show();
    box->raise();
    box->eventLoop.exec();
    // The box closes itself after ending the loop and is deleted once control is back in the event loop.
    if (box->confirmed)
        slotStopUpdate();
}

void QXLAppUpdate::slotStopUpdate()
{
    if (m_download && m_download->m_httpClient) {
        QXLDownload* worker = m_download;
        worker->m_httpClient->setStopDownload(true);
        const QString partial = m_packetPath + ".part";
        QTimer::singleShot(500, Qt::PreciseTimer, worker, [worker, partial] {
            // Deleting the client joins its thread; the partial file it left is removed with it.
            delete worker->m_httpClient;
            worker->m_httpClient = nullptr;
            QX_UTILITY::QXM_removeFile(partial.toStdString());
            QX_UTILITY::QXM_removeFile(partial.toStdString() + ".meta");
        });
    }
    exitClient();
}

void QXLAppUpdate::slotProgress(float fProgress)
{
    const int percent = int(fProgress * 100.0f);
    if (percent != g_lastDownloadPercent)
        QXL_LOG << "QXLAppUpdate::slotProgress"
                << " progress=" << fProgress * 100;
    g_lastDownloadPercent = percent;
    ui->progressBarUpgrade->setValue(percent);
    ui->progressBarUpgrade->setFormat(QString::number(fProgress * 100, 'f', 2) + "%");
}

void QXLAppUpdate::slotDownloadError(int errCode)
{
    QXL_LOG << "QXLAppUpdate::slotDownloadError"
            << "QXLAppUpdate onDownloadError errCode=" << errCode;
    QTimer::singleShot(2000, Qt::PreciseTimer, this, [this] {
        const std::string path = m_packetPath.toStdString();
        if (QX_UTILITY::QXM_fileExist(path))
            QX_UTILITY::QXM_removeFile(path);
        // What the download client keeps to resume a cut transfer is partial too.
        QX_UTILITY::QXM_removeFile(path + ".part");
        QX_UTILITY::QXM_removeFile(path + ".part.meta");
        exitClient();
    });
    postUpgradeEvent("onDownloadError", errCode);
}

void QXLAppUpdate::setSilentInstallFlag(int flag)
{
    QX_UTILITY::RegEdit reg(HKEY_CURRENT_USER, REG_KEY, true);
    if (!reg.isRegOpenKeySuccessed())
        return;
    const std::string old = reg.getRegString(std::string("UpgradeVersion"));
    reg.setRegDWORD(std::string("SilentUpgrade"), DWORD(flag));
    reg.setRegString(std::string("UpgradeVersion"), m_appVersion);
    reg.setRegString(std::string("LastUpgradeVersion"), std::string());
    if (flag == 1) {
        reg.setRegString(std::string("UpgradeDir"), m_packetDir);
        if (!old.empty() && old != m_appVersion)
            reg.setRegString(std::string("LastUpgradeVersion"), old);
    } else {
        reg.setRegString(std::string("UpgradeDir"), std::string());
    }
    QXL_LOG << "QXLAppUpdate::setSilentInstallFlag"
            << "QXLAppUpdate SilentUpgrade setSilentInstallFlag=" << flag << " lastUpgradeVersion=" << old;
}
