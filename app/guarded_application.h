// The editor's application object: no exception thrown in an event handler may end the program.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tessary {

class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int &argc, char **argv);

    // Delivers the event; an exception from its handler (a failed allocation above all) is reported through
    // on_exception and the event counts as handled, so the window and its unsaved work stay.
    bool notify(QObject *receiver, QEvent *event) override;

    // By default shows err_unexpected in an error box, through the main window's Prompts when one is open.
    std::function<void(const std::string &what)> on_exception;
};

} // namespace tessary
