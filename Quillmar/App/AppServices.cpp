#include "App/AppServices.h"

namespace AppServices {
namespace {
std::function<void()> &updateCheck()
{
    static std::function<void()> check;
    return check;
}
} // namespace

void setUpdateCheck(std::function<void()> check)
{
    updateCheck() = std::move(check);
}

bool canCheckForUpdates()
{
    return bool(updateCheck());
}

void checkForUpdates()
{
    if (const auto &check = updateCheck())
        check();
}

} // namespace AppServices
