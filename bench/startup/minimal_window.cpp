// The floor an editor's start-up is judged against: a minimal Qt window with a tree, a line edit and a text edit,
// shown, then ended once it has painted its first frame and waits for input.
#include "bench/startup/first_idle.h"

#include <QApplication>
#include <QLineEdit>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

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
    end_at_first_idle(&window);
    return app.exec();
}
