#pragma once

#include "Core/QuillmarError.h"

// A device install failure: one full sentence for the user, shown unchanged.
class MobileInstallError : public QuillmarError
{
public:
    explicit MobileInstallError(QString message)
        : QuillmarError(QStringLiteral("MobileInstallError"), 1, std::move(message))
    {}

    const QString &message() const { return localizedDescription(); }
};
