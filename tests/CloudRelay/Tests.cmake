quillmar_test_folder(CloudRelay LINK QuillmarRelay
    SOURCES RelayHostRig.h RelayTestSupport.h
    CLASSES
    CloudBridgeHostControllerTest
    CloudBridgeHostRequestsTest
    CloudBridgeTransportTest
    CloudConnectionTest
    CloudRelaySelfTestTest
    CloudStoreConformanceTest
    LoopbackHttpTest
    PostgresCloudStoreTest
    RelayEndToEndTest
    RelayRulesTest
    RelayServerErrorTest
    RelayServerSettingsTest)
# The self-test runs as a process of the program itself.
add_dependencies(tst_CloudRelay quillmar)
target_compile_definitions(tst_CloudRelay PRIVATE QUILLMAR_EXECUTABLE="$<TARGET_FILE:quillmar>")
