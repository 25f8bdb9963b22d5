quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    RequestLogEndToEndTest
    RequestLogModelTest
    ServerRequestTest)
