quillmar_test_folder(LocalHost LINK QuillmarShell
    SOURCES LocalHostFixtures.h 
    CLASSES
    BridgeInstallerTest
    BridgeSetupViewTest
    FleetLocalBridgeTest
    HostFolderTest
    LocalBridgeActionsTest
    LocalBridgeControllerTest
    LocalBridgeControlsTest
    LocalBridgeEndToEndTest
    ProcessAndPortTest)
