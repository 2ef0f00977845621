// The package download worker: one file over HTTP(S) into a local path through the utility library's
// client, whose thread runs the transfer and calls back there. The worker turns the byte counts into a
// fraction and the end into one of two signals; the window, living in the same (GUI) thread, receives
// them queued, in emission order.
#pragma once

#include <QObject>
#include <QString>

namespace QX_UTILITY {
class CHttpClient;
}

class QXLDownload : public QObject {
    Q_OBJECT

public:
    explicit QXLDownload(QObject* parent = nullptr);
    // Stops a running transfer and deletes the client, which joins its thread: no callback reaches a
    // destroyed worker.
    ~QXLDownload() override;

    // Replaces any file at path and starts fetching url into it; returns at once.
    void startDownload(QString path, QString url);

    // The destination of the current download.
    QString m_filePath;
    // The last fraction reported; written and read on the client's thread only.
    float m_progress = 0.0f;
    // Created on the first download and reused; the window's stop flow deletes it.
    QX_UTILITY::CHttpClient* m_httpClient = nullptr;

signals:
    // fProgress is the last fraction reported, 1.0 for a complete file whose size was never announced.
    void sigDownloadFinish(float fProgress);
    // Only for a known total: a total of 0 (size not yet known) emits nothing.
    void sigProgress(float fProgress);
    void sigDownloadError(int errorCode);

public slots:
    void onDownloadProgress(qlonglong dltotal, qlonglong dlnow, qlonglong ultotal, qlonglong ulnow, void* userDataObj);

private:
    // Whether any fraction was computed in the current download (client's thread only).
    bool m_sizeKnown = false;
};
