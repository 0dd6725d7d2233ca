// Shared by the two start-up programs: where a start ends, taken the same way in both.
#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Peak resident memory (VmHWM, KiB) on standard output, for the benchmark that started this program.
inline void print_peak_memory()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::fputs(line + 6, stdout);
    if (status)
        std::fclose(status);
    std::fflush(stdout);
}

// Ends the process once the window has painted its first frame and the event loop next turns to wait for input:
// the window is on screen with its content and ready. The loop turns towards waiting before it has handled
// anything (the window is not even exposed then), so the first turn alone would end the start too early. The
// process ends at once, without quitting the application: quitting closes the window, and what a window does
// when it closes is no part of starting.
inline void end_at_first_idle(QWidget *window)
{
    struct PaintWatch : QObject
    {
        QWidget *window;
        bool painted = false;
        explicit PaintWatch(QWidget *w) : window(w) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType() &&
                static_cast<QWidget *>(watched)->window() == window)
                painted = true;
            return false;
        }
    };
    auto *watch = new PaintWatch(window);
    QApplication::instance()->installEventFilter(watch);
    QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, watch,
        [watch] {
            if (!watch->painted)
                return;
            print_peak_memory();
            std::_Exit(0);
        },
        Qt::DirectConnection);
}
