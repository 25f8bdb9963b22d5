quillmar_test_folder(Fixtures LINK QuillmarFoundation
    CLASSES
    StandInBridgeTest)
