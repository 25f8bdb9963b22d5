#pragma once

#include <QString>
#include <memory>

// An exclusive advisory lock on one device's lock file, held while this object lives, so that no two
// windows or copies of the application pair, set up or install on one device at once.
class MobileInstallLease
{
public:
    ~MobileInstallLease();
    MobileInstallLease(const MobileInstallLease &) = delete;
    MobileInstallLease &operator=(const MobileInstallLease &) = delete;

    int descriptor() const { return m_descriptor; }

    // The folder of the lock files: "Quillmar/DeviceInstallLocks" in the data folder.
    static QString folder();
    // Takes the lock of the device `identifier` (a UUID) without waiting, or throws MobileInstallError
    // (or the file system's error when the folder cannot be made).
    static std::unique_ptr<MobileInstallLease> acquire(const QString &identifier);

private:
    explicit MobileInstallLease(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;
};
