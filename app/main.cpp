// Starts the editor.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle("Tessary Editor v2");
    w.show();
    return app.exec();
}
