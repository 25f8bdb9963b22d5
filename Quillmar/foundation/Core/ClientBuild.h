#pragma once

#include <QString>

// The build number of this program as the screens show it: "—" when the build gave none.
QString clientBuild();
