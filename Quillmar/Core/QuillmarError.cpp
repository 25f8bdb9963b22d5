#include "Core/QuillmarError.h"

QuillmarError::QuillmarError(QString domain, int code, QString message)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

QString describeError(const std::exception &error)
{
    if (const auto *quillmar = dynamic_cast<const QuillmarError *>(&error))
        return quillmar->localizedDescription();
    return QString::fromUtf8(error.what());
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
