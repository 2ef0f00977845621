// The updater's one window: a frameless, rounded panel with a title row and a progress bar, and the
// controller that picks the mode from the launch parameters.
#pragma once

#include <QMainWindow>
#include <map>
#include <string>

namespace Ui {
class QXLAppUpdate;
}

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

    // The launch parameters, set by main before parseParams.
    std::map<std::string, std::string> m_map_args;
    // The value of "Type", empty when absent.
    std::string m_type;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initStyle();
    void startup();
    void upgrade();
    void crashReport();

    Ui::QXLAppUpdate* ui;
};
