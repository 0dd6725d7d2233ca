// The floor an editor's start-up is judged against: a minimal Qt window with a tree, a line edit and a text edit,
// shown, then ended as soon as its event loop first waits for input.
#include "bench/startup/peak_memory.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <QLineEdit>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QSplitter window;
    auto *left = new QWidget;
    auto *layout = new QVBoxLayout(left);
    layout->addWidget(new QLineEdit);
    auto *tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("note")}));
    layout->addWidget(tree);
    window.addWidget(left);
    window.addWidget(new QTextEdit);
    window.resize(1050, 700);
    window.show();
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     &QApplication::quit, Qt::DirectConnection);
    // Tearing down is no part of starting: both programs end at once.
    const int code = app.exec();
    print_peak_memory();
    std::_Exit(code);
}
