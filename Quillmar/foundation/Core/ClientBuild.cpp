#include "Core/ClientBuild.h"

QString clientBuild()
{
    const auto build = QStringLiteral(QUILLMAR_BUILD_NUMBER);
    return build.isEmpty() ? QStringLiteral("\u2014") : build;
}
