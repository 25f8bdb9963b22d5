#pragma once

// The client's secrets (bearer tokens, registration credentials): one item per account under one
// service name in the platform secret store.

#include <QString>

inline const QString keychainService = QStringLiteral("com.quillmar.remote");

// The secret of the account; the empty text when there is none or it cannot be read as UTF-8.
QString readKeychainItem(const QString &account);
// Replaces the secret of the account, byte for byte. Throws the store's QuillmarError.
void saveKeychainItem(const QString &value, const QString &account);
