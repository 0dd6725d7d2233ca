// The busy pointer while the window reads or writes a file; the window does not respond meanwhile.
#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace tessary {

// Shows the wait cursor for its lifetime. Keep the scope to the file work itself: a message box opened inside it
// would show the busy pointer too.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Runs f under the busy pointer and hands back its result.
template <typename F> auto with_busy_cursor(F &&f)
{
    BusyCursor busy;
    return f();
}

} // namespace tessary
