// Placeholder until the clipboard tests land.
#include <QtTest>
class TestObjectClipboard : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(TestObjectClipboard)
#include "test_object_clipboard.moc"
