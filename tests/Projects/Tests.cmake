quillmar_test_folder(Projects LINK QuillmarShell
    CLASSES
    ProjectLinkControlTest
    ProjectLinkEndToEndTest
    ProjectModelsTest
    ProjectReferenceTest
    ProjectTransferTest
    ProjectViewsTest
    TransferEndToEndTest)
