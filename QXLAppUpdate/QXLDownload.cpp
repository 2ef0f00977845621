#include "QXLDownload.h"

#include "utility/CHttpClient.h"

#include <QFile>
#include <functional>

QXLDownload::QXLDownload(QObject* parent) : QObject(parent) {}

QXLDownload::~QXLDownload()
{
    if (m_httpClient) {
        m_httpClient->setStopDownload(true);
        delete m_httpClient;
        m_httpClient = nullptr;
    }
}

void QXLDownload::startDownload(QString path, QString url)
{
    if (QFile::exists(path))
        QFile::remove(path);
    m_filePath = path;
    if (!m_httpClient)
        m_httpClient = new QX_UTILITY::CHttpClient();
    m_httpClient->SetTimeout(30);
    // The client's thread is not running now (one download per client at a time), so these are not
    // shared with it yet.
    m_progress = 0.0f;
    m_sizeKnown = false;

    using namespace std::placeholders;
    auto progress = std::bind(&QXLDownload::onDownloadProgress, this, _1, _2, _3, _4, this);
    auto finish = [this](int code, const std::string&, void*) {
        if (code != 0) {
            emit sigDownloadError(code);
            return;
        }
        // A server that never announced the size still delivered the whole file.
        emit sigDownloadFinish(m_sizeKnown ? m_progress : 1.0f);
    };
    m_httpClient->DownloadFile_GetProgress(url.toStdString(), path.toStdString(), this, progress, finish, true);
}

void QXLDownload::onDownloadProgress(qlonglong dltotal, qlonglong dlnow, qlonglong, qlonglong, void*)
{
    // No fraction without a size: a NaN or infinity must reach neither the bar nor the logs.
    if (dltotal <= 0)
        return;
    m_progress = float(dlnow) / float(dltotal);
    m_sizeKnown = true;
    emit sigProgress(m_progress);
}
