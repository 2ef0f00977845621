// What follows a complete download: the installer started (normal mode), or the package verified,
// extracted into its version directory, recorded in the registry, its document folders copied and the
// desktop shortcut repointed (silent mode).
#include "QXLAppUpdate.h"

#include "QXLDownload.h"
#include "upgrade_codes.h"
#include "upgrade_paths.h"
#include "updater_log.h"

#include "utility/Bit7zHelper.h"
#include "utility/RegEdit.h"
#include "utility/file_ops.h"
#include "utility/shell_folders.h"
#include "utility/string_convert.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const wchar_t* const REG_KEY = L"Software\\ZentroStudio\\VantelLive";

// The last step logged by bit7zProcessCallback; the extraction callbacks may come from any thread.
std::atomic<int> g_lastExtractPercent{-1};
// The completion step runs once per process, however often the library reports 1.0.
std::atomic<bool> g_extractCompleted{false};

// The file's SHA-256 as lower-case hex, empty when it cannot be read. Read in blocks: a package is never
// held in memory.
std::string fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::string();
    return hash.result().toHex().toStdString();
}

}  // namespace

void QXLAppUpdate::slotDownloadFinish(float fProgress)
{
    if (1.0f - fProgress > 0.001f) {
        QXL_LOG << "QXLAppUpdate::slotDownloadFinish"
                << "QXLAppUpdate SilentUpgrade onDownloadFinish fProgress=" << fProgress
                << " AppVersion=" << m_appVersion;
        // Hidden, a silent run would otherwise never end: it fails like any download. The visible window
        // stays for the user to close.
        if (m_silentUpgrade)
            slotDownloadError(UPGRADE_ERR_INCOMPLETE);
        return;
    }
    if (!m_packageSha256.empty()) {
        verifyPackage(fProgress);
        return;
    }
    installDownloadedPackage(fProgress);
}

void QXLAppUpdate::verifyPackage(float fProgress)
{
    if (m_hashThread.joinable())
        return;  // one download per run, so one verification
    const QString path = m_packetPath;
    const std::string expected = m_packageSha256;
    m_hashThread = std::thread([this, path, expected, fProgress] {
        const std::string actual = fileSha256(path);
        QMetaObject::invokeMethod(
            this,
            [this, expected, actual, fProgress] {
                if (actual == expected) {
                    installDownloadedPackage(fProgress);
                    return;
                }
                QXL_LOG << "QXLAppUpdate::slotDownloadFinish"
                        << "QXLAppUpdate SilentUpgrade onDownloadFinish PackageSha256 mismatch expected=" << expected
                        << " actual=" << actual << " AppVersion=" << m_appVersion;
                slotDownloadError(UPGRADE_ERR_DIGEST_MISMATCH);
            },
            Qt::QueuedConnection);
    });
}

