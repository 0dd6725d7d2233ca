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

QLocale &locale_in_force()
{
    static QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

} // namespace

QString qt_translations_dir()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QLocale interface_locale()
{
    return locale_in_force();
}

std::string local_number(long long n)
{
    return locale_in_force().toString(n).toStdString();
}

bool install_qt_translations(const std::string &lang_code)
{
    locale_in_force() = lang_code == "pt_BR" ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                                             : QLocale(QLocale::English, QLocale::UnitedStates);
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
