quillmar_test_folder(IOSInstalls LINK QuillmarFleet
    SOURCES FakeDeviceTools.h IOSBridgeFixtures.h PayloadFixtures.h StandInDeviceTools.h
    CLASSES
    DeviceToolRunnerTest
    InstallLinksTest
    InstallerEndToEndTest
    IOSAppsLibraryTest
    IOSEndToEndTest
    MobileInstallerTest
    OtherIOSInstallerTest
    PairedDevicesTest
    PayloadTest
    VersionComparisonTest)
target_compile_definitions(tst_IOSInstalls PRIVATE
    QUILLMAR_DEVICE_STANDIN="${PROJECT_SOURCE_DIR}/tests/support/device-tools/standin.py")
# The real Wi-Fi tool, run with libimobiledevice's own tools where no phone is connected.
add_dependencies(tst_IOSInstalls quillmar-device-wifi)
target_compile_definitions(tst_IOSInstalls PRIVATE QUILLMAR_DEVICE_WIFI="$<TARGET_FILE:quillmar-device-wifi>")
# The installer's section, apart from the models so that those link no widgets.
quillmar_test_folder(IOSInstallsViews FOLDER IOSInstalls LINK QuillmarShell
    SOURCES FakeDeviceTools.h IOSBridgeFixtures.h PayloadFixtures.h
    CLASSES
    InstallLinksViewTest
    MobileInstallerSectionTest)
