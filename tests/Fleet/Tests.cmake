quillmar_test_folder(Fleet LINK QuillmarShell
    SOURCES FleetRunner.h FleetTestSupport.h 
    CLASSES
    BridgeProfilesTest
    ConnectionModelTest
    ConnectionViewTest
    CrossMachineListsTest
    FleetChangesTest
    FleetChatListTest
    IdentityGuardTest
    MachineViewsTest
    PairedMachinesModelTest
    PairingTest
    ProjectCollaborationTest
    ProjectReferenceTest)
