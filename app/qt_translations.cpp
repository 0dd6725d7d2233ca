// The qtbase catalogue of the interface language, installed on the application once at a time.
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace tessary {

namespace {

std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

QString qt_translations_dir()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool install_qt_translations(const std::string &lang_code)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;
    std::unique_ptr<QTranslator> &current = installed();
    if (current) {
        QCoreApplication::removeTranslator(current.get());
        current.reset();
    }
    // Every code but pt_BR gets the English table (as init_locale does), and Qt's texts are English already
    // (Debian's qtbase_en holds only plural forms), so Qt follows the table in force.
    if (lang_code != "pt_BR")
        return false;
    auto translator = std::make_unique<QTranslator>();
    QString name = QStringLiteral("qtbase_") + QString::fromStdString(lang_code);
    if (!translator->load(name, qt_translations_dir()))
        return false;
    QCoreApplication::installTranslator(translator.get());
    current = std::move(translator);
    return true;
}

} // namespace tessary
