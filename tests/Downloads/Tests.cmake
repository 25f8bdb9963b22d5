quillmar_test_folder(Downloads LINK QuillmarShell
    SOURCES DownloadsFixtures.h
    CLASSES
    BuildArtifactTest
    DownloadFolderStoreTest
    DownloadsEndToEndTest
    DownloadsModelTest
    DownloadsViewTest
    ProjectGroupsTest
    SaveCopyTest)
