// quillmar-device-wifi enable|check <UDID>: turns on a paired iPhone's or iPad's Wi-Fi connections for
// this computer, or checks that they are on. Exit status 0 on success; otherwise one line on standard
// error that the application's device tool runner reads.

#include <cstdio>
#include <cstring>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

namespace {
constexpr const char *domain = "com.apple.mobile.wireless_lockdown";
constexpr const char *key = "EnableWifiConnections";

int fail(const char *message)
{
    std::fprintf(stderr, "ERROR: %s\n", message);
    return 1;
}

int lockdownFailure(lockdownd_error_t error)
{
    switch (error) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return fail("The device is locked: a passcode is set. Unlock it and try again.");
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        return fail("Please accept the trust dialog on the device, then try again.");
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return fail("The device refused to trust this computer.");
    default:
        std::fprintf(stderr, "ERROR: The device's lockdown service answered with error %d.\n", int(error));
        return 1;
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "enable") != 0 && std::strcmp(argv[1], "check") != 0))
        return fail("Usage: quillmar-device-wifi enable|check UDID");
    const bool enable = std::strcmp(argv[1], "enable") == 0;

    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, argv[2], IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return fail("No device found with this UDID. Connect it by USB.");
    lockdownd_client_t client = nullptr;
    const auto connected = lockdownd_client_new_with_handshake(device, &client, "quillmar-device-wifi");
    if (connected != LOCKDOWN_E_SUCCESS) {
        idevice_free(device);
        return lockdownFailure(connected);
    }

    int status = 0;
    if (enable) {
        const auto set = lockdownd_set_value(client, domain, key, plist_new_bool(1));
        if (set != LOCKDOWN_E_SUCCESS)
            status = lockdownFailure(set);
    } else {
        plist_t value = nullptr;
        const auto got = lockdownd_get_value(client, domain, key, &value);
        uint8_t on = 0;
        if (got != LOCKDOWN_E_SUCCESS)
            status = lockdownFailure(got);
        else if (!value || plist_get_node_type(value) != PLIST_BOOLEAN)
            status = fail("Wi-Fi connections are not set up on the device.");
        else {
            plist_get_bool_val(value, &on);
            if (!on)
                status = fail("Wi-Fi connections are not set up on the device.");
        }
        if (value)
            plist_free(value);
    }
    lockdownd_client_free(client);
    idevice_free(device);
    return status;
}
