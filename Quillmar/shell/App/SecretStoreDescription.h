#pragma once

#include <QString>

// Where this device keeps its secrets (pairing tokens, the relay server password), in the words the
// user reads: the keyring of the Secret Service, or the private files that stand in for it where none
// can be used. It may end in a reason, so it ends a sentence.
QString secretStoreDescription(const QString &kind);
// The same place in a few words ("your keyring", or the folder of the private files), to sit inside a
// sentence.
QString secretStorePlace(const QString &kind);
// The store this process uses.
QString secretStoreDescription();
