quillmar_test_folder(BridgeClient LINK QuillmarHost
    SOURCES ClientTestSupport.h StateTestSupport.cpp StateTestSupport.h 
    CLASSES
    BridgeTextsTest
    ClientOperationsTest
    ConnectionControlTest
    ConnectionDriverTest
    ConnectionEndToEndTest
    EventDispatchTest
    EventPollPaceTest
    HandshakeTest
    HostileReplyTest
    KeychainTest
    ListRepliesTest
    LibraryEndToEndTest
    MediaTest
    NetworkRecoveryTest
    OutgoingRequestsStoreTest
    RealAgentEndToEndTest
    RequestLifetimeTest
    SnapshotTest
    StateIdentityTest
    StateLibraryTest
    StateRestoreTest
    TimelineRowsTest
    TransportTest
    TurnStartTest
    UntrustedBridgeTest)
