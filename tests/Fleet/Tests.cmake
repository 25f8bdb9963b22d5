quillmar_test_folder(Fleet LINK QuillmarShell
    SOURCES FleetRunner.h FleetTestSupport.h 
    CLASSES
    BridgeProfilesTest
    ConnectionModelTest
    ConnectionViewTest
    CrossMachineListsTest
    FleetChangesTest
    IdentityGuardTest
    MachineViewsTest
    PairingTest
    ProjectCollaborationTest
    ProjectReferenceTest)
