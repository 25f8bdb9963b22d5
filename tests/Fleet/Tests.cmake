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
# The relay's shared test helpers: a real relay server for the machines reached through it.
target_include_directories(tst_Fleet PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/CloudRelay)