void QXLAppUpdate::installDownloadedPackage(float fProgress)
{
    postUpgradeEvent("onDownloadFinish", 0);
    QXL_LOG << "QXLAppUpdate::slotDownloadFinish"
            << "QXLAppUpdate SilentUpgrade onDownloadFinish m_silentUpgrade=" << m_silentUpgrade
            << " AppVersion=" << m_appVersion << " fProgress=" << fProgress;
    if (m_silentUpgrade) {
        startSilentInstall();
        return;
    }

    QX_UTILITY::RegEdit reg(HKEY_CURRENT_USER, REG_KEY);
    if (reg.isRegOpenKeySuccessed()) {
        const std::string upgradeDir = QX_UTILITY::UnicodeToUTF8(reg.getRegString(std::wstring(L"UpgradeDir")));
        setSilentInstallFlag(0);
        if (!upgradeDir.empty()) {
            // The value comes from a store shared with another program: only a "silent" directory is
            // removed.
            if (!upgrade_paths::isUpgradeDir(upgradeDir)) {
                QXL_LOG << "QXLAppUpdate::slotDownloadFinish"
                        << "QXLAppUpdate SilentUpgrade onDownloadFinish refused upgradeVerDir=" << upgradeDir;
            } else {
                if (QX_UTILITY::QXM_directoryExists(upgradeDir))
                    removeVersionDir(upgradeDir);
                QXL_LOG << "QXLAppUpdate::slotDownloadFinish"
                        << "QXLAppUpdate SilentUpgrade onDownloadFinish upgradeVerDir=" << upgradeDir;
            }
        }
    }
    QTimer::singleShot(2000, Qt::PreciseTimer, this, [this] {
        // A downloaded file is not a program here until it is marked as one (an ".exe" is on Windows).
        QFile::setPermissions(m_packetPath,
                              QFile::permissions(m_packetPath) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        QProcess::startDetached(m_packetPath, {}, QString());
        exitClient();
    });
}

void QXLAppUpdate::startSilentInstall()
{
    QXL_LOG << "QXLAppUpdate::startSilentInstall"
            << "QXLAppUpdate SilentUpgrade startSilentInstall m_silentUpgrade=" << m_silentUpgrade
            << " AppVersion=" << m_appVersion;
    QTimer::singleShot(3000, Qt::PreciseTimer, this, [this] {
        const char* const where = "QXLAppUpdate::startSilentInstall::<lambda_1>::operator ()";
        if (!QX_UTILITY::QXM_fileExist(QX_UTILITY::UTF8ToUnicode(m_packetPath.toStdString()))) {
            QXL_LOG << where
                    << "QXLAppUpdate SilentUpgrade startSilentInstall packetPath=" << m_packetPath.toStdString()
                    << " not exist!!! AppVersion=" << m_appVersion;
            hide();
            exitClient();
            return;
        }
        const std::string dir = versionDir();
        // Without a version the version directory is the "silent" directory itself, which holds the
        // package and the other versions: it is extracted into, never removed.
        if (!m_appVersion.empty() && QX_UTILITY::QXM_directoryExists(dir)) {
            removeVersionDir(dir);
            if (QX_UTILITY::QXM_directoryExists(dir))
                QX_UTILITY::QXM_rename(dir, dir + "_" + std::to_string(static_cast<long long>(std::time(nullptr))));
        }
        QX_UTILITY::CreateDirs(dir);

        // Not make_shared: its tag would be one more symbol exported from the executable, beside the log
        // engine's functions.
        std::shared_ptr<QX_UTILITY::Bit7zHelper> helper(new QX_UTILITY::Bit7zHelper());
        QXL_LOG << where << "QXLAppUpdate SilentUpgrade start CompressDecompression";
        using namespace std::placeholders;
        helper->Set7ZProgressCallback(std::bind(&QXLAppUpdate::bit7zProcessCallback, this, _1));
        helper->Set7ZExceptionCallback(std::bind(&QXLAppUpdate::bit7zBitExceptionCallback, this, _1, _2));
        helper->Set7ZFileNameCallback(std::bind(&QXLAppUpdate::bit7zFileNameCallback, this, _1));
        helper->CompressDecompression(QX_UTILITY::Compress7Z_Decompress,
                                      QX_UTILITY::UTF8ToUnicode(m_packetPath.toStdString()),
                                      QX_UTILITY::UTF8ToUnicode(dir), L"");
    });
}

void QXLAppUpdate::bit7zProcessCallback(double progress)
{
    const int step = int(progress * 100) % 100;
    if (step != g_lastExtractPercent.load())
        QXL_LOG << "QXLAppUpdate bit7zProcessCallback SilentUpgrade progress=" << progress;
    g_lastExtractPercent = step;
    if (1.0 - progress < 1e-8 && !g_extractCompleted.exchange(true)) {
        // The registry and the timer belong to the GUI thread, wherever the library calls from.
        QMetaObject::invokeMethod(this, [this] {
            setSilentInstallFlag(1);
            QTimer::singleShot(2000, Qt::PreciseTimer, this, [this] { completeSilentInstall(); });
            postUpgradeEvent("bit7zDecompressSuccess", 0);
        });
    }
}

void QXLAppUpdate::completeSilentInstall()
{
    QX_UTILITY::QXM_removeFile(m_packetPath.toStdString());
    const std::wstring pub = QX_UTILITY::GetUsersPublicDir(L"", false);
    const std::string dir = versionDir();
    for (const char* name : {"varava", "varava_model"}) {
        if (QX_UTILITY::QXM_directoryExists(pub + L"/" + QX_UTILITY::UTF8ToUnicode(name)))
            continue;  // an existing public folder is never overwritten
        const std::wstring src = QX_UTILITY::UTF8ToUnicode(dir + "/$DOCUMENTS/" + name);
        if (QX_UTILITY::QXM_directoryExists(src))
            QX_UTILITY::copyDirectory(src, pub, L"");
    }

    const std::wstring shortcut = QX_UTILITY::GetCommonDesktopDir() + L"/Vantel直播助手.lnk";
    const std::wstring executable = QX_UTILITY::UTF8ToUnicode(dir + "/bin/32bit/varava.exe");
    if (QX_UTILITY::QXM_fileExist(executable)) {
        const bool ret = QX_UTILITY::update_shortcut_path(shortcut, executable);
        QXL_LOG << "QXLAppUpdate::bit7zProcessCallback::<lambda_1>::()::<lambda_1>::operator ()"
                << QX_UTILITY::UnicodeToUTF8(L"QXLAppUpdate update_shortcut_path ret=" +
                                             std::wstring(ret ? L"1" : L"0") + L" shortcut_fullpath=" + shortcut +
                                             L" app_fullpath=" + executable);
    }
    exitClient();
}

void QXLAppUpdate::bit7zBitExceptionCallback(int errorCode, std::string errorDesc)
{
    QXL_LOG << "QXLAppUpdate::bit7zBitExceptionCallback"
            << "QXLAppUpdate bit7zBitExceptionCallback SilentUpgrade errorCode=" << errorCode
            << " errorDesc=" << errorDesc;
    postUpgradeEvent("bit7zBitExceptionCallback", errorCode);
    QMetaObject::invokeMethod(this, [this] {
        QTimer::singleShot(2000, Qt::PreciseTimer, this, [this] {
            const std::string dir = versionDir();
            if (!m_appVersion.empty() && QX_UTILITY::QXM_directoryExists(dir))
                removeVersionDir(dir);
            QX_UTILITY::QXM_removeFile(m_packetPath.toStdString());
            exitClient();
        });
    });
}

void QXLAppUpdate::bit7zFileNameCallback(std::wstring) {}
