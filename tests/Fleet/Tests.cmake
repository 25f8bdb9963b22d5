quillmar_test_folder(Fleet LINK QuillmarShell
    SOURCES FleetRunner.h FleetTestSupport.h 
    CLASSES
    BridgeProfilesTest
    ChatListModelTest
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
    RelayMachineTest)
