#include "CloudRelay/CloudStore.h"

QuillmarError cloudStoreError(CloudStoreErrorCode code, const QString &addendum)
{
    const auto sentence = [code] {
        switch (code) {
        case CloudStoreErrorCode::UnknownItem:
            return QStringLiteral("The relay record does not exist.");
        case CloudStoreErrorCode::ServerRecordChanged:
            return QStringLiteral("The relay record was changed by someone else after it was read.");
        case CloudStoreErrorCode::ChangeTokenExpired:
            return QStringLiteral("The relay change token has expired. Read the zone again from its start.");
        case CloudStoreErrorCode::ZoneNotFound:
            return QStringLiteral("The relay zone does not exist.");
        }
        return QString();
    }();
    return QuillmarError(cloudStoreErrorDomain, int(code),
                         addendum.isEmpty() ? sentence : sentence + QLatin1Char(' ') + addendum);
}

bool isCloudStoreError(const std::exception &error, CloudStoreErrorCode code)
{
    const auto *quillmar = dynamic_cast<const QuillmarError *>(&error);
    return quillmar && quillmar->domain() == cloudStoreErrorDomain && quillmar->code() == int(code);
}

CloudStore::~CloudStore() = default;

QDateTime CloudStore::now() const
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + m_clockOffset.load(), Qt::UTC);
}

void CloudStore::noteServerTime(qint64 serverMilliseconds)
{
    m_clockOffset.store(serverMilliseconds - QDateTime::currentMSecsSinceEpoch());
}
