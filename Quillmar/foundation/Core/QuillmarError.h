#pragma once

#include <QString>
#include <exception>

// A failure the user reads: a domain, a code and one full sentence that says what to do next.
class QuillmarError : public std::exception
{
public:
    QuillmarError(QString domain, int code, QString message);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &localizedDescription() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const QuillmarError &other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && m_message == other.m_message;
    }

private:
    QString m_domain;
    int m_code;
    QString m_message;
    QByteArray m_utf8;
};

// Marks a task that stopped because it was cancelled, or because its owner is gone.
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

// The localized description of any exception: a QuillmarError's sentence, else what() as text; a
// failure without any text gets a sentence that names its domain and code.
QString describeError(const std::exception &error);
QString describeError(std::exception_ptr error);
