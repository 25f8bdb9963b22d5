#pragma once

// The application's way to the update module.
namespace LibraryUpdater {

class Adapter
{
public:
    // Created on first use.
    static Adapter &shared();

    void checkForUpdates();

private:
    Adapter() = default;
};

} // namespace LibraryUpdater
