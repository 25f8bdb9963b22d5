#pragma once

#include "Core/QuillmarError.h"
#include "Platform/SecretStore.h"

#include <QHash>
#include <QPair>
#include <memory>

// A Secret Service in memory that the test can lock: a locked one refuses every save at once, as our
// store makes a locked collection do. Its state is shared with the test after the store is handed over.
class FakeKeyring : public SecretStore
{
public:
    struct State
    {
        QHash<QPair<QString, QString>, QByteArray> items;
        bool locked = false;
    };

    QString kind() const override { return QStringLiteral("secret-service"); }
    QString describeStorage() const override { return QStringLiteral("the fake keyring"); }
    std::optional<QByteArray> read(const QString &service, const QString &account) override
    {
        const auto found = state->items.constFind({service, account});
        return found == state->items.constEnd() ? std::nullopt : std::optional(*found);
    }
    void save(const QString &service, const QString &account, const QByteArray &secret) override
    {
        if (state->locked)
            throw QuillmarError(QStringLiteral("Secret Service"), 3, QStringLiteral("The keyring is locked."));
        state->items.insert({service, account}, secret);
    }
    void remove(const QString &service, const QString &account) override { state->items.remove({service, account}); }

    std::shared_ptr<State> state = std::make_shared<State>();
};
