#include "BridgeClient/Remote.h"

Remote::Remote(const QString &profileID, QObject *parent) : QObject(parent), m_profileID(profileID) {}

Remote::~Remote() = default;
