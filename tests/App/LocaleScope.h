#pragma once

#include <QByteArray>
#include <QLocale>
#include <QtGlobal>
#include <ctime>

// Dates in these tests are written in UTC and American English, whatever the machine's settings;
// the previous settings come back when the scope ends so other classes of the executable see them.
class LocaleScope
{
public:
    LocaleScope() : m_timeZone(qgetenv("TZ")), m_hadTimeZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~LocaleScope()
    {
        if (m_hadTimeZone)
            qputenv("TZ", m_timeZone);
        else
            qunsetenv("TZ");
        tzset();
        QLocale::setDefault(m_locale);
    }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    QByteArray m_timeZone;
    bool m_hadTimeZone;
    QLocale m_locale;
};
