/*
 * Main window of the updater: a frameless, translucent window that owns the download worker and,
 * from the parsed launch arguments, starts a crash report, a startup run or an upgrade. Closing
 * the window, by the button or by the delayed exitClient timer, queues the application's quit. The
 * destructor first joins the hashing thread and then deletes the download worker.
 */
#include "QXLAppUpdate.h"

#include "QXLAppUpdateForm.h"
#include "QXLDownload.h"
#include "frameless_window.h"
#include "updater_log.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <glog/logging.h>

namespace {
const char* const STYLE_SHEET_PATH = ":/QXLAppUpdate/Resources/varava_upgrade.css";
}

QXLAppUpdate::QXLAppUpdate(QWidget* parent) : QMainWindow(parent), ui(new Ui::QXLAppUpdate)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->menuBar->hide();
    ui->statusBar->hide();
    ui->mainToolBar->hide();

    // The worker lives in this (GUI) thread; it emits on the download client's thread, so these
    // connections deliver queued, in emission order.
    m_download = new QXLDownload();
    connect(m_download, &QXLDownload::sigDownloadFinish, this, &QXLAppUpdate::slotDownloadFinish);
    connect(m_download, &QXLDownload::sigProgress, this, &QXLAppUpdate::slotProgress);
    connect(m_download, &QXLDownload::sigDownloadError, this, &QXLAppUpdate::slotDownloadError);
    connect(ui->pushButtonClose, &QPushButton::clicked, this, &QXLAppUpdate::slot_btn_close);

    initStyle();
}

QXLAppUpdate::~QXLAppUpdate()
{
    // The hashing thread is joined first, so the destructor blocks until it ends before the worker
    // is deleted.
    if (m_hashThread.joinable())
        m_hashThread.join();
    // Stops a running transfer and waits for the client's thread.
    if (m_download) {
        delete m_download.data();
        m_download = nullptr;
    }
    delete ui;
}

QString QXLAppUpdate::readStyleSheet(const QString& path)
{
    QString style;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray content = file.readAll();
        // Drops a UTF-8 byte-order mark so it does not become part of the first style rule. A file
        // that cannot be opened yields an empty sheet.
        if (content.size() >= 3 && content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        style += QString::fromUtf8(content);
        file.close();
    }
    return style;
}

void QXLAppUpdate::initStyle()
{
    ui->labelTitle->setText(QString());
    // The sheet applies to the whole application, not just this window.
    qApp->setStyleSheet(readStyleSheet(STYLE_SHEET_PATH));
    setWindowTitle("ZOZeririz");
    resize(500, 240);
}

void QXLAppUpdate::parseParams()
{
    if (m_map_args.empty()) {
        QXL_LOG << "QXLAppUpdate::parseParams"
                << "QXLAppUpdate SilentUpgrade parseParams m_map_args.size() == 0";
        exitClient();
        return;
    }
    auto type = m_map_args.find("Type");
    // Without a "Type" argument m_type keeps its earlier value. Any value other than "Crash" or
    // "Startup" leads to upgrade().
    if (type != m_map_args.end())
        m_type = type->second;
    if (m_type == "Crash") {
        crashReport();
        return;
    }
    if (m_type == "Startup") {
        startup();
        return;
    }
    upgrade();
}

void QXLAppUpdate::exitClient()
{
    QXL_LOG << "QXLAppUpdate::exitClient"
            << "QXLAppUpdate::exitClient----------";
    // The window closes after two seconds rather than at once; the close reaches closeEvent, which
    // quits the application.
    QTimer::singleShot(2000, Qt::PreciseTimer, this, [this] { close(); });
}

void QXLAppUpdate::mousePressEvent(QMouseEvent* event)
{
    QMainWindow::mousePressEvent(event);
    frameless_window::moveOnPress(this, event);
}

void QXLAppUpdate::paintEvent(QPaintEvent* event)
{
    // The background is painted before the base class, so the window's children draw over it.
    frameless_window::paintStyledBackground(this);
    QMainWindow::paintEvent(event);
}

void QXLAppUpdate::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // Quit is queued, so it runs from the event loop after this event has been handled.
    QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}
