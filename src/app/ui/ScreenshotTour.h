#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace qv::ui {

class DesktopSession;

// Writes pictures of the program's windows for the documentation, from
// inside the program (QWidget::grab, no screen capture tool needed), then
// ends the program. Started when QUORVALINDEX_SCREENSHOTS names a folder;
// QUORVALINDEX_SCREENSHOT_SCRIPT may name the id of the script to show and
// run first (default: the first script of the list), and
// QUORVALINDEX_SCREENSHOT_YEAR the report year (Buddhist era) to run it for.
//
// Each picture is one step: a preparation that opens what is to be shown
// and calls `ready` with the widget to grab (nullptr: skip the picture).
// A new window gets its picture by adding a step in ScreenshotTour.cpp.
class ScreenshotTour : public QObject
{
    Q_OBJECT
public:
    using Ready = std::function<void(QWidget *)>;
    struct Step
    {
        QString fileName;
        std::function<void(const Ready &ready)> prepare;
    };

    static void start(DesktopSession &session, const QString &folder);

private:
    ScreenshotTour(DesktopSession &session, const QString &folder);
    void next();
    void save(const QString &fileName, QWidget *widget);

    DesktopSession &m_session;
    QString m_folder;
    QList<Step> m_steps;
};

} // namespace qv::ui
