#include "Core/QuillmarError.h"

QuillmarError::QuillmarError(QString domain, int code, QString message)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

QString describeError(const std::exception &error)
{
    // A failure always reaches the user: one without a sentence of its own says what failed, as the
    // platform's own fallback does.
    if (const auto *quillmar = dynamic_cast<const QuillmarError *>(&error)) {
        if (!quillmar->localizedDescription().trimmed().isEmpty())
            return quillmar->localizedDescription();
        return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
            .arg(quillmar->domain())
            .arg(quillmar->code());
    }
    const auto what = QString::fromUtf8(error.what());
    return what.trimmed().isEmpty() ? QStringLiteral("The operation couldn\u2019t be completed.") : what;
}

QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return describeError(caught);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}
