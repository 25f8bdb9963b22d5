#pragma once

#include <QString>

// Where this device keeps its pairing tokens, in the words the user reads: the keyring of the Secret
// Service, or the private files that stand in for it where none can be used.
QString secretStoreDescription(const QString &kind);
// The store this process uses.
QString secretStoreDescription();
